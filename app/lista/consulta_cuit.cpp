// La consulta solo lee la lista guardada; nunca descarga.
#include "lista/consulta_cuit.h"

#include "almacen/base_datos.h"
#include "aplicacion/marco_pagina.h"
#include "aplicacion/servicio_web.h"
#include "entrada/texto_subido.h"

namespace brenvia::lista {

namespace {

using aplicacion::escapar_html;

constexpr const char* ENLACE =
    "bg-amber-500 text-slate-950 font-bold px-6 py-2 rounded-lg text-xs";

std::string parrafo_cuit(const std::string& c_clean) {
  return "<p class=\"text-slate-300 font-mono font-bold text-lg mb-2\">" + escapar_html(c_clean) +
         "</p>";
}

aplicacion::respuesta consultar_cuit_individual(const aplicacion::peticion& p) {
  const std::string c_clean = entrada::limpiar_cuit_unicode(p.campo("cuit"));
  std::optional<std::optional<std::string>> fecha;
  {
    almacen::conexion cx;
    auto st = cx.preparar("SELECT cuit, fecha_inclusion FROM base_apoc WHERE cuit = ?");
    st.ligar(1, c_clean);
    if (st.paso()) fecha = st.texto(1);
  }
  return aplicacion::respuesta_pagina(fecha ? pagina_cuit_encontrado(c_clean, *fecha)
                                            : pagina_cuit_limpio(c_clean));
}

}  // namespace

std::string pagina_cuit_encontrado(const std::string& c_clean,
                                   const std::optional<std::string>& fecha_inclusion) {
  aplicacion::estilo_tarjeta e{"max-w-xl", "p-6", "border-red-500/50", true, true,
                               "text-2xl font-black text-red-500 mb-2", ENLACE};
  return aplicacion::pagina_mensaje(
      e, "", "⚠️ CUIT ENCONTRADO EN PADRÓN APOC",
      {parrafo_cuit(c_clean),
       "<p class=\"text-xs text-slate-400 mb-6\">Fecha de inclusión ARCA: <strong "
       "class=\"text-amber-400\">" +
           escapar_html(fecha_inclusion.value_or("")) + "</strong></p>"},
      "⬅️ Volver al Inicio");
}

std::string pagina_cuit_limpio(const std::string& c_clean) {
  aplicacion::estilo_tarjeta e{"max-w-xl", "p-6", "border-emerald-500/40", true, true,
                               "text-2xl font-bold text-emerald-400 mb-2", ENLACE};
  return aplicacion::pagina_mensaje(
      e, "", "¡CUIT LIMPIO!",
      {parrafo_cuit(c_clean),
       "<p class=\"text-xs text-slate-400 mb-6\">No figura en la base apócrifa registrada de "
       "ARCA.</p>"},
      "⬅️ Volver al Inicio");
}

void registrar_ruta_consulta() {
  aplicacion::registrar_ruta({aplicacion::metodo::get, "/consultar-cuit-individual", {"cuit"}, {},
                              false, false, consultar_cuit_individual});
}

}  // namespace brenvia::lista
