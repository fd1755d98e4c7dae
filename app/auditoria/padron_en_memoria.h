// El padrón leído una vez a memoria, como lo usan la auditoría, las alertas y la pasada de
// novedades: el conjunto de CUIT, para descartar rápido los emisores que no están (casi todos), y
// la fecha de inclusión de cada uno, ordenados por CUIT: solo se buscan los de los hallazgos. Sin
// una reserva por CUIT (los textos cortos van dentro de su std::string).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auditoria/conjunto_textos.h"

namespace brenvia::almacen {
class conexion;
}

namespace brenvia::auditoria {

struct padron {
  conjunto_textos cuits{65536};
  std::vector<std::pair<std::string, std::string>> inclusion;

  bool contiene(std::string_view cuit) const { return cuits.contiene(cuit); }
  // La fecha de inclusión de un CUIT del padrón; si está repetido (un archivo de otro lado puede
  // no tener la clave primaria), la de su primera fila. Lanza std::out_of_range si no está.
  const std::string& inclusion_de(std::string_view cuit) const;
};

// El padrón de cx, leído dentro de la transacción que tenga.
padron leer_padron(almacen::conexion& cx);

}  // namespace brenvia::auditoria
