// La base compartida (PostgreSQL) frente al archivo local y frente a las herramientas del propio
// servidor, sobre un servidor descartable levantado con tests/comun/servidor_pg.sh. Cuatro partes,
// cada una con su meta:
//   auditoria  200.000 líneas (un emisor del padrón cada 50) contra un historial de 1,1 millones de
//              filas y un padrón de 46.000 CUIT, por HTTP, en modo compartido y en el archivo
//              local: a lo sumo 2 veces.
//   carga      la carga manual del padrón de 1.000.000 de líneas por HTTP frente a psql \copy de
//              las mismas filas en la misma tabla (en una transacción que borra la anterior, como
//              la carga): a lo sumo 1,0 veces.
//   tablero    GET / con 10.000.000 de filas de historial (800 clientes) en modo compartido: a lo
//              sumo 50 ms (la visita de siempre, tras una auditoría y tras un cambio de otro
//              puesto).
//   puestos    diez servicios sobre la misma base, cada uno auditando sus clientes en bucle
//              durante 60 s mientras se sondea su estado: ningún error y p99 del sondeo por debajo
//              de 50 ms en cada puesto.
// Cada servicio corre en un proceso aparte, en su propio puerto. Cada cifra es la mediana de varias
// repeticiones, con su rango. Uso: medir_compartida [auditoria|carga|tablero|puestos] [segundos]
// Con MEDIR_REGISTRO=archivo, deja en ese archivo el registro del servidor con lo que tardó cada
// sentencia (para buscar adónde se va el tiempo).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "almacen/base_datos.h"
#include "comun/ayuda.h"
#include "comun/servidor_pg.h"
#include "medicion.h"
#include "plataforma/sistema.h"

namespace fs = std::filesystem;

