// Qué clientes toca el padrón de hoy: una pasada en segundo plano por los comprobantes pendientes
// del historial busca los que tienen un emisor en el padrón, con cuántos son y la suma de sus
// totales. Se pide después de cada carga buena del padrón y de cada auditoría, eliminación y
// restauración; el tablero muestra el último resultado sin esperar a la pasada.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvia::auditoria {

// Un cliente con comprobantes pendientes cuyo emisor está hoy en el padrón. cliente es el nombre
// tal como quedó guardado (el que usa su auditoría).
struct novedad {
  std::string cliente;
  long long comprobantes = 0;
  double total = 0;  // la suma de imp_total (los ausentes no suman)
};

struct estado_novedades {
  bool revisando = false;         // hay una pasada en curso o pedida
  std::vector<novedad> clientes;  // de la última pasada terminada, por nombre
  // Por qué no terminó la última pasada (la frase para el usuario y el mensaje del motor); nada si
  // terminó. Con una falla, clientes no vale: no se sabe qué toca el padrón.
  std::optional<std::string> falla;
  // Cambia cada vez que cambia alguno de los tres datos de arriba: quien muestra el estado sabe así
  // si lo que tiene quedó viejo.
  std::uint64_t version = 0;
};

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
