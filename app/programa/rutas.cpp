/*
 * Fills the route table by running each module's registration in turn under one process-wide flag,
 * so a later call returns at once and its dialog goes unused. It also joins the modules: the board
 * gets functions that read the padrón's state, the news and the batch card, while audit and
 * maintenance get callbacks that tell the board which client was saved or deleted. Those callbacks
 * receive the connection doing the work, because the notice is tied to that connection's
 * confirmation.
 */
#include "programa/rutas.h"

#include <mutex>

#include "auditoria/alertas.h"
#include "auditoria/auditoria.h"
#include "auditoria/exportacion_excel.h"
#include "auditoria/lote.h"
#include "auditoria/novedades.h"
#include "lista/consulta_cuit.h"
#include "lista/estado_sincro.h"
#include "lista/sincronizacion.h"
#include "mantenimiento/mantenimiento.h"
#include "tablero/lista_clientes.h"
#include "tablero/tablero.h"
#include "web/recursos.h"

namespace brenvia::aplicacion {

void completar_tabla_rutas(plataforma::ventana::dialogo_de_guardado dialogo) {
  static std::once_flag hecho;
  // Capturing by reference is enough, since call_once runs the lambda before returning.
  std::call_once(hecho, [&] {
    registrar_rutas_recursos();
    tablero::registrar_rutas_tablero({.estado_padron = lista::leer_estado_sincro,
                                      .novedades = auditoria::leer_novedades,
                                      .tarjeta_lote = auditoria::tarjeta_lote});
    lista::registrar_rutas_sincronizacion();
    lista::al_cargar_padron(auditoria::pedir_revision_novedades);
    lista::registrar_ruta_consulta();
    auditoria::registrar_ruta_auditoria();
    auditoria::registrar_ruta_lote();
    auditoria::al_guardar_comprobantes([](almacen::conexion& cx, const std::string& cliente) {
      tablero::avisar_cliente_guardado(cx, cliente);
    });
    auditoria::registrar_ruta_exportacion();
    auditoria::registrar_rutas_alertas();
    mantenimiento::registrar_rutas_mantenimiento(
        std::move(dialogo), {.cliente_borrado =
                                 [](almacen::conexion& cx, const std::string& cliente) {
                                   tablero::avisar_cliente_eliminado(cx, cliente);
                                 },
                             .base_reemplazada = tablero::avisar_base_reemplazada,
                             .revisar_novedades = auditoria::pedir_revision_novedades});
  });
}

}  // namespace brenvia::aplicacion
