// Un servidor PostgreSQL real y descartable para las pruebas de la base compartida, levantado con
// tests/comun/servidor_pg.sh en una carpeta temporal propia. Solo en Linux.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "comun/ayuda.h"

namespace prueba {

class servidor_pg {
 public:
  // Crea el servidor y espera a que acepte conexiones. Lanza std::runtime_error con lo que dijo el
  // script si no arranca.
  servidor_pg();
  // Lo detiene sin dejar procesos; la carpeta se borra después.
  ~servidor_pg();
  servidor_pg(const servidor_pg&) = delete;
  servidor_pg& operator=(const servidor_pg&) = delete;

  // Para el servidor (como un corte: las conexiones abiertas se cortan) y lo vuelve a arrancar en
  // el mismo puerto y con los mismos datos.
  void detener();
  void iniciar();

  // "host=127.0.0.1 port=N dbname=brenvia user=estudio": por TCP, sin la contraseña.
  const std::string& conexion() const { return conexion_; }
  int puerto() const { return puerto_; }
  // El archivo de contraseñas de libpq con la del usuario estudio.
  std::filesystem::path pgpass() const { return carpeta_.ruta / "pgpass"; }
  // La contraseña del usuario estudio, para las pruebas que la escriben en una cadena.
  std::string clave() const;

  // Una base nueva y vacía de dueño estudio, con su línea en pgpass.
  struct base {
    std::string nombre;
    std::string cadena;  // su cadena de conexión por TCP, sin la contraseña
  };
  base base_nueva();

  // Corre SQL con psql como el superusuario por el socket de la carpeta, sobre la base dada
  // ("brenvia" por omisión), y devuelve lo que imprime (sin alinear, "|" entre columnas). Lanza
  // std::runtime_error si psql falla.
  std::string psql(const std::string& sql, const std::string& base = "brenvia") const;

 private:
  void correr(const std::string& orden);
  carpeta_temporal carpeta_;
  std::string conexion_;
  int puerto_ = 0;
  int bases_ = 0;
};

// Una suite de pruebas con un servidor propio, levantado antes de su primera prueba y detenido
// después de la última, con PGPASSFILE apuntando a su archivo de contraseñas.
class con_servidor_pg : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  static servidor_pg& servidor();

 private:
  static std::unique_ptr<servidor_pg> servidor_;
};

}  // namespace prueba
