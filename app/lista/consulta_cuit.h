// Consulta de un CUIT en el padrón guardado: GET /consultar-cuit-individual. Solo da un veredicto
// cuando pudo mirar: un texto que no tiene once dígitos no es un CUIT, un padrón vacío no dice
// nada de nadie, y una base que no se pudo leer tampoco.
#pragma once

#include <optional>
#include <string>

namespace brenvia::lista {

// La página de respuesta para el CUIT limpio (UTF-8): encontrado, con su fecha de inclusión
// (ausente si la base guarda NULL), o limpio.
std::string pagina_cuit_encontrado(const std::string& c_clean,
                                   const std::optional<std::string>& fecha_inclusion);
std::string pagina_cuit_limpio(const std::string& c_clean);
// Once cifras cuyo dígito verificador no corresponde, que no figuran en el padrón.
std::string pagina_cuit_digito_invalido(const std::string& c_clean);
// Las páginas sin veredicto: el texto no tiene once dígitos; no hay padrón cargado; la base no se
// pudo leer (con el motivo para el usuario).
std::string pagina_cuit_no_valido(const std::string& c_clean);
std::string pagina_cuit_sin_padron(const std::string& c_clean);
std::string pagina_cuit_sin_consulta(const std::string& motivo);

void registrar_ruta_consulta();

}  // namespace brenvia::lista
