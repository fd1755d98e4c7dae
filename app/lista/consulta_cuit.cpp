// La consulta solo lee la lista guardada; nunca descarga.
#include "lista/consulta_cuit.h"

#include "almacen/base_datos.h"
#include "almacen/padron.h"
#include "entrada/texto_subido.h"
#include "web/marco_pagina.h"
#include "web/servicio_web.h"

namespace brenvia::lista {

namespace {

using aplicacion::escapar_html;

constexpr const char* ENLACE = "bg-amber-500 text-slate-950 font-bold px-6 py-2 rounded-lg text-xs";

// The text is escaped because pagina_cuit_no_valido also sends here input that failed the
// eleven-character test, so its content cannot be assumed to be digits.
std::string parrafo_cuit(const std::string& c_clean) {
  return "<p class=\"text-slate-300 font-mono font-bold text-lg mb-2\">" + escapar_html(c_clean) +
         "</p>";
}

// Lo que dice la lista guardada de un CUIT: si hay lista, si figura y, en ese caso, su fecha de
// inclusión (que puede faltar).
struct fila_padron {
  // Both flags start false, so a result nobody filled in reads as "no list loaded" and never as a
  // clean CUIT.
  bool hay_padron = false;
  bool figura = false;
  std::optional<std::string> fecha_inclusion;
};

// Opens its own connection for the one query and closes it on return. Database failures are not
// handled here: they reach consultar_cuit_individual, which turns them into a page.
fila_padron buscar_en_padron(const std::string& c_clean) {
  almacen::conexion cx;
  // A hit already proves that the list has rows, so hay_padron is asked only after a miss, to tell
  // "not listed" from "nothing to compare with".
  if (auto fila = almacen::buscar_cuit(cx, c_clean))
    return {
        .hay_padron = true, .figura = true, .fecha_inclusion = std::move(fila->fecha_inclusion)};
  return {.hay_padron = almacen::hay_padron(cx), .figura = false, .fecha_inclusion = std::nullopt};
}

// Los caracteres (no los bytes) de un texto UTF-8.
std::size_t caracteres(std::string_view utf8) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts one per
  // character: "ñ1" is C3 B1 31, three bytes, and gives 2.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

constexpr std::size_t CARACTERES_CUIT = 11;

// The order of the checks decides the answer: length, lookup, empty list, match, check digit, and
// only then clean. Moving the clean page earlier would give a verdict without grounds.
aplicacion::respuesta consultar_cuit_individual(const aplicacion::peticion& p) {
  const std::string c_clean = entrada::limpiar_cuit_unicode(p.campo("cuit"));
  // Length is measured in characters because digits of another script take several bytes: eleven
  // Arabic-Indic digits are 22 bytes but count as 11 and go on to the lookup.
  if (caracteres(c_clean) != CARACTERES_CUIT)
    return aplicacion::respuesta_pagina(pagina_cuit_no_valido(c_clean));
  fila_padron fila;
  // Only error_base_datos becomes a page without a verdict; any other exception leaves the
  // handler.
  try {
    fila = buscar_en_padron(c_clean);
  } catch (const almacen::error_base_datos& e) {
    return aplicacion::respuesta_pagina(pagina_cuit_sin_consulta(almacen::mensaje_para_usuario(e)));
  }
  if (!fila.hay_padron) return aplicacion::respuesta_pagina(pagina_cuit_sin_padron(c_clean));
  // A match is answered before the check digit is looked at, so a listed number with a wrong check
  // digit is still reported as found.
  if (fila.figura)
    return aplicacion::respuesta_pagina(pagina_cuit_encontrado(c_clean, fila.fecha_inclusion));
  // Once cifras que no llevan su dígito verificador no son un CUIT: decir que está limpio sería
  // un falso "todo bien" sobre un comprobante que pudo ser inventado. Con cifras de otra escritura
  // no se sabe calcularlo, y queda la respuesta de siempre.
  if (entrada::once_cifras_ascii(c_clean) && !entrada::digito_verificador_valido(c_clean))
    return aplicacion::respuesta_pagina(pagina_cuit_digito_invalido(c_clean));
  return aplicacion::respuesta_pagina(pagina_cuit_limpio(c_clean));
}

// Inserts its argument as HTML without escaping it. Callers passing variable text must escape it
// first, as pagina_cuit_sin_consulta does with motivo.
std::string parrafo_nota(const std::string& texto_html) {
  return "<p class=\"text-xs text-slate-400 mb-6\">" + texto_html + "</p>";
}

}  // namespace

// A missing date leaves the bold text empty after its label; the page looks the same as with an
// empty stored date.
std::string pagina_cuit_encontrado(const std::string& c_clean,
                                   const std::optional<std::string>& fecha_inclusion) {
  const aplicacion::estilo_tarjeta e{.ancho = "max-w-xl",
                                     .relleno = "p-6",
                                     .borde = "border-red-500/50",
                                     .centrada = true,
                                     .sombra = true,
                                     .clases_titulo = "text-2xl font-black text-red-500 mb-2",
                                     .clases_enlace = ENLACE};
  return aplicacion::pagina_mensaje(
      e, "", "⚠️ CUIT ENCONTRADO EN PADRÓN APOC",
      {parrafo_cuit(c_clean),
       "<p class=\"text-xs text-slate-400 mb-6\">Fecha de inclusión ARCA: <strong "
       "class=\"text-amber-400\">" +
           escapar_html(fecha_inclusion.value_or("")) + "</strong></p>"},
      "⬅️ Volver al Inicio");
}

// Checks nothing itself: the caller must already have found a loaded list, no match and no failed
// check digit.
std::string pagina_cuit_limpio(const std::string& c_clean) {
  const aplicacion::estilo_tarjeta e{.ancho = "max-w-xl",
                                     .relleno = "p-6",
                                     .borde = "border-emerald-500/40",
                                     .centrada = true,
                                     .sombra = true,
                                     .clases_titulo = "text-2xl font-bold text-emerald-400 mb-2",
                                     .clases_enlace = ENLACE};
  return aplicacion::pagina_mensaje(
      e, "", "¡CUIT LIMPIO!",
      {parrafo_cuit(c_clean),
       "<p class=\"text-xs text-slate-400 mb-6\">No figura en la base apócrifa registrada de "
       "ARCA.</p>"},
      "⬅️ Volver al Inicio");
}

std::string pagina_cuit_no_valido(const std::string& c_clean) {
  // Counts the cleaned text, not what the user typed: empty input reads "0 dígitos", a single
  // character "1 dígito".
  const std::size_t n = caracteres(c_clean);
  return aplicacion::pagina_mensaje(
      aplicacion::ESTILO_SIN_VEREDICTO, "", "⚠️ CUIT NO VÁLIDO",
      {parrafo_cuit(c_clean),
       parrafo_nota("Un CUIT tiene once dígitos y el texto consultado tiene " + std::to_string(n) +
                    (n == 1 ? " dígito" : " dígitos") + ": no se buscó en la base APOC.")},
      "⬅️ Volver al Inicio");
}

// The text states that the CUIT is not listed, so this page is valid only after a lookup that
// missed.
std::string pagina_cuit_digito_invalido(const std::string& c_clean) {
  return aplicacion::pagina_mensaje(
      aplicacion::ESTILO_SIN_VEREDICTO, "", "⚠️ CUIT inválido (dígito verificador)",
      {parrafo_cuit(c_clean),
       parrafo_nota("El último dígito no es el verificador de los diez primeros: ese CUIT no "
                    "puede existir, y un comprobante que lo lleve puede ser inventado. No figura "
                    "en la base APOC.")},
      "⬅️ Volver al Inicio");
}

std::string pagina_cuit_sin_padron(const std::string& c_clean) {
  return aplicacion::pagina_mensaje(
      aplicacion::ESTILO_SIN_VEREDICTO, "", "⚠️ SIN BASE APOC CARGADA",
      {parrafo_cuit(c_clean),
       parrafo_nota("No hay ninguna base APOC cargada con qué comparar el CUIT: actualícela desde "
                    "ARCA o cárguela a mano y vuelva a consultar.")},
      "⬅️ Volver al Inicio");
}

// Takes plain text and escapes it here, so callers must not escape motivo beforehand.
std::string pagina_cuit_sin_consulta(const std::string& motivo) {
  return aplicacion::pagina_mensaje(
      aplicacion::ESTILO_SIN_VEREDICTO, "", "⚠️ NO SE PUDO CONSULTAR",
      {parrafo_nota(escapar_html(motivo))}, "⬅️ Volver al Inicio");
}

// The name in campos must match the one the handler reads with p.campo.
void registrar_ruta_consulta() {
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::get,
                              .camino = "/consultar-cuit-individual",
                              .campos = {"cuit"},
                              .manejador = consultar_cuit_individual});
}

}  // namespace brenvia::lista
