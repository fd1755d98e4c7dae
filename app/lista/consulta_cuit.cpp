// La consulta solo lee la lista guardada; nunca descarga.
#include "lista/consulta_cuit.h"

#include "almacen/base_datos.h"
#include "aplicacion/marco_pagina.h"
#include "aplicacion/servicio_web.h"
#include "entrada/texto_subido.h"

namespace brenvia::lista {

namespace {

using aplicacion::escapar_html;

constexpr const char* ENLACE = "bg-amber-500 text-slate-950 font-bold px-6 py-2 rounded-lg text-xs";

std::string parrafo_cuit(const std::string& c_clean) {
  return "<p class=\"text-slate-300 font-mono font-bold text-lg mb-2\">" + escapar_html(c_clean) +
         "</p>";
}

// Lo que dice la lista guardada de un CUIT: si figura y, en ese caso, su fecha de inclusión
// (que puede faltar).
struct fila_padron {
  bool figura = false;
  std::optional<std::string> fecha_inclusion;
};

fila_padron buscar_en_padron(const std::string& c_clean) {
  almacen::conexion cx;
  auto st = cx.preparar("SELECT cuit, fecha_inclusion FROM base_apoc WHERE cuit = ?");
  st.ligar(1, c_clean);
  if (!st.paso()) return {};
  return {.figura = true, .fecha_inclusion = st.texto(1)};
}

aplicacion::respuesta consultar_cuit_individual(const aplicacion::peticion& p) {
  const std::string c_clean = entrada::limpiar_cuit_unicode(p.campo("cuit"));
  const fila_padron fila = buscar_en_padron(c_clean);
  return aplicacion::respuesta_pagina(fila.figura
                                          ? pagina_cuit_encontrado(c_clean, fila.fecha_inclusion)
                                          : pagina_cuit_limpio(c_clean));
}

}  // namespace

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

void registrar_ruta_consulta() {
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::get,
                              .camino = "/consultar-cuit-individual",
                              .campos = {"cuit"},
                              .manejador = consultar_cuit_individual});
}

}  // namespace brenvia::lista
