// GET / con un historial de 0, 1, 5 y 10 millones de filas de 800 clientes, junto a la CLI sqlite3
// corriendo la consulta de la lista de clientes (el agrupamiento del historial entero) sobre el
// mismo archivo. El historial crece con la CLI y una CTE recursiva mientras el servicio anda, así
// que la primera visita de cada tamaño ve el cambio de otro programa y llena la lista de nuevo; las
// siguientes miden la visita de siempre, y otras más la visita justo después de una auditoría.
// Una base vacía se sirve al lado, en otro proceso, y cada visita va de a par con una a ella: la
// razón entre ambas se mide en la misma corrida. Cada cifra es la mediana y el rango de varias
// repeticiones, junto a su meta.
//
// Uso: medir_tablero [repeticiones] [millones máximos]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "almacen/base_datos.h"
#include "comun/ayuda.h"
#include "medicion.h"

namespace fs = std::filesystem;

namespace {

const char* CONSULTA =
    "SELECT UPPER(cliente) FROM comprobantes_historicos WHERE cliente IS NOT NULL AND "
    "cliente != '' GROUP BY UPPER(cliente) ORDER BY MIN(cliente);\n";

// Filas desde..hasta-1 del historial: tandas de 50 comprobantes por cliente, 800 clientes.
void agregar_filas(const fs::path& db, long desde, long hasta) {
  if (hasta <= desde) return;
  prueba::sqlite(db, "BEGIN; WITH RECURSIVE n(i) AS (SELECT " + std::to_string(desde) +
                         " UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(hasta - 1) +
                         ") INSERT INTO comprobantes_historicos (cliente, fecha_factura, "
                         "cuit_emisor, razon_social_emisor, imp_neto, imp_iva, imp_total, "
                         "fecha_auditoria, notificado) SELECT printf('CLIENTE %03d', (i / 50) % "
                         "800), printf('%02d/%02d/2023', i % 28 + 1, i % 12 + 1), printf('%011d', "
                         "27000000000 + i), 'EMISOR ' || (i % 5000), 1000.0, 210.0, 1210.0, "
                         "'01/01/2024 10:00', i % 2 FROM n; COMMIT;");
}

double ms_de_get(httplib::Client& cli) {
  auto t = std::chrono::steady_clock::now();
  auto r = cli.Get("/");
  const double ms = medicion::segundos_desde(t) * 1000;
  if (!r || r->status != 200) std::printf("GET / falló\n");
  return ms;
}

struct cifras {
  double mediana, menor, mayor;
};

cifras resumir(const std::vector<double>& v) {
  auto [menor, mayor] = std::minmax_element(v.begin(), v.end());
  return {medicion::mediana(v), *menor, *mayor};
}

// Una línea de cifras: la etiqueta con su ancho en caracteres (no en bytes), y la meta si la hay.
void imprimir(const std::string& que, const cifras& c, const char* unidad,
              const std::string& meta = "", bool cumple = true) {
  std::size_t ancho = 0;
  for (unsigned char ch : que) ancho += (ch & 0xC0) != 0x80;
  std::printf("  %s%*s mediana %9.2f%s (rango %.2f-%.2f)", que.c_str(),
              static_cast<int>(ancho < 38 ? 38 - ancho : 0), "", c.mediana, unidad, c.menor,
              c.mayor);
  if (!meta.empty()) std::printf("   meta %s: %s", meta.c_str(), cumple ? "cumple" : "NO CUMPLE");
  std::printf("\n");
}

// Lo que se mide con un tamaño de historial.
struct medida {
  std::vector<double> visitas, vacias, razones, tras_auditoria, consulta;
  double primera = 0;
};

// Las visitas van de a pares, una a cada servicio, para que el ruido de la máquina afecte a las
// dos por igual.
medida medir(httplib::Client& cli, httplib::Client& vacia, const fs::path& db,
             const fs::path& guion, int repeticiones, long filas, int& factura) {
  medida m;
  m.primera = ms_de_get(cli);
  for (int i = 0; i < repeticiones; ++i) {
    m.vacias.push_back(ms_de_get(vacia));
    m.visitas.push_back(ms_de_get(cli));
    m.razones.push_back(m.visitas.back() / m.vacias.back());
  }
  for (int i = 0; i < repeticiones; ++i) {
    const std::string linea = "01/03/2024;1;3;1;" + std::to_string(++factura) +
                              ";7;CUIT;20123456789;EMISOR;1,00;$;1,00;0,00;0,00;0,00;0,21;1,21\n";
    cli.Post("/auditar", prueba::formulario({{"cliente", "CLIENTE " + std::to_string(i % 800)}},
                                            {{"file", linea}}));
    m.tras_auditoria.push_back(ms_de_get(cli));
  }
  // La consulta original es lenta con muchas filas: menos repeticiones (al menos tres).
  const int veces = filas >= 5000000 ? 3 : std::max(3, repeticiones / 3);
  for (int i = 0; i < veces; ++i)
    m.consulta.push_back(medicion::cronometrar_sqlite(db.string(), guion.string()) * 1000);
  return m;
}

void informar(const medida& m, long filas, const fs::path& db) {
  std::printf("%ld filas de historial (%.0f MB)\n", filas, fs::file_size(db) / 1e6);
  const cifras v = resumir(m.visitas), r = resumir(m.razones), q = resumir(m.consulta);
  imprimir("sqlite3: consulta de la lista", q, " ms");
  imprimir("GET / con base vacía (al lado)", resumir(m.vacias), " ms");
  if (filas >= 10000000)
    imprimir("GET /", v, " ms", "<= 50 ms", v.mediana <= 50);
  else
    imprimir("GET /", v, " ms");
  imprimir("GET / / GET / con base vacía", r, "x", "<= 2x", r.mediana <= 2);
  const cifras a = resumir(m.tras_auditoria);
  imprimir("GET / tras una auditoría", a, " ms", "<= 50 ms, sin releer el historial",
           a.mayor <= 50);
  char meta[64];
  std::snprintf(meta, sizeof meta, "<= la consulta (%.2f ms)", q.mediana);
  imprimir("primera visita tras cambio de la CLI", {m.primera, m.primera, m.primera}, " ms", meta,
           m.primera <= q.mediana);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeticiones = argc > 1 ? std::atoi(argv[1]) : 31;
  const long maximo = argc > 2 ? std::atol(argv[2]) * 1000000 : 10000000;
  prueba::carpeta_temporal carpeta;
  // La base vacía, en su propio proceso (creado antes que cualquier hilo de este).
  const fs::path db_vacia = prueba::base_nueva(carpeta, "vacia.db");
  prueba::sqlite(db_vacia, "UPDATE configuracion SET valor = '1';");
  medicion::servicio_aparte servicio_vacio(db_vacia);
  auto vacia = servicio_vacio.cliente();
  const fs::path db = prueba::base_nueva(carpeta);
  prueba::sqlite(db, "UPDATE configuracion SET valor = '1';");
  const fs::path guion = carpeta.ruta / "consulta.sql";
  prueba::escribir(guion, CONSULTA);
  prueba::servicio_en_marcha servicio;
  auto cli = servicio.cliente();
  cli.set_read_timeout(300, 0);

  long filas = 0;
  int factura = 0;
  for (long objetivo : {0L, 1000000L, 5000000L, 10000000L}) {
    if (objetivo > maximo) break;
    agregar_filas(db, filas, objetivo);
    filas = objetivo;
    informar(medir(cli, vacia, db, guion, repeticiones, filas, factura), filas, db);
  }
  return 0;
}
