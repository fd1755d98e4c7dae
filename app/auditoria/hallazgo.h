// Los tipos que comparten la auditoría, sus páginas y la exportación: el hallazgo y el último
// reporte, con su valor en memoria. El reporte se lee y se reemplaza entero bajo su bloqueo,
// desde cualquier hilo; este módulo no toca la base.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brenvia::almacen {
struct comprobante_guardado;
}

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

// El hallazgo de un comprobante guardado: sus datos, con el emisor ya limpio y su fecha de
// inclusión en el padrón; la detección y si es nuevo los pone quien lo arma.
hallazgo hallazgo_de_fila(const almacen::comprobante_guardado& fila, std::string cuit,
                          std::string inclusion);

// Un comprobante del archivo cuyo CUIT de emisor tiene once cifras pero no su dígito verificador:
// ninguna lista puede marcarlo, y es señal fuerte de un comprobante inventado. Los textos, tal
// como vienen en el archivo (en UTF-8 y cortos, para mostrarlos), y el CUIT ya limpio.
struct comprobante_cuit_invalido {
  std::string fecha_factura;
  std::string cuit_emisor;
  std::string razon_social;
  double imp_total = 0;
};

// El último reporte: los hallazgos de la última corrida que terminó, el nombre de su cliente y
// los comprobantes de su archivo con el CUIT de emisor inválido, siempre leídos y reemplazados
// juntos bajo bloqueo_reporte.
struct reporte {
  std::vector<hallazgo> hallazgos;
  std::string cliente;
  std::vector<comprobante_cuit_invalido> cuits_invalidos = {};
};
reporte leer_ultimo_reporte();
void reemplazar_ultimo_reporte(reporte r);

}  // namespace brenvia::auditoria
