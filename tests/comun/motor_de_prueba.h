// El motor con que corren las pruebas de servicio: el archivo SQLite de siempre, o con
// BRENVIA_PRUEBA_MOTOR=pg la base compartida en un servidor PostgreSQL real y descartable (uno por
// proceso de prueba, una base nueva por cada base_nueva). Así las mismas pruebas de datos corren
// contra los dos motores, desde la misma tabla de casos.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace prueba {

// true si las pruebas corren contra la base compartida.
bool motor_pg();

// Con la base compartida: levanta el servidor si hace falta, crea una base vacía y la deja como la
// base del programa. Sin ella no hace nada.
void base_compartida_nueva();

// Con la base compartida, si db es la base del programa: corre el SQL con psql sobre la base
// compartida del momento y devuelve lo que imprime (como la CLI sqlite3: "|" entre columnas). Si
// no, nada (quien llama usa la CLI sqlite3 sobre el archivo).
std::optional<std::string> sql_en_la_compartida(const std::filesystem::path& db,
                                                const std::string& sql);

// La cadena de conexión de la base compartida del momento (sin contraseña), y un psql sobre ella.
std::string cadena_compartida();

}  // namespace prueba

// Dentro de una prueba que mira algo propio del archivo SQLite (sus bytes, su cabecera, un archivo
// dañado a mano): se salta con la base compartida, con el motivo.
#define SALTAR_CON_BASE_COMPARTIDA(motivo)                                              \
  do {                                                                                  \
    if (::prueba::motor_pg()) GTEST_SKIP() << "Propio del archivo local: " << (motivo); \
  } while (0)
