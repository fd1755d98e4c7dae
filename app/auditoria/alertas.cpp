// Las alertas se leen de la base en cada pedido: el emisor de cada fila se limpia como en la
// auditoría y se busca en el padrón de ese momento.
#include "auditoria/alertas.h"

#include "almacen/base_datos.h"
#include "almacen/configuracion.h"
#include "almacen/historial.h"
#include "auditoria/exportacion_excel.h"
#include "auditoria/informe_cliente.h"
#include "auditoria/padron_en_memoria.h"
#include "auditoria/paginas_auditoria.h"
#include "entrada/texto_subido.h"
#include "plataforma/sistema.h"
#include "web/marco_pagina.h"
#include "web/servicio_web.h"

namespace brenvia::auditoria {

namespace {

// Chosen on an empty alert list alone, so a client with no notified rows and one whose issuers are
// not in the registry get the same page. The name comes from the query string and is escaped
// before it joins the markup.
std::string pagina_sin_alertas(const std::string& cliente) {
  return aplicacion::pagina_mensaje(
      ESTILO_SIN_NOVEDADES, "", "📋 SIN ALERTAS",
      {"<p class=\"text-slate-300 font-semibold mb-6\">El cliente <strong "
       "class=\"text-amber-400\">" +
       aplicacion::escapar_html(cliente) +
       "</strong> no tiene alertas: ningún comprobante ya notificado tiene hoy su emisor en el "
       "padrón APOC.</p>"},
      "⬅️ Volver al Inicio");
}

// La base no se pudo leer (otro programa la tiene, o falló el disco): no se sabe qué alertas hay,
// y la tarjeta no dice "sin alertas".
std::string pagina_sin_lectura(const std::string& motivo) {
  return aplicacion::pagina_mensaje(
      aplicacion::ESTILO_SIN_VEREDICTO, "", "⚠️ NO SE PUDIERON LEER LAS ALERTAS",
      {"<p class=\"text-xs text-slate-400 mb-6\">" + aplicacion::escapar_html(motivo) + "</p>"},
      "⬅️ Volver al Inicio");
}

// Only the read sits inside the try: a database error becomes a page with its reason, while any
// other exception reaches the service's handler and is answered with 500.
aplicacion::respuesta ver_alertas(const aplicacion::peticion& p) {
  const std::string cliente(p.campo("cliente"));
  std::vector<hallazgo> alertas;
  try {
    alertas = leer_alertas(cliente);
  } catch (const almacen::error_base_datos& e) {
    return aplicacion::respuesta_pagina(pagina_sin_lectura(almacen::mensaje_para_usuario(e)));
  }
  if (alertas.empty()) return aplicacion::respuesta_pagina(pagina_sin_alertas(cliente));
  // The name is percent-encoded for the links and HTML-escaped for the title. Unencoded, "PEREZ &
  // CIA" would end at the ampersand and the linked route would look up another client.
  const std::string para_cliente = aplicacion::codificar_porciento(cliente);
  return aplicacion::respuesta_pagina(pagina_tabla_hallazgos(
      "📋 ALERTAS APOC - " + aplicacion::escapar_html(cliente),
      "BRENVIA - COMPROBANTES YA NOTIFICADOS CUYO EMISOR SIGUE EN EL PADRÓN APOC",
      "/exportar-alertas?cliente=" + para_cliente, alertas, "", "",
      "<a href=\"/informe?cliente=" + para_cliente +
          "\" class=\"whitespace-nowrap bg-slate-700 text-white font-bold px-4 py-2 rounded-lg "
          "text-sm\">🖨️ Informe</a>"));
}

// El informe para el cliente: sus alertas y la fecha del padrón, leídas en una misma lectura.
aplicacion::respuesta ver_informe(const aplicacion::peticion& p) {
  datos_informe d{.cliente = std::string(p.campo("cliente")),
                  .fecha = plataforma::sello_hora_local("%d/%m/%Y"),
                  .padron_actualizado = "",
                  .observados = {}};
  try {
    almacen::conexion cx;
    // Opened before both reads: a registry load confirmed between them could otherwise print a
    // date that does not belong to the registry the alerts were matched against. For the same
    // reason the next line passes cx instead of calling the overload that opens its own
    // connection.
    cx.comenzar_lectura();
    d.observados = leer_alertas(cx, d.cliente);
    d.padron_actualizado = almacen::leer_ultima_carga(cx);
  } catch (const almacen::error_base_datos& e) {
    return aplicacion::respuesta_pagina(pagina_sin_lectura(almacen::mensaje_para_usuario(e)));
  }
  return aplicacion::respuesta_pagina(pagina_informe(d));
}

// Unlike the page, an empty list still goes on to descarga_libro. A database error is sent as JSON
// with HTTP status 200, as every handler response is, so the caller must look at the body to
// notice it.
aplicacion::respuesta exportar_alertas(const aplicacion::peticion& p) {
  const std::string cliente(p.campo("cliente"));
  try {
    return descarga_libro({leer_alertas(cliente), cliente}, "Alertas_APOC_");
  } catch (const almacen::error_base_datos& e) {
    return aplicacion::respuesta_json(
        {{"status", "error"}, {"msj", almacen::mensaje_para_usuario(e)}});
  }
}

}  // namespace

std::vector<hallazgo> leer_alertas(const std::string& cliente) {
  almacen::conexion cx;
  cx.comenzar_lectura();
  return leer_alertas(cx, cliente);
}

// Loads the registry once, then makes a single pass over the client's notified rows, with an
// in-memory lookup for each. The caller must already have a read open on cx so both come from the
// same state.
std::vector<hallazgo> leer_alertas(almacen::conexion& cx, const std::string& cliente) {
  const auto apocs = leer_padron(cx);
  std::vector<hallazgo> alertas;
  almacen::recorrer_notificados(cx, cliente, [&](almacen::comprobante_guardado fila) {
    std::string cuit = entrada::limpiar_cuit_unicode(fila.cuit_emisor);
    if (!apocs.contiene(cuit)) return;
    // Taken before cuit is moved below: as an inline argument it might be evaluated after the
    // move, since argument order is unspecified.
    std::string inclusion = apocs.inclusion_de(cuit);
    hallazgo& h =
        alertas.emplace_back(hallazgo_de_fila(fila, std::move(cuit), std::move(inclusion)));
    // An audit stamp of "05/03/2024 14:20" gives "ALERTA (Auditado: 05/03/2024 14:20)"; a null one
    // leaves the part after the colon empty.
    h.deteccion = "ALERTA (Auditado: " + fila.fecha_auditoria.value_or("") + ")";
    // Set on every row here, whereas an audit run sets it only when the row's stamp equals that
    // run's own.
    h.es_nuevo = true;
  });
  return alertas;
}

// Must run before servidor_local is built, because it copies the route table then. A request
// without cliente gets 422 before its handler runs, but an empty value passes.
void registrar_rutas_alertas() {
  using aplicacion::metodo;
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = "/alertas",
                              .campos = {"cliente"},
                              .sensible = true,
                              .manejador = ver_alertas});
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = "/informe",
                              .campos = {"cliente"},
                              .sensible = true,
                              .manejador = ver_informe});
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = "/exportar-alertas",
                              .campos = {"cliente"},
                              .sensible = true,
                              .manejador = exportar_alertas});
}

}  // namespace brenvia::auditoria
