// Auditoría completa por HTTP (POST /auditar) de archivos de la forma real de "Mis Comprobantes"
// contra un historial de 1.000.000 de filas de otros clientes más 100.000 de este y un padrón de
// 46.000 CUIT, comparada con el .import de la CLI sqlite3 de las mismas filas en el mismo
// historial. Imprime tiempos, la razón entre ambos, cuánto crece el tiempo al duplicar el archivo
// y la memoria máxima del servicio (que corre en un proceso aparte). Cada tamaño se mide varias
// veces.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "almacen/base_datos.h"
#include "comun/ayuda.h"
#include "medicion.h"

namespace fs = std::filesystem;

namespace {

std::string archivo(std::size_t lineas) {
  std::string s =
      "Fecha;Tipo;Punto de Venta;N\xfamero Desde;N\xfamero Hasta;C\xf3"
      "d. Autorizaci\xf3n;Tipo Doc. "
      "Emisor;Nro. Doc. Emisor;Denominaci\xf3n Emisor;Tipo Cambio;Moneda;Imp. Neto Gravado;Imp. "
      "Neto No Gravado;Imp. Op. Exentas;Otros Tributos;IVA;Imp. Total\r\n";
  s.reserve(lineas * 160);
  char linea[256];
  for (std::size_t i = 0; i < lineas; ++i) {
    // Un emisor de cada cincuenta está en el padrón.
    std::size_t cuit = i % 50 == 0 ? 20000000000 + (i / 50 % 46000) * 7 : 30000000000 + i;
    std::snprintf(linea, sizeof linea,
                  "%02zu/%02zu/2024;1;%05zu;%08zu;%08zu;7412345678%04zu;CUIT;%011zu;EMISOR "
                  "N\xda"
                  "MERO %zu S.A.;1,00;$;%zu.%03zu,00;0,00;0,00;0,00;%zu,21;%zu.%03zu,21\r\n",
                  i % 28 + 1, i % 12 + 1, i % 9999, i, i, i % 10000, cuit, i, i % 900 + 1, i % 1000,
                  i % 500, i % 900 + 1, i % 1000);
    s += linea;
  }
  return s;
}

void preparar_base(const fs::path& db) {
  prueba::sqlite(
      db,
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 45999) "
      "INSERT INTO base_apoc SELECT printf('%011d', 20000000000 + i*7), '01/01/2024' "
      "FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 999999) "
      "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
      "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) "
      "SELECT 'CLIENTE ' || (i % 200), printf('%02d/%02d/2023', i%28+1, i%12+1), "
      "printf('%011d', 27000000000 + i), 'OTRO', 100.0, 21.0, 121.0, '01/01/2024 10:00', "
      "i % 2 FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 99999) "
      "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
      "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) "
      "SELECT 'ACME', printf('%02d/%02d/2022', i%28+1, i%12+1), printf('%011d', "
      "33000000000 + i), 'PROPIO', 100.0, 21.0, 121.0, '01/01/2024 10:00', 0 FROM n;"
      "COMMIT;");
}

// Una medición: la auditoría por HTTP y el import de las mismas filas, cada uno sobre una copia
// fresca del historial modelo.
struct medida {
  double http = 0, import = 0;
};

medida medir_una_vez(httplib::Client& cli, const fs::path& carpeta, const fs::path& modelo,
                     const fs::path& db, const std::string& contenido) {
  medida m;
  fs::copy_file(modelo, db, fs::copy_options::overwrite_existing);
  auto t = std::chrono::steady_clock::now();
  auto r = cli.Post("/auditar", prueba::formulario({{"cliente", "acme"}}, {{"file", contenido}}));
  m.http = medicion::segundos_desde(t);
  if (!r || r->status != 200 || r->body.find("ERROR") != std::string::npos)
    std::printf("falló la auditoría\n");

  // Las mismas filas importadas por la CLI en una copia del mismo historial.
  auto otra = carpeta / "import.db";
  fs::copy_file(modelo, otra, fs::copy_options::overwrite_existing);
  prueba::sqlite(db, ".mode csv\n.once '" + (carpeta / "filas.csv").string() +
                         "'\nSELECT cliente, fecha_factura, cuit_emisor, razon_social_emisor, "
                         "imp_neto, imp_iva, imp_total, fecha_auditoria, notificado FROM "
                         "comprobantes_historicos WHERE fecha_auditoria != '01/01/2024 10:00';\n");
  auto guion = carpeta / "import.sql";
  prueba::escribir(guion,
                   ".mode csv\nCREATE TEMP TABLE t (cliente, fecha_factura, cuit_emisor, "
                   "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, "
                   "notificado);\n.import '" +
                       (carpeta / "filas.csv").string() +
                       "' t\nBEGIN;\nINSERT INTO comprobantes_historicos (cliente, fecha_factura, "
                       "cuit_emisor, razon_social_emisor, imp_neto, imp_iva, imp_total, "
                       "fecha_auditoria, notificado) SELECT * FROM t;\nCOMMIT;\n");
  m.import = medicion::cronometrar_sqlite(otra.string(), guion.string());
  return m;
}

}  // namespace

// Cada tamaño se mide REPETICIONES veces, alternando auditoría e import: esta máquina varía
// mucho entre corridas, así que se informa la mediana y el rango de la razón.
int main() {
  constexpr int REPETICIONES = 5;
  prueba::carpeta_temporal carpeta;
  auto modelo = prueba::base_nueva(carpeta, "modelo.db");
  preparar_base(modelo);
  auto db = carpeta.ruta / "apoc.db";
  medicion::servicio_aparte servicio(db);
  auto cli = servicio.cliente();
  std::printf("%-8s %10s %10s %8s %13s %12s %10s %12s\n", "lineas", "http_s", "import_s", "razon",
              "razon_min-max", "x_al_doblar", "MiB_subida", "MiB_servicio");
  double anterior = 0;
  std::size_t n_anterior = 0;
  for (std::size_t n : {10000u, 100000u, 200000u, 400000u}) {
    std::string contenido = archivo(n);
    std::vector<double> http, import, razon;
    for (int i = 0; i < REPETICIONES; ++i) {
      auto m = medir_una_vez(cli, carpeta.ruta, modelo, db, contenido);
      http.push_back(m.http);
      import.push_back(m.import);
      razon.push_back(m.http / m.import);
    }
    auto filas = prueba::sqlite(db,
                                "SELECT COUNT(*) FROM comprobantes_historicos WHERE "
                                "fecha_auditoria != '01/01/2024 10:00';");
    double h = medicion::mediana(http);
    std::printf("%-8zu %10.3f %10.3f %8.2f %13s %12s %10.1f %12.1f   (filas nuevas: %s)\n", n, h,
                medicion::mediana(import), medicion::mediana(razon), medicion::rango(razon).c_str(),
                n == 2 * n_anterior ? std::to_string(h / anterior).substr(0, 5).c_str() : "-",
                contenido.size() / 1048576.0, servicio.memoria_maxima_mib(),
                filas.substr(0, filas.size() - 1).c_str());
    anterior = h;
    n_anterior = n;
  }
  return 0;
}
