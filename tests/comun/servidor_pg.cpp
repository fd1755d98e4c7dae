#include "comun/servidor_pg.h"

#include <stdexcept>

#include "comun/programas.h"
#include "plataforma/sistema.h"

namespace prueba {

namespace {

// El texto entre comillas simples para sh.
std::string entre_comillas(const std::string& texto) {
  std::string r = "'";
  for (char c : texto) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string sin_fin_de_linea(std::string texto) {
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
  return texto;
}

}  // namespace

servidor_pg::servidor_pg() {
  try {
    iniciar();
  } catch (...) {
    // Pudo quedar corriendo si falló después de arrancar (al crear el usuario o la base).
    try {
      detener();
    } catch (...) {
    }
    throw;
  }
  conexion_ = sin_fin_de_linea(leer(carpeta_.ruta / "conexion.txt"));
  puerto_ = std::stoi(leer(carpeta_.ruta / "puerto"));
}

servidor_pg::~servidor_pg() {
  try {
    detener();
  } catch (...) {
    // Ya se dijo por qué; la carpeta se borra igual.
  }
}

void servidor_pg::correr(const std::string& orden) {
  auto r = correr_sh("bash " + entre_comillas(BRENVIA_SERVIDOR_PG) + " " + orden + " " +
                         entre_comillas(carpeta_.ruta.string()),
                     carpeta_.ruta);
  if (r.codigo != 0) throw std::runtime_error("servidor_pg.sh " + orden + ": " + r.salida);
}

void servidor_pg::iniciar() { correr("iniciar"); }
void servidor_pg::detener() { correr("detener"); }

std::string servidor_pg::clave() const {
  auto linea = sin_fin_de_linea(leer(pgpass()));
  linea = linea.substr(0, linea.find('\n'));
  return linea.substr(linea.rfind(':') + 1);
}

servidor_pg::base servidor_pg::base_nueva() {
  const std::string nombre = "prueba_" + std::to_string(++bases_);
  // Con el idioma C: UPPER y el orden de las consultas de referencia de las pruebas son entonces
  // los del archivo local (solo ASCII, por bytes), como los que usa el programa en cualquier base.
  psql("CREATE DATABASE " + nombre +
           " OWNER estudio TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'",
       "postgres");
  escribir(pgpass(), leer(pgpass()) + "127.0.0.1:" + std::to_string(puerto_) + ":" + nombre +
                         ":estudio:" + clave() + "\n");
  return {nombre,
          "host=127.0.0.1 port=" + std::to_string(puerto_) + " dbname=" + nombre + " user=estudio"};
}

std::string servidor_pg::psql(const std::string& sql, const std::string& base) const {
  carpeta_temporal c;
  escribir(c.ruta / "orden.sql", sql);
  auto r = correr_sh("psql -X -q -A -t -v ON_ERROR_STOP=1 -h " +
                         entre_comillas(carpeta_.ruta.string()) + " -p " + std::to_string(puerto_) +
                         " -U postgres -d " + entre_comillas(base) + " -f orden.sql",
                     c.ruta);
  if (r.codigo != 0) throw std::runtime_error("psql: " + r.salida);
  return r.salida;
}

std::unique_ptr<servidor_pg> con_servidor_pg::servidor_;

void con_servidor_pg::SetUpTestSuite() {
  servidor_ = std::make_unique<servidor_pg>();
  brenvia::plataforma::fijar_variable_entorno("PGPASSFILE", servidor_->pgpass().string());
}

void con_servidor_pg::TearDownTestSuite() {
  servidor_.reset();
  brenvia::plataforma::fijar_variable_entorno("PGPASSFILE", std::nullopt);
}

servidor_pg& con_servidor_pg::servidor() { return *servidor_; }

}  // namespace prueba
