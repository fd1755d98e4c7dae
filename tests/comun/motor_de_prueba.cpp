/*
 * Sends the tests' SQL either to a PostgreSQL database or back to the caller, depending on an
 * environment variable. One process-wide object holds the server and the current database;
 * base_compartida_nueva fills it, and the query and connection string functions read it, so it has
 * to run first. On Windows the same functions do nothing or return empty results.
 */
#include "comun/motor_de_prueba.h"

#include <memory>
#include <mutex>

#include "almacen/base_datos.h"
#include "plataforma/sistema.h"

#ifndef _WIN32
#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "comun/servidor_pg.h"
#endif

namespace prueba {

bool motor_pg() {
  // Read once per process, so changing the variable after the first call has no effect.
  static const bool pg = brenvia::plataforma::variable_entorno("BRENVIA_PRUEBA_MOTOR") == "pg";
  return pg;
}

#ifndef _WIN32

namespace {

struct compartida_de_prueba {
  std::unique_ptr<servidor_pg> servidor;
  servidor_pg::base base;
};

compartida_de_prueba& actual() {
  // Vive hasta el fin del proceso: su destructor detiene el servidor.
  static compartida_de_prueba c;
  return c;
}

}  // namespace

void base_compartida_nueva() {
  if (!motor_pg()) return;
  auto& c = actual();
  // The server starts on first use and is then reused. PGPASSFILE must be set because the
  // connection string carries no password.
  if (!c.servidor) {
    c.servidor = std::make_unique<servidor_pg>();
    brenvia::plataforma::fijar_variable_entorno("PGPASSFILE", c.servidor->pgpass().string());
  }
  c.base = c.servidor->base_nueva();
  brenvia::almacen::usar_base_compartida(c.base.cadena);
}

namespace {

// Un número como lo escribe la CLI sqlite3 (%!.15g): siempre con punto decimal.
std::string como_real_de_sqlite(std::string_view texto) {
  const double v = std::strtod(std::string(texto).c_str(), nullptr);
  if (std::isnan(v) || std::isinf(v)) return std::string(texto);
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", v);
  std::string r = b;
  // "%.15g" drops the point from whole values: 3 prints as "3" and becomes "3.0", while 1e20
  // prints as "1e+20" and becomes "1.0e+20".
  if (r.find_first_of(".e") == std::string::npos) return r + ".0";
  if (auto e = r.find('e'); e != std::string::npos && r.find('.') == std::string::npos)
    r.insert(e, ".0");
  return r;
}

}  // namespace

std::optional<std::string> sql_en_la_compartida(const std::filesystem::path& db,
                                                const std::string& sql) {
  if (!motor_pg() || db != brenvia::almacen::DB_NAME()) return std::nullopt;
  // Como el usuario del programa, y cada resultado como lo imprime la CLI sqlite3: "|" entre
  // columnas, NULL vacío, los reales con punto decimal y los booleanos como 1 y 0.
  PGconn* cx = PQconnectdb(actual().base.cadena.c_str());
  // PQconnectdb returns an object even when the connection fails, so it is owned before the status
  // check can throw.
  std::unique_ptr<PGconn, decltype(&PQfinish)> cerrar(cx, PQfinish);
  if (PQstatus(cx) != CONNECTION_OK)
    throw std::runtime_error(std::string("no se pudo conectar a la base de prueba: ") +
                             PQerrorMessage(cx));
  if (!PQsendQuery(cx, sql.c_str()))
    throw std::runtime_error(std::string("psql: ") + PQerrorMessage(cx));
  std::string salida, error;
  // One string may hold several statements, each with its own result, so reading continues until
  // null. Rows accumulate in order, but any error discards them.
  while (PGresult* r = PQgetResult(cx)) {
    const auto estado = PQresultStatus(r);
    if (estado == PGRES_TUPLES_OK) {
      for (int f = 0; f < PQntuples(r); ++f) {
        for (int col = 0; col < PQnfields(r); ++col) {
          if (col) salida += '|';
          // The separator is already written, so 1, NULL, 2 gives "1||2".
          if (PQgetisnull(r, f, col)) continue;
          const std::string_view v(PQgetvalue(r, f, col), PQgetlength(r, f, col));
          const Oid tipo = PQftype(r, col);
          if (tipo == 700 || tipo == 701)
            salida += como_real_de_sqlite(v);
          else if (tipo == 16)
            salida += v == "t" ? "1" : "0";
          else
            salida += v;
        }
        salida += '\n';
      }
    } else if (estado != PGRES_COMMAND_OK && error.empty()) {
      error = PQresultErrorMessage(r);
    }
    PQclear(r);
  }
  if (!error.empty()) throw std::runtime_error("psql: «" + sql.substr(0, 300) + "»: " + error);
  return salida;
}

std::string cadena_compartida() { return actual().base.cadena; }

#else

void base_compartida_nueva() {}
std::optional<std::string> sql_en_la_compartida(const std::filesystem::path&, const std::string&) {
  return std::nullopt;
}
std::string cadena_compartida() { return {}; }

#endif

}  // namespace prueba
