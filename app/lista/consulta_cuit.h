// Consulta de un CUIT en el padrón guardado: GET /consultar-cuit-individual.
#pragma once

#include <optional>
#include <string>

namespace brenvia::lista {

// La página de respuesta para el CUIT limpio (UTF-8): encontrado, con su fecha de inclusión
// (ausente si la base guarda NULL), o limpio.
std::string pagina_cuit_encontrado(const std::string& c_clean,
                                   const std::optional<std::string>& fecha_inclusion);
std::string pagina_cuit_limpio(const std::string& c_clean);

void registrar_ruta_consulta();

}  // namespace brenvia::lista
