// Los valores de una pasada de novedades del padrón: los calcula la auditoría y los muestra el
// tablero, que los recibe de quien arma el programa. Solo tipos, sin funciones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvia::tipos {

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

}  // namespace brenvia::tipos
