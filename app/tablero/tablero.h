// El tablero principal y la puerta de los términos de uso: GET /, POST /aceptar-terminos y el
// panel de novedades del padrón (GET /novedades).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tipos/novedades.h"

namespace brenvia::tablero {

// La página de términos y condiciones.
std::string pagina_terminos();

// El tablero con el texto de estado y los clientes guardados (texto UTF-8 sin escapar); el panel
// de novedades y la tarjeta del lote salen de las fuentes registradas.
std::string pagina_tablero(const std::string& estado, const std::vector<std::string>& clientes_db);

// El panel "6. NOVEDADES DEL PADRÓN" con ese resultado, o con el motivo si la última pasada
// falló. También lo da GET /novedades, que la página pide en cada consulta de estado y pone en
// lugar del suyo cuando su versión cambió: el panel sigue cada pasada, la pida quien la pida.
std::string panel_novedades(const tipos::estado_novedades& e);

// Lo que el tablero muestra de otros módulos, que le entrega quien arma el programa: el tablero no
// sabe de dónde sale. Cada una se llama en cada pedido que la muestra, desde un hilo del servicio;
// una que falte muestra el valor vacío.
struct fuentes_tablero {
  std::function<std::string()> estado_padron;          // el texto de la sincronización
  std::function<tipos::estado_novedades()> novedades;  // el último resultado, sin esperar
  std::function<std::string()> tarjeta_lote;           // la tarjeta de la auditoría en lote
};

// Registra GET /, POST /aceptar-terminos y GET /novedades con esas fuentes. La lista de clientes
// en memoria la empieza a llenar quien arma el programa (iniciar_lista_clientes).
void registrar_rutas_tablero(fuentes_tablero fuentes);

}  // namespace brenvia::tablero
