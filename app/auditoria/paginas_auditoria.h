// Las páginas de resultado de una auditoría: la tabla de hallazgos, la tarjeta sin novedades y la
// tarjeta de error, y el formato de los importes. No tocan la base ni el último reporte.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auditoria/hallazgo.h"

namespace brenvia::auditoria {

// "$ " y el valor con dos decimales (redondeo al par sobre el valor binario exacto), miles con ","
// y "." decimal; un negativo lleva "-" tras "$ ". Infinito se muestra "$ ∞" o "$ -∞"; un valor
// que no es número, o ausente, "—".
std::string formato_importe(std::optional<double> valor);

std::string pagina_hallazgos(const std::string& cliente, const std::vector<hallazgo>& hallazgos);

// La misma tabla con otro título (ya en HTML), otra bajada y otro enlace de exportación.
std::string pagina_tabla_hallazgos(const std::string& titulo_html, const char* bajada,
                                   const std::string& enlace_exportar,
                                   const std::vector<hallazgo>& hallazgos);
std::string pagina_sin_novedades(const std::string& cliente);

// La corrida sin hallazgos cuando el padrón está vacío: no se cruzó nada, no es "sin novedades".
std::string pagina_sin_base_apoc(const std::string& cliente);
std::string pagina_error_auditoria(const std::string& err_msg);

}  // namespace brenvia::auditoria
