// El tablero principal y la puerta de los términos de uso: GET /, POST /aceptar-terminos y el
// panel de novedades del padrón (GET /novedades).
#pragma once

#include <string>
#include <vector>

#include "auditoria/novedades.h"

namespace brenvia::tablero {

// La página de términos y condiciones.
std::string pagina_terminos();

// El tablero con el texto de estado y los clientes guardados (texto UTF-8 sin escapar).
std::string pagina_tablero(const std::string& estado, const std::vector<std::string>& clientes_db);

// El panel "6. NOVEDADES DEL PADRÓN" con ese resultado (también lo da GET /novedades, que la
// página vuelve a pedir mientras dice "Revisando…").
std::string panel_novedades(const auditoria::estado_novedades& e);

void registrar_rutas_tablero();

}  // namespace brenvia::tablero
