// El último reporte vive aquí y no en la corrida: quien lo exporta no necesita la auditoría.
#include "auditoria/hallazgo.h"

#include <mutex>
#include <utility>

#include "almacen/historial.h"

namespace brenvia::auditoria {

namespace {

std::mutex bloqueo_reporte;
reporte ultimo_reporte;

}  // namespace

hallazgo hallazgo_de_fila(const almacen::comprobante_guardado& fila, std::string cuit,
                          std::string inclusion) {
  hallazgo h;
  h.cliente = fila.cliente;
  h.fecha_factura = fila.fecha_factura;
  h.cuit_emisor = std::move(cuit);
  h.razon_social = fila.razon_social;
  h.imp_neto = fila.imp_neto;
  h.imp_iva = fila.imp_iva;
  h.imp_total = fila.imp_total;
  h.inclusion_apoc = std::move(inclusion);
  return h;
}

reporte leer_ultimo_reporte() {
  std::lock_guard l(bloqueo_reporte);
  return ultimo_reporte;
}

void reemplazar_ultimo_reporte(reporte r) {
  std::lock_guard l(bloqueo_reporte);
  ultimo_reporte = std::move(r);
}

}  // namespace brenvia::auditoria
