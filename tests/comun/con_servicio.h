// Base de las pruebas que hablan con el servicio por HTTP: un servicio real por suite, en un
// puerto libre, y una base nueva en una carpeta temporal para cada prueba.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "comun/ayuda.h"

namespace prueba {

class con_servicio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servicio = new servicio_en_marcha(); }
  static void TearDownTestSuite() {
    delete servicio;
    servicio = nullptr;
  }
  void SetUp() override { db = base_nueva(carpeta); }

  static inline servicio_en_marcha* servicio = nullptr;
  carpeta_temporal carpeta;
  std::filesystem::path db;
};

}  // namespace prueba
