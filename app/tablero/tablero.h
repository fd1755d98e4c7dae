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

// El panel "6. NOVEDADES DEL PADRÓN" con ese resultado, o con el motivo si la última pasada
// falló. También lo da GET /novedades, que la página pide en cada consulta de estado y pone en
// lugar del suyo cuando su versión cambió: el panel sigue cada pasada, la pida quien la pida.
std::string panel_novedades(const auditoria::estado_novedades& e);

// Registra GET /, POST /aceptar-terminos y GET /novedades y empieza a llenar la lista de clientes
// en memoria.
void registrar_rutas_tablero();

}  // namespace brenvia::tablero
