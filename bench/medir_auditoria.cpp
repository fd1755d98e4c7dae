// Auditoría completa por HTTP (POST /auditar) de archivos de la forma real de "Mis Comprobantes"
// contra un historial de 1.000.000 de filas de otros clientes más 100.000 de este y un padrón de
// 46.000 CUIT, comparada con el .import de la CLI sqlite3 de las mismas filas en el mismo
// historial; y 10.000 líneas contra un historial de 10.000.000 de filas (800 clientes), comparadas
// con lo que tarda la CLI en contar las filas del cliente más el import de esas líneas. Imprime
// tiempos, la razón junto a su meta, cuánto crece el tiempo al duplicar el archivo (meta: 2,1) y
// la memoria máxima del servicio (que corre en un proceso aparte) junto a su cota de 2 veces el
// contenido más 64 MiB. Cada tamaño se mide varias veces. Con el argumento "chico" o "grande",
// solo esa parte.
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

void preparar_base(const fs::path& db) {
  prueba::sqlite(
      db, "BEGIN;" + std::string(medicion::PADRON_46000) +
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

// Deja en carpeta/filas.csv las filas que guardó la auditoría en db y devuelve el guion que las
// importa con la CLI en el historial: a una tabla temporal con .import y de ahí al historial.
fs::path guion_de_import(const fs::path& carpeta, const fs::path& db) {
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
  return guion;
}

// Una medición: la auditoría por HTTP y el import de las mismas filas, cada uno sobre una copia
// fresca del historial modelo.
struct medida {
  double http = 0, import = 0;
};

medida medir_una_vez(httplib::Client& cli, const fs::path& carpeta, const fs::path& modelo,
                     const fs::path& db, const medicion::formulario_armado& formulario) {
  medida m;
  fs::copy_file(modelo, db, fs::copy_options::overwrite_existing);
  auto t = std::chrono::steady_clock::now();
  auto r = medicion::enviar_formulario(cli, "/auditar", formulario);
  m.http = medicion::segundos_desde(t);
  if (!r || r->status != 200 || r->body.find("ERROR") != std::string::npos)
    std::printf("falló la auditoría\n");
  medicion::esperar_novedades(cli);

  // Las mismas filas importadas por la CLI en una copia del mismo historial.
  auto otra = carpeta / "import.db";
  fs::copy_file(modelo, otra, fs::copy_options::overwrite_existing);
  auto guion = guion_de_import(carpeta, db);
  m.import = medicion::cronometrar_sqlite(otra.string(), guion.string());
  return m;
}

// El historial grande: 10.000.000 de filas de 800 clientes (ACME entre ellos, una fila de cada
// 800) y el mismo padrón.
void preparar_base_grande(const fs::path& db) {
  prueba::sqlite(
      db, "BEGIN;" + std::string(medicion::PADRON_46000) +
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 9999999) "
              "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
              "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) "
              "SELECT CASE WHEN i % 800 = 0 THEN 'ACME' ELSE 'CLIENTE ' || (i % 800) END, "
              "printf('%02d/%02d/2023', i%28+1, i%12+1), printf('%011d', 27000000000 + i), 'OTRO', "
              "100.0, 21.0, 121.0, '01/01/2024 10:00', i % 2 FROM n;"
              "COMMIT;");
}

constexpr int REPETICIONES = 5;

void imprimir_cabecera() {
  std::printf("%-8s %-10s %-9s %10s %10s %8s %13s %6s %12s %10s %12s %9s\n", "lineas", "historial",
              "en_padron", "http_s", "base_s", "razon", "razon_min-max", "meta", "x_al_doblar",
              "MiB_subida", "MiB_servicio", "MiB_cota");
}

void imprimir(std::size_t n, const char* historial, const std::string& en_padron,
              const std::vector<double>& http, const std::vector<double>& base, const char* meta,
              const std::string& al_doblar, std::size_t subida, double mib) {
  std::vector<double> razon;
  for (std::size_t i = 0; i < http.size(); ++i) razon.push_back(http[i] / base[i]);
  const double cota = 2 * subida / 1048576.0 + 64;
  std::printf("%-8zu %-10s %-9s %10.3f %10.3f %8.2f %13s %6s %12s %10.1f %12.1f %9.1f %s\n", n,
              historial, en_padron.c_str(), medicion::mediana(http), medicion::mediana(base),
              medicion::mediana(razon), medicion::rango(razon).c_str(), meta, al_doblar.c_str(),
              subida / 1048576.0, mib, cota, mib <= cota ? "" : "EXCEDE");
  std::fflush(stdout);
}

// El historial de 1,1 millones de filas; la base es el import de las mismas filas. Metas: 200.000
// líneas a lo sumo 1,0 veces el import, y el doble de archivo a lo sumo 2,1 veces el tiempo. Los
// archivos tienen un emisor del padrón cada 50 líneas (miles de hallazgos: marcarlos reescribe una
// página por hallazgo) y, el último, cada 2.000, más cerca de un archivo real.
void medir_historial_chico(const prueba::carpeta_temporal& carpeta) {
  auto modelo = prueba::base_nueva(carpeta, "modelo.db");
  preparar_base(modelo);
  auto db = carpeta.ruta / "apoc.db";
  medicion::servicio_aparte servicio(db);
  auto cli = servicio.cliente();
  struct forma {
    std::size_t lineas, cada;
  };
  double anterior = 0;
  forma forma_anterior{0, 0};
  for (forma f : {forma{10000, 50}, {100000, 50}, {200000, 50}, {400000, 50}, {200000, 2000}}) {
    const std::string contenido = medicion::archivo_comprobantes(f.lineas, f.cada);
    const auto formulario = medicion::armar_formulario("acme", contenido);
    std::vector<double> http, import;
    servicio.reiniciar_maxima();
    for (int i = 0; i < REPETICIONES; ++i) {
      auto m = medir_una_vez(cli, carpeta.ruta, modelo, db, formulario);
      http.push_back(m.http);
      import.push_back(m.import);
    }
    const double h = medicion::mediana(http);
    const bool doble = f.cada == forma_anterior.cada && f.lineas == 2 * forma_anterior.lineas;
    imprimir(f.lineas, "1,1 M", "1/" + std::to_string(f.cada), http, import,
             f.lineas == 200000 ? "<=1.00" : "-",
             doble ? std::to_string(h / anterior).substr(0, 5) + "/2.1" : "-", contenido.size(),
             servicio.memoria_maxima_mib());
    anterior = h;
    forma_anterior = f;
  }
}

// El historial de 10 millones de filas; la base es contar las filas del cliente con la CLI más el
// import de las mismas líneas. Meta: a lo sumo 1,3 veces. Las filas que agrega cada medición se
// borran después, sin cronometrar.
void medir_historial_grande(const prueba::carpeta_temporal& carpeta) {
  auto db = prueba::base_nueva(carpeta, "grande.db");
  preparar_base_grande(db);
  medicion::servicio_aparte servicio(db);
  auto cli = servicio.cliente();
  const std::string borrar =
      "DELETE FROM comprobantes_historicos WHERE fecha_auditoria != '01/01/2024 10:00';";
  auto contar = carpeta.ruta / "contar.sql";
  prueba::escribir(contar,
                   "SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente = 'ACME';\n");
  const std::size_t n = 10000;
  const std::string contenido = medicion::archivo_comprobantes(n, 50);
  const auto formulario = medicion::armar_formulario("acme", contenido);
  std::vector<double> http, base;
  for (int i = 0; i < REPETICIONES; ++i) {
    auto t = std::chrono::steady_clock::now();
    auto r = medicion::enviar_formulario(cli, "/auditar", formulario);
    http.push_back(medicion::segundos_desde(t));
    if (!r || r->status != 200 || r->body.find("ERROR") != std::string::npos)
      std::printf("falló la auditoría\n");
    medicion::esperar_novedades(cli);
    auto guion = guion_de_import(carpeta.ruta, db);
    prueba::sqlite(db, borrar);
    const double cuenta = medicion::cronometrar_sqlite(db.string(), contar.string());
    base.push_back(cuenta + medicion::cronometrar_sqlite(db.string(), guion.string()));
    prueba::sqlite(db, borrar);
  }
  imprimir(n, "10 M", "1/50", http, base, "<=1.30", "-", contenido.size(),
           servicio.memoria_maxima_mib());
}

}  // namespace

// Cada tamaño se mide REPETICIONES veces, alternando auditoría y base: esta máquina varía mucho
// entre corridas, así que se informa la mediana y el rango de la razón.
int main(int argc, char** argv) {
  const std::string parte = argc > 1 ? argv[1] : "";
  prueba::carpeta_temporal carpeta;
  imprimir_cabecera();
  if (parte != "grande") medir_historial_chico(carpeta);
  if (parte != "chico") medir_historial_grande(carpeta);
  return 0;
}
