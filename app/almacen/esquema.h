// El esquema de la base en un solo lugar: las tablas del programa, sus columnas, cómo las declara
// init_db y qué clase de valor lee el programa de cada una. init_db crea las tablas con esto, y la
// restauración comprueba con esto las tablas y las columnas de un respaldo.
#pragma once

#include <string>
#include <vector>

namespace brenvia::almacen {

// Cómo lee el programa cada columna: la clase de valor que acepta (además de NULL).
enum class clase {
  texto,
  numero,
  entero,
  id,  // entero y nunca NULL; se mira en la subida, porque la copia numeraría un NULL
};

struct columna {
  const char* nombre;
  clase tipo;
  const char* declaracion;    // lo que sigue al nombre en CREATE TABLE
  bool puede_faltar = false;  // falta en bases y respaldos viejos: init_db la agrega, y la
                              // restauración copia 0
};

struct tabla {
  const char* nombre;
  std::vector<columna> columnas;
};

// Las tablas del programa, en el orden en que se crean.
const std::vector<tabla>& tablas_programa();

// "CREATE TABLE IF NOT EXISTS {nombre} ({columna} {declaracion}, …)".
std::string sql_crear(const tabla& t);

}  // namespace brenvia::almacen
