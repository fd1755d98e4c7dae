// El informe para el cliente: una página imprimible (A4, fondo claro, sin botones al imprimir y
// con el encabezado de la tabla en cada hoja) con sus comprobantes observados, es decir, las
// alertas ya dadas cuyo emisor sigue en el padrón, sus totales y qué es el padrón APOC.
#pragma once

#include <string>
#include <vector>

#include "auditoria/hallazgo.h"

namespace brenvia::auditoria {

struct datos_informe {
  std::string cliente;               // como lo lista el selector del tablero
  std::string fecha;                 // la de hoy, "dd/mm/aaaa"
  std::string padron_actualizado;    // "AAAA-MM-DD HH:MM" de la última carga, o "" si no se sabe
  std::vector<hallazgo> observados;  // de la más vieja a la más nueva
};

// La página entera. Todo texto de la base pasa por escapar_html.
std::string pagina_informe(const datos_informe& d);

}  // namespace brenvia::auditoria
