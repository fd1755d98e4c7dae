// El tablero principal y la puerta de los términos de uso: GET / y POST /aceptar-terminos.
#pragma once

#include <string>
#include <vector>

namespace brenvia::tablero {

// La página de términos y condiciones.
std::string pagina_terminos();

// El tablero con el texto de estado y los clientes guardados (texto UTF-8 sin escapar).
std::string pagina_tablero(const std::string& estado, const std::vector<std::string>& clientes_db);

// Registra GET / y POST /aceptar-terminos y empieza a llenar la lista de clientes en memoria.
void registrar_rutas_tablero();

}  // namespace brenvia::tablero
