// Las páginas de resultado de una auditoría: la tabla de hallazgos, la tarjeta sin novedades y la
// tarjeta de error, y el formato de los importes. No tocan la base ni el último reporte.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "aplicacion/marco_pagina.h"
#include "auditoria/hallazgo.h"

namespace brenvia::auditoria {

// "$ " y el valor con dos decimales (redondeo al par sobre el valor binario exacto), miles con ","
// y "." decimal; un negativo lleva "-" tras "$ ". Infinito se muestra "$ ∞" o "$ -∞"; un valor
// que no es número, o ausente, "—".
std::string formato_importe(std::optional<double> valor);

// Lo que una corrida guardó cortado por pasar de entrada::MAXIMO_CARACTERES_GUARDADOS caracteres.
struct cortes_de_ingreso {
  bool cliente = false;              // el nombre del cliente del formulario
  std::size_t fechas = 0;            // fechas de factura de comprobantes guardados
  std::size_t razones_sociales = 0;  // nombres de emisor de comprobantes guardados
};

// Las frases que dicen, una sola vez, qué se guardó cortado (ninguna si nada).
std::vector<std::string> avisos_de_cortes(const cortes_de_ingreso& cortes);

// Las páginas de resultado de una corrida llevan los avisos de sus cortes.
std::string pagina_hallazgos(const std::string& cliente, const std::vector<hallazgo>& hallazgos,
                             const cortes_de_ingreso& cortes = {});

// La misma tabla con otro título (ya en HTML), otra bajada, otro enlace de exportación y, bajo
// la bajada, avisos ya en HTML.
std::string pagina_tabla_hallazgos(const std::string& titulo_html, const char* bajada,
                                   const std::string& enlace_exportar,
                                   const std::vector<hallazgo>& hallazgos,
                                   const std::string& avisos_html = "");
std::string pagina_sin_novedades(const std::string& cliente, const cortes_de_ingreso& cortes = {});
// La tarjeta verde de "sin novedades", que usan también otras páginas sin nada que avisar.
extern const aplicacion::estilo_tarjeta ESTILO_SIN_NOVEDADES;

// La corrida sin hallazgos cuando el padrón está vacío: no se cruzó nada, no es "sin novedades".
std::string pagina_sin_base_apoc(const std::string& cliente, const cortes_de_ingreso& cortes = {});
std::string pagina_error_auditoria(const std::string& err_msg);

}  // namespace brenvia::auditoria
