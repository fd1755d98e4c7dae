// Carga manual del padrón por HTTP (POST /cargar-base-manual) con listas de la forma real (CUIT,
// fecha de condición, fecha de publicación, descripción; Latin-1, en ZIP), comparada con el
// .import de la CLI sqlite3 de las mismas filas en la misma tabla. Imprime tiempos, la razón entre
// ambos junto a su meta (el millón de líneas a lo sumo 0,7 veces el import), y la memoria máxima
// del servicio (que corre en un proceso aparte) junto a su cota de 2 veces el contenido más
// 64 MiB. Las listas van en el orden de CUIT y, el millón, también desordenadas. Cada caso se mide
// varias veces.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "comun/ayuda.h"
#include "medicion.h"

namespace {

// El número de CUIT de la línea i: en orden, o desordenado (una permutación fija de los mismos).
std::size_t numero_de_linea(std::size_t i, std::size_t lineas, bool desordenada) {
  return desordenada ? (i * 7919 + 13) % lineas : i;
}

std::string lista(std::size_t lineas, bool desordenada = false) {
  std::string s = "CUIT,Fecha Condicion,Fecha Publicacion,Descripci\xf3n\r\n";
  s.reserve(lineas * 64);
  char linea[128];
  for (std::size_t k = 0; k < lineas; ++k) {
    const std::size_t i = numero_de_linea(k, lineas, desordenada);
    std::snprintf(linea, sizeof linea,
                  "%011zu,%02zu/%02zu/2023,%02zu/%02zu/2024,FACTURAS APOCRIFAS\r\n",
                  20000000000 + i * 7, i % 28 + 1, i % 12 + 1, i % 28 + 1, i % 12 + 1);
    s += linea;
  }
  return s;
}

}  // namespace

// Cada caso se mide REPETICIONES veces, alternando la carga por HTTP y el import: esta máquina
// varía mucho entre corridas, así que se informa la mediana y el rango de la razón. Cada carga
// reemplaza un padrón del tamaño real (46.000 CUIT), siempre el mismo: la base se repone antes de
// cada una.
int main() {
  constexpr int REPETICIONES = 3;
  prueba::carpeta_temporal carpeta;
  auto db = prueba::base_nueva(carpeta);
  medicion::servicio_aparte servicio(db);
  auto cli = servicio.cliente();
  auto r = cli.Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", lista(46000)}}));
  if (!r || r->status != 200) std::printf("falló la carga inicial\n");
  auto modelo = carpeta.ruta / "modelo.db";
  std::filesystem::copy_file(db, modelo);
  std::printf("%-10s %-6s %-6s %10s %10s %8s %13s %6s %10s %12s %9s\n", "lineas", "orden", "zip",
              "http_s", "import_s", "razon", "razon_min-max", "meta", "MiB_subida", "MiB_servicio",
              "MiB_cota");
  struct caso {
    std::size_t n;
    bool desordenada;
  };
  for (auto [n, desordenada] : {caso{46000, false}, caso{250000, false}, caso{500000, false},
                                caso{1000000, false}, caso{1000000, true}}) {
    // Las mismas filas (cuit, fecha de publicación) en el mismo orden, para importar con la CLI en
    // una base nueva.
    auto csv = carpeta.ruta / "filas.csv";
    std::string filas;
    filas.reserve(n * 24);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = numero_de_linea(k, n, desordenada);
      char linea[64];
      std::snprintf(linea, sizeof linea, "%011zu,%02zu/%02zu/2024\n", 20000000000 + i * 7,
                    i % 28 + 1, i % 12 + 1);
      filas += linea;
    }
    prueba::escribir(csv, filas);
    auto guion = carpeta.ruta / "import.sql";
    prueba::escribir(guion,
                     ".mode csv\nBEGIN;\n.import '" + csv.string() + "' base_apoc\nCOMMIT;\n");
    auto otra = carpeta.ruta / "import.db";

    for (bool zip : {true, false}) {
      if (n != 46000 && zip) continue;
      std::string texto = lista(n, desordenada);
      std::string cuerpo = zip ? prueba::armar_zip({{"apoc.csv", texto}}) : texto;
      std::vector<double> http, import, razon;
      for (int i = 0; i < REPETICIONES; ++i) {
        std::filesystem::copy_file(modelo, db, std::filesystem::copy_options::overwrite_existing);
        auto t = std::chrono::steady_clock::now();
        auto r = cli.Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", cuerpo}}));
        http.push_back(medicion::segundos_desde(t));
        if (!r || r->status != 200) std::printf("falló la carga\n");

        std::filesystem::remove(otra);
        prueba::sqlite(otra,
                       "CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT);");
        import.push_back(medicion::cronometrar_sqlite(otra.string(), guion.string()));
        razon.push_back(http.back() / import.back());
      }
      const double mib = servicio.memoria_maxima_mib(), cota = 2 * texto.size() / 1048576.0 + 64;
      std::printf("%-10zu %-6s %-6s %10.3f %10.3f %8.2f %13s %6s %10.1f %12.1f %9.1f %s\n", n,
                  desordenada ? "otro" : "cuit", zip ? "si" : "no", medicion::mediana(http),
                  medicion::mediana(import), medicion::mediana(razon),
                  medicion::rango(razon).c_str(), n == 1000000 ? "<=0.70" : "-",
                  cuerpo.size() / 1048576.0, mib, cota, mib <= cota ? "" : "EXCEDE");
    }
  }
  return 0;
}
