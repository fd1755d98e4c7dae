// El último reporte vive aquí y no en la corrida: quien lo exporta no necesita la auditoría.
#include "auditoria/hallazgo.h"

#include <mutex>
#include <utility>

namespace brenvia::auditoria {

namespace {

std::mutex bloqueo_reporte;
reporte ultimo_reporte;

}  // namespace

reporte leer_ultimo_reporte() {
  std::lock_guard l(bloqueo_reporte);
  return ultimo_reporte;
}

void reemplazar_ultimo_reporte(reporte r) {
  std::lock_guard l(bloqueo_reporte);
  ultimo_reporte = std::move(r);
}

}  // namespace brenvia::auditoria
