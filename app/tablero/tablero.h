// El tablero principal y la puerta de los términos de uso: GET / y POST /aceptar-terminos.
#pragma once

#include <string>
#include <vector>

namespace brenvia::tablero {

// El distintivo de versión, "v1.0".
std::string badge_ver();

// La página de términos y condiciones.
std::string pagina_terminos();

// El tablero con el texto de estado y los clientes guardados (texto UTF-8 sin escapar).
std::string pagina_tablero(const std::string& estado, const std::vector<std::string>& clientes_db);

// Los clientes para las listas del tablero: UPPER(cliente) distintos, sin nulos ni vacíos,
// ordenados por el nombre guardado.
std::vector<std::string> leer_clientes();

void registrar_rutas_tablero();

}  // namespace brenvia::tablero
