// Base de las pruebas que hablan con el servicio por HTTP: un servicio real por suite, en un
// puerto libre, y una base nueva en una carpeta temporal para cada prueba. Al terminar cada prueba,
// una copia byte a byte de la base que dejó se restaura por la restauración del programa: toda base
// que el programa puede tener debe volver a entrar desde su backup.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "comun/ayuda.h"
#include "comun/motor_de_prueba.h"
#include "mantenimiento/mantenimiento.h"

namespace prueba {

class con_servicio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servicio = new servicio_en_marcha(); }
  static void TearDownTestSuite() {
    delete servicio;
    servicio = nullptr;
  }
  void SetUp() override { db = base_nueva(carpeta); }
  void TearDown() override {
    if (restaurar_al_terminar) restaurar_una_copia();
  }

  // La copia de la base que dejó la prueba, restaurada en otra base de la misma carpeta. Una prueba
  // que deja a propósito en la base algo que el programa nunca guarda pone restaurar_al_terminar
  // en false.
  void restaurar_una_copia() {
    const auto copia = carpeta.ruta / "copia-al-terminar.db";
    std::error_code ec;
    std::filesystem::copy_file(db, copia, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return;  // la prueba no dejó base
    base_nueva(carpeta, "restaurada-al-terminar.db");
    try {
      brenvia::mantenimiento::restaurar_base(copia);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "La copia de la base que dejó la prueba no se restaura: " << e.what();
    }
  }

  static inline servicio_en_marcha* servicio = nullptr;
  carpeta_temporal carpeta;
  std::filesystem::path db;
  bool restaurar_al_terminar = true;
};

}  // namespace prueba
