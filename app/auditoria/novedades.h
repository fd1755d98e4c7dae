// Qué clientes toca el padrón de hoy: una pasada en segundo plano por los comprobantes pendientes
// del historial busca los que tienen un emisor en el padrón, con cuántos son y la suma de sus
// totales. Se pide después de cada carga buena del padrón y de cada auditoría, eliminación y
// restauración; el tablero muestra el último resultado sin esperar a la pasada.
#pragma once

#include <chrono>
#include <vector>

#include "tipos/novedades.h"

namespace brenvia::auditoria {

// El resultado que muestra el tablero (ver tipos/novedades.h).
using tipos::estado_novedades;
using tipos::novedad;

// La tarea de fondo que hace las pasadas pedidas: corre en el hilo que la llama hasta
// terminar_revision_novedades. La corre en un hilo suyo quien arma el programa, al arrancar;
// mientras nadie la corre, los pedidos quedan anotados (y leer_novedades dice que se revisa).
void atender_revision_novedades();
// Pide el fin de atender_revision_novedades, que vuelve enseguida o, con una pasada en curso, al
// terminar el tramo que está leyendo (la pasada cortada no da resultado). Desde entonces ninguna
// pasada empieza.
void terminar_revision_novedades();

// Pide una pasada nueva. Si hay una en curso, la que sigue empieza al terminar esa; los pedidos
// que llegan mientras tanto se juntan en uno. Mientras la última pasada haya fallado, se vuelve a
// intentar sola cada REINTENTO_NOVEDADES, además de en cada pedido.
void pedir_revision_novedades();
inline constexpr std::chrono::seconds REINTENTO_NOVEDADES{10};

// El último resultado, sin esperar a ninguna pasada.
estado_novedades leer_novedades();

// La pasada entera, en el hilo que llama (la usan la tarea de fondo y las mediciones). Lee el
// historial por orden de id en tramos de filas, cada uno con su propia transacción de lectura; ve
// toda fila, sea cual sea su id.
std::vector<novedad> calcular_novedades();

}  // namespace brenvia::auditoria