namespace {

// Las columnas del historial que llenan los datos de partida.
constexpr const char* COLUMNAS =
    "comprobantes_historicos (cliente, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, "
    "imp_iva, imp_total, fecha_auditoria, notificado)";
// El sello de las filas de partida: lo que agrega cada medición tiene otro y se borra después.
constexpr const char* SELLO = "01/01/2024 10:00";

// El padrón de 46.000 CUIT de las mediciones (el de medicion::PADRON_46000), en PostgreSQL.
constexpr const char* PADRON_PG =
    "INSERT INTO base_apoc SELECT lpad((20000000000 + i * 7)::text, 11, '0'), '01/01/2024' FROM "
    "generate_series(0, 45999) i;";

// Un archivo local nuevo, con el esquema que crea el programa. Sin prueba::base_nueva: esa mira la
// revisión de novedades, cuyo hilo nacería entonces en este proceso, y un servicio aparte hecho
// después con fork heredaría la revisión sin su hilo (nunca terminaría).
fs::path archivo_nuevo(const fs::path& ruta) {
  brenvia::almacen::arrancar_almacen(ruta);
  brenvia::almacen::init_db();
  return ruta;
}

// Una base compartida nueva y vacía, con el esquema que crea el programa.
prueba::servidor_pg::base compartida_nueva(prueba::servidor_pg& servidor) {
  auto base = servidor.base_nueva();
  if (std::getenv("MEDIR_REGISTRO"))
    servidor.psql("ALTER DATABASE " + base.nombre + " SET log_min_duration_statement = 0",
                  "postgres");
  brenvia::almacen::usar_base_compartida(base.cadena);
  brenvia::almacen::init_db();
  // Este proceso no usa la base: las conexiones que guardó se cierran.
  brenvia::almacen::usar_base_compartida(std::nullopt);
  return base;
}

bool auditoria_buena(const httplib::Result& r) {
  return r && r->status == 200 && r->body.find("ERROR") == std::string::npos;
}

struct cifras {
  double mediana, menor, mayor;
};

cifras resumir(const std::vector<double>& v) {
  auto [menor, mayor] = std::minmax_element(v.begin(), v.end());
  return {medicion::mediana(v), *menor, *mayor};
}

void imprimir(const char* que, const std::vector<double>& v, const char* unidad,
              const char* meta = nullptr, bool cumple = true) {
  const cifras c = resumir(v);
  std::printf("  %-44s mediana %9.3f%s (rango %.3f-%.3f)", que, c.mediana, unidad, c.menor,
              c.mayor);
  if (meta) std::printf("   meta %s: %s", meta, cumple ? "cumple" : "NO CUMPLE");
  std::printf("\n");
  std::fflush(stdout);
}

std::vector<double> razones(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

// --- auditoría ---

void medir_auditoria(prueba::servidor_pg& servidor, const prueba::carpeta_temporal& carpeta) {
  constexpr int REPETICIONES = 5;
  std::printf("auditoría de 200.000 líneas (1/50 en el padrón), historial de 1,1 M filas\n");
  // El archivo local: el historial de medir_auditoria, repuesto desde un modelo antes de cada una.
  auto modelo = archivo_nuevo(carpeta.ruta / "modelo.db");
  prueba::sqlite(
      modelo, "BEGIN;" + std::string(medicion::PADRON_46000) +
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 999999) "
                  "INSERT INTO " +
                  COLUMNAS +
                  " SELECT 'CLIENTE ' || (i % 200), printf('%02d/%02d/2023', i%28+1, i%12+1), "
                  "printf('%011d', 27000000000 + i), 'OTRO', 100.0, 21.0, 121.0, '" +
                  SELLO +
                  "', i % 2 FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 99999) "
                  "INSERT INTO " +
                  COLUMNAS +
                  " SELECT 'ACME', printf('%02d/%02d/2022', i%28+1, i%12+1), printf('%011d', "
                  "33000000000 + i), 'PROPIO', 100.0, 21.0, 121.0, '" +
                  SELLO + "', 0 FROM n; COMMIT;");
  // La base compartida con las mismas filas.
  auto base = compartida_nueva(servidor);
  servidor.psql(std::string("BEGIN;") + PADRON_PG + "INSERT INTO " + COLUMNAS +
                    " SELECT 'CLIENTE ' || (i % 200), lpad((i%28+1)::text, 2, '0') || '/' || "
                    "lpad((i%12+1)::text, 2, '0') || '/2023', (27000000000 + i)::text, 'OTRO', "
                    "100.0, 21.0, 121.0, '" +
                    SELLO +
                    "', i % 2 FROM generate_series(0, 999999) i;"
                    "INSERT INTO " +
                    COLUMNAS +
                    " SELECT 'ACME', lpad((i%28+1)::text, 2, '0') || '/' || lpad((i%12+1)::text, "
                    "2, '0') || '/2022', (33000000000 + i)::text, 'PROPIO', 100.0, 21.0, 121.0, '" +
                    SELLO + "', 0 FROM generate_series(0, 99999) i; COMMIT; VACUUM ANALYZE;",
                base.nombre);
  const auto db = carpeta.ruta / "apoc.db";
  medicion::servicio_aparte local(db);
  medicion::servicio_aparte compartido(carpeta.ruta / "no_se_usa.db", {}, base.cadena);
  auto cli_local = local.cliente();
  auto cli_compartido = compartido.cliente();
  const auto formulario =
      medicion::armar_formulario("acme", medicion::archivo_comprobantes(200000, 50));
  std::vector<double> t_local, t_compartido;
  for (int i = 0; i < REPETICIONES; ++i) {
    fs::copy_file(modelo, db, fs::copy_options::overwrite_existing);
    auto t = std::chrono::steady_clock::now();
    auto r = medicion::enviar_formulario(cli_local, "/auditar", formulario);
    t_local.push_back(medicion::segundos_desde(t));
    if (!auditoria_buena(r)) std::printf("falló la auditoría en el archivo local\n");
    medicion::esperar_novedades(cli_local);

    t = std::chrono::steady_clock::now();
    r = medicion::enviar_formulario(cli_compartido, "/auditar", formulario);
    t_compartido.push_back(medicion::segundos_desde(t));
    if (!auditoria_buena(r)) std::printf("falló la auditoría en la base compartida\n");
    medicion::esperar_novedades(cli_compartido);
    servidor.psql(std::string("DELETE FROM comprobantes_historicos WHERE fecha_auditoria <> '") +
                      SELLO + "'; VACUUM ANALYZE comprobantes_historicos;",
                  base.nombre);
  }
  imprimir("archivo local", t_local, " s");
  imprimir("base compartida", t_compartido, " s");
  const auto r = razones(t_compartido, t_local);
  imprimir("compartida / local", r, "x", "<= 2x", medicion::mediana(r) <= 2);
}

// --- carga del padrón ---

std::string lista(std::size_t lineas) {
  std::string s = "CUIT,Fecha Condicion,Fecha Publicacion,Descripci\xf3n\r\n";
  s.reserve(lineas * 64);
  char linea[128];
  for (std::size_t i = 0; i < lineas; ++i) {
    std::snprintf(linea, sizeof linea,
                  "%011zu,%02zu/%02zu/2023,%02zu/%02zu/2024,FACTURAS APOCRIFAS\r\n",
                  20000000000 + i * 7, i % 28 + 1, i % 12 + 1, i % 28 + 1, i % 12 + 1);
    s += linea;
  }
  return s;
}

void medir_carga(prueba::servidor_pg& servidor, const prueba::carpeta_temporal& carpeta) {
  // Las dos escrituras de 1 M de filas varían mucho de una vez a otra (los puntos de control del
  // servidor caen en una u otra): más repeticiones dan una mediana más estable.
  constexpr int REPETICIONES = 9;
  constexpr std::size_t LINEAS = 1000000;
  std::printf("carga del padrón de 1.000.000 de líneas, frente a psql \\copy\n");
  auto base = compartida_nueva(servidor);
  // Las mismas filas que guarda la carga (CUIT y fecha de publicación), para \copy.
  const auto csv = carpeta.ruta / "filas.csv";
  {
    std::string filas;
    filas.reserve(LINEAS * 24);
    char linea[64];
    for (std::size_t i = 0; i < LINEAS; ++i) {
      std::snprintf(linea, sizeof linea, "%011zu,%02zu/%02zu/2024\n", 20000000000 + i * 7,
                    i % 28 + 1, i % 12 + 1);
      filas += linea;
    }
    prueba::escribir(csv, filas);
  }
  const auto guion = carpeta.ruta / "copy.sql";
  prueba::escribir(guion, "BEGIN;\nDELETE FROM base_apoc;\n\\copy base_apoc FROM '" + csv.string() +
                              "' WITH (FORMAT csv)\nCOMMIT;\n");
  // psql por TCP con la misma cadena y el mismo archivo de contraseñas que el servicio.
  const std::string copiar =
      "psql -X -q -v ON_ERROR_STOP=1 '" + base.cadena + "' -f '" + guion.string() + "' > /dev/null";
  const std::string reponer = std::string("BEGIN; DELETE FROM base_apoc;") + PADRON_PG +
                              "COMMIT; VACUUM ANALYZE base_apoc;";
  medicion::servicio_aparte servicio(carpeta.ruta / "no_se_usa.db", {}, base.cadena);
  auto cli = servicio.cliente();
  // El cuerpo se arma antes de medir, como lo tiene listo el navegador (y como en la auditoría):
  // armarlo en este cliente copiaba el archivo de 64 MB varias veces dentro del tiempo medido,
  // unos 0,16 s que no son trabajo del programa.
  const auto formulario = medicion::armar_subida("file_apoc", lista(LINEAS));
  std::vector<double> http, copy;
  for (int i = 0; i < REPETICIONES; ++i) {
    servidor.psql(reponer, base.nombre);
    auto t = std::chrono::steady_clock::now();
    auto r = medicion::enviar_formulario(cli, "/cargar-base-manual", formulario);
    http.push_back(medicion::segundos_desde(t));
    if (!r || r->status != 200) std::printf("falló la carga\n");
    medicion::esperar_novedades(cli);
    const std::string cuantas = servidor.psql("SELECT count(*) FROM base_apoc", base.nombre);
    if (std::stol(cuantas) != static_cast<long>(LINEAS))
      std::printf("la carga dejó %s filas\n", cuantas.c_str());

    servidor.psql(reponer, base.nombre);
    t = std::chrono::steady_clock::now();
    if (std::system(copiar.c_str()) != 0) std::printf("falló psql \\copy\n");
    copy.push_back(medicion::segundos_desde(t));
  }
  imprimir("carga por HTTP", http, " s");
  imprimir("psql \\copy", copy, " s");
  const auto r = razones(http, copy);
  imprimir("carga / \\copy", r, "x", "<= 1.0x", medicion::mediana(r) <= 1.0);
}

// --- tablero ---

double ms_de_get(httplib::Client& cli, const char* camino = "/") {
  auto t = std::chrono::steady_clock::now();
  auto r = cli.Get(camino);
  const double ms = medicion::segundos_desde(t) * 1000;
  if (!r || r->status != 200) std::printf("GET %s falló\n", camino);
  return ms;
}

void medir_tablero(prueba::servidor_pg& servidor, const prueba::carpeta_temporal& carpeta) {
  constexpr int REPETICIONES = 31;
  std::printf("GET / con 10.000.000 de filas de historial (800 clientes), base compartida\n");
  auto base = compartida_nueva(servidor);
  servidor.psql(std::string("UPDATE configuracion SET valor = '1';") + PADRON_PG, base.nombre);
  // De a un millón por sentencia: una sola de diez millones pide mucha memoria al servidor.
  for (long desde = 0; desde < 10000000; desde += 1000000)
    servidor.psql("INSERT INTO " + std::string(COLUMNAS) +
                      " SELECT 'CLIENTE ' || lpad(((i / 50) % 800)::text, 3, '0'), lpad((i % 28 "
                      "+ 1)::text, 2, '0') || '/' || lpad((i % 12 + 1)::text, 2, '0') || '/2023', "
                      "(27000000000 + i)::text, 'EMISOR ' || (i % 5000), 1000.0, 210.0, 1210.0, '" +
                      SELLO + "', i % 2 FROM generate_series(" + std::to_string(desde) + ", " +
                      std::to_string(desde + 999999) + ") i;",
                  base.nombre);
  servidor.psql("VACUUM ANALYZE;", base.nombre);
  medicion::servicio_aparte servicio(carpeta.ruta / "no_se_usa.db", {}, base.cadena);
  auto cli = servicio.cliente();
  std::vector<double> primera{ms_de_get(cli)};
  std::vector<double> visitas, tras_auditoria, tras_otro_puesto, estado;
  for (int i = 0; i < REPETICIONES; ++i) {
    visitas.push_back(ms_de_get(cli));
    estado.push_back(ms_de_get(cli, "/estado-arca"));
  }
  for (int i = 0; i < REPETICIONES; ++i) {
    const std::string linea = "01/03/2024;1;3;1;" + std::to_string(i + 1) +
                              ";7;CUIT;20123456789;EMISOR;1,00;$;1,00;0,00;0,00;0,00;0,21;1,21\n";
    cli.Post("/auditar", prueba::formulario({{"cliente", "CLIENTE " + std::to_string(i % 800)}},
                                            {{"file", linea}}));
    tras_auditoria.push_back(ms_de_get(cli));
  }
  // Otro puesto agrega un cliente: la visita siguiente lo ve (y rehace la lista).
  for (int i = 0; i < 5; ++i) {
    servidor.psql("INSERT INTO " + std::string(COLUMNAS) + " VALUES ('OTRO PUESTO " +
                      std::to_string(i) + "', '01/01/2024', '20000000001', 'X', 1, 1, 1, '" +
                      SELLO + "', 1);",
                  base.nombre);
    auto t = std::chrono::steady_clock::now();
    auto r = cli.Get("/");
    tras_otro_puesto.push_back(medicion::segundos_desde(t) * 1000);
    if (!r || r->body.find("OTRO PUESTO " + std::to_string(i)) == std::string::npos)
      std::printf("el tablero no muestra el cliente del otro puesto\n");
  }
  imprimir("primera visita (llena la lista)", primera, " ms");
  imprimir("GET /", visitas, " ms", "<= 50 ms", medicion::mediana(visitas) <= 50);
  imprimir("GET / tras una auditoría", tras_auditoria, " ms", "<= 50 ms",
           medicion::mediana(tras_auditoria) <= 50);
  imprimir("GET / tras un cliente de otro puesto", tras_otro_puesto, " ms", "<= 50 ms",
           medicion::mediana(tras_otro_puesto) <= 50);
  imprimir("GET /estado-arca", estado, " ms");
}

// --- diez puestos ---

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

void medir_puestos(prueba::servidor_pg& servidor, const prueba::carpeta_temporal& carpeta,
                   int segundos) {
  constexpr int PUESTOS = 10;
  std::printf("%d puestos sobre una base, cada uno auditando sus clientes en bucle %d s\n", PUESTOS,
              segundos);
  auto base = compartida_nueva(servidor);
  servidor.psql(std::string("UPDATE configuracion SET valor = '1';") + PADRON_PG + "INSERT INTO " +
                    COLUMNAS +
                    " SELECT 'CLIENTE ' || (i % 200), '01/01/2023', (27000000000 + i)::text, "
                    "'OTRO', 100.0, 21.0, 121.0, '" +
                    SELLO + "', 1 FROM generate_series(0, 99999) i; VACUUM ANALYZE;",
                base.nombre);
  std::vector<std::unique_ptr<medicion::servicio_aparte>> puestos;
  for (int k = 0; k < PUESTOS; ++k)
    puestos.push_back(std::make_unique<medicion::servicio_aparte>(
        carpeta.ruta / ("no_se_usa" + std::to_string(k) + ".db"), std::optional<fs::path>(),
        base.cadena));
  struct cuenta {
    std::vector<double> estado;
    long auditorias = 0;
    std::map<std::string, long> errores;
  };
  std::vector<cuenta> cuentas(PUESTOS);
  std::mutex m;
  std::atomic<bool> seguir{true};
  std::vector<std::thread> hilos;
  for (int k = 0; k < PUESTOS; ++k) {
    auto anotar = [&, k](const std::string& que) {
      std::lock_guard l(m);
      ++cuentas[k].errores[que];
    };
    // Las auditorías: tres clientes propios, cada vez con comprobantes nuevos (algunos del
    // padrón) y algunos ya vistos.
    hilos.emplace_back([&, k, anotar] {
      auto cli = puestos[k]->cliente();
      for (int vuelta = 0; seguir; ++vuelta) {
        const std::string cliente =
            "PUESTO " + std::to_string(k) + " CLIENTE " + std::to_string(vuelta % 3);
        auto r = cli.Post("/auditar",
                          prueba::formulario(
                              {{"cliente", cliente}},
                              {{"file", medicion::archivo_comprobantes(2000, 50, vuelta * 1000)}}));
        if (!r)
          anotar("auditoría sin respuesta");
        else if (!auditoria_buena(r))
          anotar("auditoría con falla");
        std::lock_guard l(m);
        ++cuentas[k].auditorias;
      }
    });
    // El sondeo de estado del tablero, cada 20 ms.
    hilos.emplace_back([&, k, anotar] {
      auto cli = puestos[k]->cliente();
      std::vector<double> propias;
      while (seguir) {
        auto t = std::chrono::steady_clock::now();
        auto r = cli.Get("/estado-arca");
        propias.push_back(medicion::segundos_desde(t) * 1000);
        if (!r)
          anotar("estado sin respuesta");
        else if (r->status != 200 || r->body.find("\"total_apoc\":46000") == std::string::npos)
          anotar("estado " + std::to_string(r->status) + " " + r->body.substr(0, 120));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::lock_guard l(m);
      cuentas[k].estado = std::move(propias);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(segundos));
  seguir = false;
  for (auto& h : hilos) h.join();
  bool todos = true;
  std::printf("  %-7s %11s %8s %9s %9s %9s  %s\n", "puesto", "auditorias", "sondeos", "p50_ms",
              "p99_ms", "max_ms", "errores");
  for (int k = 0; k < PUESTOS; ++k) {
    const auto& c = cuentas[k];
    const double p99 = percentil(c.estado, 0.99);
    todos = todos && c.errores.empty() && p99 < 50;
    std::string errores;
    for (const auto& [que, n] : c.errores) errores += que + ": " + std::to_string(n) + "; ";
    std::printf("  %-7d %11ld %8zu %9.2f %9.2f %9.2f  %s\n", k, c.auditorias, c.estado.size(),
                percentil(c.estado, 0.5), p99, percentil(c.estado, 1.0),
                errores.empty() ? "ninguno" : errores.c_str());
  }
  const std::string filas = servidor.psql(
      "SELECT count(*), count(DISTINCT (cliente, fecha_factura, cuit_emisor, imp_total)) FROM "
      "comprobantes_historicos",
      base.nombre);
  std::printf("  filas del historial (todas|distintas): %s", filas.c_str());
  std::printf("  meta: ningún error y p99 < 50 ms en cada puesto: %s\n",
              todos ? "cumple" : "NO CUMPLE");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string parte = argc > 1 ? argv[1] : "";
  const int segundos = argc > 2 ? std::atoi(argv[2]) : 60;
  prueba::carpeta_temporal carpeta;
  prueba::servidor_pg servidor;
  brenvia::plataforma::fijar_variable_entorno("PGPASSFILE", servidor.pgpass().string());
  if (parte.empty() || parte == "auditoria") medir_auditoria(servidor, carpeta);
  if (parte.empty() || parte == "carga") medir_carga(servidor, carpeta);
  if (parte.empty() || parte == "tablero") medir_tablero(servidor, carpeta);
  if (parte.empty() || parte == "puestos") medir_puestos(servidor, carpeta, segundos);
  if (const char* destino = std::getenv("MEDIR_REGISTRO"))
    fs::copy_file(servidor.pgpass().parent_path() / "servidor.log", destino,
                  fs::copy_options::overwrite_existing);
  return 0;
}
