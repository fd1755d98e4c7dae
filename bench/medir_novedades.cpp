// La pasada de novedades del padrón sobre un historial grande (por omisión 10.000.000 de filas de
// 800 clientes, la mitad pendientes, un emisor de cada mil en un padrón de 46.000 CUIT), junto a
// una lectura entera de la tabla por la CLI sqlite3, y la espera más larga de un escritor que
// confirma sin parar mientras la pasada corre.
//
//   medir_novedades [FILAS]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "almacen/base_datos.h"
#include "auditoria/novedades.h"
#include "comun/ayuda.h"
#include "medicion.h"

int main(int argc, char** argv) {
  const long filas = argc > 1 ? std::atol(argv[1]) : 10'000'000;
  prueba::carpeta_temporal carpeta;
  const auto db = prueba::base_nueva(carpeta, "apoc.db");
  std::printf("armando %ld filas...\n", filas);
  prueba::sqlite(
      db,
      "BEGIN;" + std::string(medicion::PADRON_46000) +
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < " +
          std::to_string(filas - 1) +
          ") INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
          "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) "
          "SELECT printf('CLIENTE %03d', (i / 7) % 800), '01/02/2023', CASE WHEN i % 1000 = 0 THEN "
          "printf('%011d', 20000000000 + (i / 1000 % 46000) * 7) ELSE printf('%011d', "
          "27000000000 + i) END, 'EMISOR', 100.0, 21.0, 121.0, '01/01/2024 10:00', i % 2 FROM n;"
          "COMMIT;");
  brenvia::almacen::arrancar_almacen(db);
  const auto guion = carpeta.ruta / "leer.sql";
  prueba::escribir(guion, "SELECT * FROM comprobantes_historicos;\n");

  std::vector<double> pasada, lectura, razon;
  double espera_maxima = 0;
  std::size_t clientes = 0;
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    std::atomic<bool> sigue{true};
    std::thread escritor([&] {
      while (sigue) {
        auto t = std::chrono::steady_clock::now();
        brenvia::almacen::conexion cx;
        cx.ejecutar("UPDATE configuracion SET valor = valor WHERE clave = 'terminos_aceptados'");
        cx.confirmar();
        espera_maxima = std::max(espera_maxima, medicion::segundos_desde(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto t = std::chrono::steady_clock::now();
    clientes = brenvia::auditoria::calcular_novedades().size();
    pasada.push_back(medicion::segundos_desde(t));
    sigue = false;
    escritor.join();
    lectura.push_back(medicion::cronometrar_sqlite(db.string(), guion.string()));
    razon.push_back(pasada.back() / lectura.back());
  }
  std::printf(
      "pasada %.2f s, lectura entera %.2f s: razón %.2f (%s; meta ≤ 1,5), %zu clientes\n"
      "espera máxima de un escritor durante la pasada: %.0f ms (meta: menos de 100 ms)\n",
      medicion::mediana(pasada), medicion::mediana(lectura), medicion::mediana(razon),
      medicion::rango(razon).c_str(), clientes, espera_maxima * 1000);
  return 0;
}
