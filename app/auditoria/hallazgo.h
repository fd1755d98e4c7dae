// Los tipos que comparten la auditoría, sus páginas y la exportación: el hallazgo y el último
// reporte, con su valor en memoria. El reporte se lee y se reemplaza entero bajo su bloqueo,
// desde cualquier hilo; este módulo no toca la base.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brenvia::auditoria {

// Un hallazgo: un comprobante del historial cuyo emisor está en el padrón. Textos en UTF-8.
// Los importes ausentes (solo posibles en una base restaurada de otro lado) son nullopt.
struct hallazgo {
  std::string cliente;
  std::string fecha_factura;
  std::string cuit_emisor;
  std::string razon_social;
  std::optional<double> imp_neto;
  std::optional<double> imp_iva;
  std::optional<double> imp_total;
  std::string inclusion_apoc;
  std::string deteccion;  // "NUEVA ALERTA (...)" o "CAMBIO DE ESTADO ARCA (Auditado orig: ...)"
  bool es_nuevo = false;
};

// El último reporte: los hallazgos de la última corrida que terminó y el nombre de su cliente,
// siempre leídos y reemplazados juntos bajo bloqueo_reporte.
struct reporte {
  std::vector<hallazgo> hallazgos;
  std::string cliente;
};
reporte leer_ultimo_reporte();
void reemplazar_ultimo_reporte(reporte r);

}  // namespace brenvia::auditoria
