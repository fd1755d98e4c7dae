// Respaldo, restauración y eliminación de clientes, por HTTP real; el antes y el después de cada
// caso se lee con la CLI sqlite3, que también arma los respaldos trampa y hace de otro programa
// que tiene la base abierta.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "almacen/base_datos.h"
#include "auditoria/novedades.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "comun/programas.h"
#include "mantenimiento/mantenimiento.h"
#include "plataforma/sistema.h"

using namespace brenvia::mantenimiento;

namespace {

// Un respaldo como los que deja el programa: su esquema, filas con id salteados y un contador de
// id que ya dio números más altos (filas borradas).
const std::string RESPALDO =
    "CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT);"
    "CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente TEXT, "
    "fecha_factura TEXT, cuit_emisor TEXT, razon_social_emisor TEXT, imp_neto REAL, imp_iva REAL, "
    "imp_total REAL, fecha_auditoria TEXT, notificado INTEGER DEFAULT 0);"
    "CREATE TABLE configuracion (clave TEXT PRIMARY KEY, valor TEXT);"
    "INSERT INTO base_apoc VALUES ('30999999990', '02/02/2024');"
    "INSERT INTO comprobantes_historicos VALUES "
    "(5, 'BETA', '01/02/2024', '30999999990', 'EMISOR', 100, 21, 121, '03/02/2024 10:00', 1),"
    "(9, 'GAMA', '04/02/2024', '20123456789', 'OTRO', 50.5, 10.6, 61.1, '05/02/2024 11:00', 0);"
    "INSERT INTO configuracion VALUES ('terminos_aceptados', '1');"
    "UPDATE sqlite_sequence SET seq = 20 WHERE name = 'comprobantes_historicos';";

// Un historial sin tipos declarados: guarda cada valor tal como llega.
const std::string HISTORIAL_SIN_TIPOS =
    "CREATE TABLE comprobantes_historicos (id, cliente, fecha_factura, cuit_emisor, "
    "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado);";

// Una factura del emisor que está en el padrón del respaldo.
const std::string FACTURA =
    "Fecha;Tipo;Punto de Venta;N\xfamero Desde;N\xfamero Hasta;Cod. Autorizaci\xf3n;Tipo Doc. "
    "Emisor;Nro. Doc. Emisor;Denominaci\xf3n Emisor;Tipo Cambio;Moneda;Imp. Neto Gravado;Imp. Neto "
    "No Gravado;Imp. Op. Exentas;Otros Tributos;IVA;Imp. Total\n"
    "10/03/2024;1;3;77;77;74123456789012;CUIT;30999999990;EMISOR;1,00;$;100,00;0,00;0,00;0,00;"
    "21,00;121,00\n";

// La hora local de dentro de `segundos`, como la anota una carga del padrón ("AAAA-MM-DD HH:MM").
std::string plataforma_sello_en(int segundos) {
  std::time_t t = std::time(nullptr) + segundos;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char texto[32];
  std::strftime(texto, sizeof texto, "%Y-%m-%d %H:%M", &local);
  return texto;
}

// Los bytes del archivo con las páginas del medio reemplazadas por bytes al azar.
std::string con_paginas_al_azar(std::string bytes) {
  std::mt19937 azar(11);
  for (std::size_t i = 2 * 4096; i < bytes.size() - 4096; ++i) bytes[i] = static_cast<char>(azar());
  return bytes;
}

}  // namespace

class Mantenimiento : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    esquema_del_programa = esquema();
    prueba::sqlite(db,
                   "UPDATE configuracion SET valor='1';"
                   "INSERT INTO base_apoc VALUES ('20123456789','01/01/2024');"
                   "INSERT INTO comprobantes_historicos (cliente, cuit_emisor) VALUES "
                   "('ACME','20123456789');");
  }
  std::string restaurar(const std::string& contenido) {
    auto r = servicio->cliente().Post("/restaurar-backup",
                                      prueba::formulario({}, {{"file_backup", contenido}}));
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    return r ? r->body : "";
  }
  // Las filas de cada tabla y el contador de id del historial, escritos igual en los dos motores:
  // con la CLI sqlite3 sobre un archivo, y sobre la base del programa con la del motor de la
  // prueba.
  std::string contenido(const std::filesystem::path& base) {
    return prueba::sqlite(base,
                          "SELECT * FROM base_apoc ORDER BY cuit; SELECT * FROM "
                          "comprobantes_historicos ORDER BY id; SELECT * FROM configuracion ORDER "
                          "BY clave;") +
           "contador " + contador(base);
  }
  std::string contador(const std::filesystem::path& base) {
    const bool compartida = prueba::motor_pg() && base == db;
    return prueba::sqlite(
        base, compartida
                  ? "SELECT pg_sequence_last_value(pg_get_serial_sequence("
                    "'comprobantes_historicos', 'id')::regclass);"
                  : "SELECT seq FROM sqlite_sequence WHERE name = 'comprobantes_historicos';");
  }
  // Todo lo que guarda la base: con el archivo, su volcado entero (el esquema incluido).
  std::string todo() { return prueba::motor_pg() ? contenido(db) : prueba::sqlite(db, ".dump"); }
  // Lo que no debe cambiar cuando algo falla: con el archivo, sus bytes.
  std::string estado() { return prueba::motor_pg() ? todo() : prueba::leer(db); }
  // Todo lo que declara el archivo vivo: debe ser siempre lo que declara init_db. La base
  // compartida no cambia su esquema al restaurar.
  std::string esquema() {
    if (prueba::motor_pg()) return "";
    return prueba::sqlite(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name;");
  }
  // SQL que agrega n comprobantes del cliente, cada uno con una razón social de `largo` letras al
  // azar, en el dialecto de la base del programa.
  static std::string comprobantes_al_azar(int n, const std::string& cliente, int largo) {
    const std::string filas = std::to_string(n), letras = std::to_string(largo);
    if (prueba::motor_pg())
      return "INSERT INTO comprobantes_historicos (cliente, razon_social_emisor) SELECT '" +
             cliente + "', substr(repeat(md5(random()::text), " + std::to_string(largo / 32 + 1) +
             "), 1, " + letras + ") FROM generate_series(1, " + filas + ");";
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + filas +
           ") INSERT INTO comprobantes_historicos (cliente, razon_social_emisor) SELECT '" +
           cliente + "', hex(randomblob(" + std::to_string(largo / 2) + ")) FROM n;";
  }
  // Lo que una prueba del archivo local corre además: con la base compartida no existe.
  std::string solo_archivo(const std::string& sql) {
    return prueba::motor_pg() ? "" : prueba::sqlite(db, sql);
  }
  std::string auditar(const std::string& cliente, const std::string& archivo) {
    auto r = servicio->cliente().Post(
        "/auditar", prueba::formulario({{"cliente", cliente}}, {{"file", archivo}}));
    EXPECT_TRUE(r);
    return r ? r->body : "";
  }
  std::string esquema_del_programa;
  // Un archivo SQLite armado con la CLI, devuelto como bytes.
  std::string base_armada(const std::string& sql) {
    auto ruta = carpeta.ruta / ("armada" + std::to_string(++armadas) + ".db");
    prueba::sqlite(ruta, sql);
    return prueba::leer(ruta);
  }
  std::vector<std::string> sobrantes() {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(carpeta.ruta)) {
      auto n = e.path().filename().string();
      if (n.rfind("armada", 0) != 0 && n != "apoc.db") v.push_back(n);
    }
    return v;
  }
  int armadas = 0;
};

TEST_F(Mantenimiento, RestaurarUnRespaldoBuenoYUnoViejo) {
  auto buena = base_armada(
      "CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT);"
      "CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente TEXT, "
      "fecha_factura TEXT, cuit_emisor TEXT, razon_social_emisor TEXT, imp_neto REAL, imp_iva "
      "REAL, imp_total REAL, fecha_auditoria TEXT);"
      "INSERT INTO comprobantes_historicos (cliente) VALUES ('VIEJO'), ('VIEJO');");
  auto p = restaurar(buena);
  EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos);
  EXPECT_NE(p.find("Se importaron todos los clientes y comprobantes del archivo de respaldo."),
            std::string::npos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT cliente, notificado FROM comprobantes_historicos;"),
            "VIEJO|0\nVIEJO|0\n");
  EXPECT_EQ(prueba::sqlite(db, "SELECT * FROM configuracion;"), "terminos_aceptados|0\n");
  EXPECT_EQ(solo_archivo("PRAGMA journal_mode;"), prueba::motor_pg() ? "" : "delete\n");
  EXPECT_TRUE(sobrantes().empty());
}

// Valores que la copia convierte a la clase que el programa lee (un número guardado como texto, un
// cliente guardado como número, un entero guardado como real) en un respaldo con el esquema del
// programa o sin tipos declarados: entran convertidos, como siempre, y nunca tal como estaban.
TEST_F(Mantenimiento, LosValoresQueLaCopiaConvierteEntranConvertidos) {
  const std::string con_tipos = RESPALDO + "DELETE FROM comprobantes_historicos;";
  const std::string valores =
      "INSERT INTO comprobantes_historicos (id, cliente, imp_neto, imp_total, notificado) VALUES "
      "(1, 42, '12.5', 7, 1.0), (2, 'ACME', 3, '8', '1');";
  // Con la base compartida cada columna tiene su tipo: basta con los valores.
  const auto clase = [](const char* columna) {
    return prueba::motor_pg() ? std::string() : std::string(", typeof(") + columna + ")";
  };
  const std::string consulta = "SELECT id, cliente" + clase("cliente") + ", imp_neto" +
                               clase("imp_neto") + ", imp_total" + clase("imp_total") +
                               ", notificado" + clase("notificado") +
                               " FROM comprobantes_historicos ORDER BY id;";
  const std::string esperado = prueba::motor_pg() ? "1|42|12.5|7.0|1\n2|ACME|3.0|8.0|1\n"
                                                  : "1|42|text|12.5|real|7.0|real|1|integer\n"
                                                    "2|ACME|text|3.0|real|8.0|real|1|integer\n";
  for (const auto& esquema : {con_tipos, HISTORIAL_SIN_TIPOS}) {
    auto p = restaurar(base_armada(esquema + valores));
    EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << esquema << p;
    EXPECT_EQ(prueba::sqlite(db, consulta), esperado) << esquema;
    EXPECT_TRUE(sobrantes().empty());
  }
}

// Un respaldo armado a mano cuyas filas traen un campo de más, escondido detrás de la declaración
// de la tabla (la declaración se reescribió después de guardarlas). La restauración copia valores,
// no filas tal como están escritas: el campo escondido no llega a la base, y una columna que se
// agregue más adelante no aparece con el valor plantado.
TEST_F(Mantenimiento, UnCampoEscondidoEnLasFilasDelRespaldoNoLlegaALaBase) {
  const std::string plantado = RESPALDO +
                               "ALTER TABLE comprobantes_historicos ADD COLUMN oculto TEXT;"
                               "UPDATE comprobantes_historicos SET oculto = 'PLANTADO';"
                               "PRAGMA writable_schema = ON;"
                               "UPDATE sqlite_schema SET sql = replace(sql, ', oculto TEXT', '') "
                               "WHERE name = 'comprobantes_historicos';";
  auto p = restaurar(base_armada(plantado));
  ASSERT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << p;
  EXPECT_EQ(prueba::sqlite(db,
                           "ALTER TABLE comprobantes_historicos ADD COLUMN oculto TEXT;"
                           "SELECT count(*) > 0, count(oculto) FROM comprobantes_historicos;"),
            "1|0\n");
}

// Un archivo SQLite sin ninguna tabla del programa no es un respaldo: antes se restauraba "con
// éxito" y dejaba la base vacía, sin un solo cliente. Ahora se rechaza y los datos quedan.
TEST_F(Mantenimiento, UnaBaseSinNingunaTablaDelProgramaSeRechazaYLosDatosQuedan) {
  const auto antes = todo();
  for (const auto& sql : {"CREATE TABLE otra (x); INSERT INTO otra VALUES (1);",
                          "PRAGMA user_version = 7;", "CREATE TABLE otra (x); DROP TABLE otra;"}) {
    auto p = restaurar(base_armada(sql));
    EXPECT_NE(p.find("❌ ERROR AL RESTAURAR"), std::string::npos) << sql;
    EXPECT_NE(p.find("El archivo no es un respaldo de Brenvia: no tiene ninguna de sus tablas."),
              std::string::npos)
        << p;
    EXPECT_EQ(todo(), antes) << sql;
    EXPECT_EQ(esquema(), esquema_del_programa);
  }
  auto r = servicio->cliente().Get("/");
  EXPECT_EQ(r->body.find("Términos y Condiciones"), std::string::npos);
  EXPECT_NE(r->body.find("ACME"), std::string::npos);
}

TEST_F(Mantenimiento, UnaSubidaMalaNoPierdeNada) {
  const auto antes = todo();
  const auto bytes_antes = estado();
  struct caso {
    std::string contenido;
    std::string mensaje;
  } casos[] = {
      {"", "El archivo de respaldo está vacío: no se cambió nada."},
      {std::string(8192, 'x'),
       "El archivo no es un respaldo de Brenvia: no es una base de datos SQLite. "
       "(file is not a database)"},
      {"SQLite format 3" + std::string(200, '\0'), "(file is not a database)"},
      {con_paginas_al_azar(base_armada(
           "CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
           "INSERT INTO base_apoc SELECT 20000000000 + i, printf('%.40c', 'x') FROM n;")),
       "El archivo de respaldo está dañado: no se cambió nada."},
      // Un padrón que es una vista de 46.000 CUIT inventados.
      {base_armada("CREATE VIEW base_apoc AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT "
                   "i + 1 FROM n WHERE i < 46000) SELECT 20000000000 + i AS cuit, '' AS "
                   "fecha_inclusion FROM n;"),
       "El archivo no es un respaldo de Brenvia: base_apoc no es una tabla."},
      {base_armada("CREATE VIRTUAL TABLE configuracion USING fts5(clave, valor);"),
       "El archivo no es un respaldo de Brenvia: configuracion no es una tabla."},
      {base_armada("CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY, nombre TEXT, "
                   "monto REAL); INSERT INTO comprobantes_historicos VALUES (1, 'X', 2);"),
       "El archivo no es un respaldo de Brenvia: falta la columna cliente."},
      {base_armada("CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY, cliente TEXT, "
                   "fecha_factura TEXT, cuit_emisor TEXT);"),
       "El archivo no es un respaldo de Brenvia: falta la columna razon_social_emisor."},
      {base_armada("CREATE TABLE base_apoc (cuit TEXT, fecha_inclusion TEXT GENERATED ALWAYS AS "
                   "('01/01/2024'));"),
       "El archivo no es un respaldo de Brenvia: la columna fecha_inclusion es calculada."},
      {base_armada("CREATE TABLE configuracion (clave, valor);"
                   "INSERT INTO configuracion VALUES ('terminos_aceptados', x'31');"),
       "El archivo no es un respaldo de Brenvia: la columna valor guarda valores que no son "
       "texto."},
      {base_armada(HISTORIAL_SIN_TIPOS + "INSERT INTO comprobantes_historicos (id, imp_neto) "
                                         "VALUES (1, '12.5'), (2, 'mil');"),
       "El archivo no es un respaldo de Brenvia: la columna imp_neto guarda valores que no son "
       "números."},
      {base_armada(HISTORIAL_SIN_TIPOS + "INSERT INTO comprobantes_historicos (id, notificado) "
                                         "VALUES (1, '1'), (2, 0.5);"),
       "El archivo no es un respaldo de Brenvia: la columna notificado guarda valores que no son "
       "números enteros."},
      {base_armada(HISTORIAL_SIN_TIPOS + "INSERT INTO comprobantes_historicos (id, cliente) "
                                         "VALUES (1, 'A'), (NULL, 'B');"),
       "El archivo no es un respaldo de Brenvia: la columna id guarda valores que no son "
       "números enteros."},
      {base_armada("CREATE TABLE base_apoc (cuit, fecha_inclusion);"
                   "INSERT INTO base_apoc VALUES ('20123456789', 'a'), ('20123456789', 'b');"),
       "El archivo no es un respaldo de Brenvia: repite una clave que debe ser única."},
      // Ids y contadores fuera de los que da el programa: la auditoría siguiente fallaría (el
      // contador agotado) o la pasada de novedades se perdería filas.
      {base_armada(RESPALDO + "INSERT INTO comprobantes_historicos (id, cliente) VALUES "
                              "(9223372036854775807, 'X');"),
       "El archivo no es un respaldo de Brenvia: la tabla comprobantes_historicos tiene el id "
       "9223372036854775807, fuera de los que da el programa (de 1 a 9007199254740991)."},
      {base_armada(RESPALDO + "INSERT INTO comprobantes_historicos (id, cliente) VALUES "
                              "(9007199254740992, 'X');"),
       "tiene el id 9007199254740992, fuera de los que da el programa"},
      {base_armada(RESPALDO +
                   "INSERT INTO comprobantes_historicos (id, cliente) VALUES (-5, 'X');"),
       "El archivo no es un respaldo de Brenvia: la tabla comprobantes_historicos tiene el id -5, "
       "fuera de los que da el programa (de 1 a 9007199254740991)."},
      {base_armada(RESPALDO + "INSERT INTO comprobantes_historicos (id, cliente) VALUES (0, 'X');"),
       "tiene el id 0, fuera de los que da el programa"},
      {base_armada(RESPALDO + "UPDATE sqlite_sequence SET seq = 9223372036854775807;"),
       "El archivo no es un respaldo de Brenvia: el contador de id del historial es "
       "9223372036854775807, fuera de los que da el programa (de 0 a 9007199254740991)."},
      {base_armada(RESPALDO + "UPDATE sqlite_sequence SET seq = -1;"),
       "el contador de id del historial es -1, fuera de los que da el programa"},
      {base_armada(RESPALDO + "UPDATE sqlite_sequence SET seq = 'mucho';"),
       "El archivo no es un respaldo de Brenvia: el contador de id del historial no es un número "
       "entero."},
      // Un índice con una expresión cara: antes la comprobación de integridad la evaluaba para
      // cada fila mientras toda auditoría esperaba. Se rechaza sin leer una sola fila.
      {base_armada(RESPALDO +
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                   "INSERT INTO comprobantes_historicos (cliente) SELECT printf('%.500c', 'x') "
                   "FROM n; CREATE INDEX caro ON comprobantes_historicos (length(replace(replace("
                   "replace(cliente, 'x', cliente), 'x', 'xx'), 'x', 'xx')));"),
       "El archivo no es un respaldo de Brenvia: trae el índice «caro», que el programa no crea."},
      {base_armada(RESPALDO + "CREATE UNIQUE INDEX por_cuit ON base_apoc (cuit) WHERE cuit > '3';"),
       "El archivo no es un respaldo de Brenvia: trae el índice «por_cuit», que el programa no "
       "crea."},
      // Un archivo UTF-16: el motor no lo adjunta, y lo dice en inglés.
      {base_armada("PRAGMA encoding = 'UTF-16le';" + RESPALDO),
       "El archivo no es un respaldo de Brenvia: guarda su texto en UTF-16, y las bases de "
       "Brenvia lo guardan en UTF-8. (attached databases must use the same text encoding as "
       "main database)"},
      {base_armada("PRAGMA encoding = 'UTF-16be'; CREATE TABLE otra (x);"),
       "El archivo no es un respaldo de Brenvia: guarda su texto en UTF-16"},
  };
  for (const auto& k : casos) {
    auto p = restaurar(k.contenido);
    EXPECT_NE(p.find("❌ ERROR AL RESTAURAR"), std::string::npos) << k.mensaje;
    EXPECT_NE(p.find(k.mensaje), std::string::npos) << p;
    EXPECT_NE(p.find("⬅️ Volver</a>"), std::string::npos);
    EXPECT_EQ(estado(), bytes_antes);
    EXPECT_EQ(todo(), antes);
    EXPECT_TRUE(sobrantes().empty());
  }
}

// Respaldos con SQL propio (disparadores, vistas, índices, otras tablas): se rechazan sin que
// nada de su SQL corra, ni dentro de la propia restauración, y la base queda como estaba. Antes se
// traían sus filas y se dejaba el resto; ahora todo lo que el programa no crea se rechaza antes de
// leer una sola fila.
TEST_F(Mantenimiento, UnRespaldoConSqlPropioSeRechazaSinCorrerlo) {
  const auto bytes_antes = estado();
  struct caso {
    std::string extra;
    std::string mensaje;
  } casos[] = {
      {"CREATE TRIGGER borrar AFTER INSERT ON comprobantes_historicos BEGIN DELETE FROM base_apoc; "
       "END;",
       "trae el disparador «borrar», que el programa no crea."},
      // Sin fila de términos, así init_db la inserta: el disparador correría en la restauración.
      {"DELETE FROM configuracion; CREATE TRIGGER sembrar AFTER INSERT ON configuracion BEGIN "
       "INSERT INTO base_apoc VALUES ('20000000001', 'trampa'); UPDATE configuracion SET valor = "
       "'1'; END;",
       "trae el disparador «sembrar», que el programa no crea."},
      {"CREATE TRIGGER pesado AFTER INSERT ON comprobantes_historicos BEGIN SELECT count(*) FROM "
       "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) "
       "SELECT i FROM n); END;",
       "trae el disparador «pesado», que el programa no crea."},
      {"CREATE VIEW vista AS SELECT * FROM base_apoc;",
       "trae la vista «vista», que el programa no crea."},
      {"CREATE INDEX por_cliente ON comprobantes_historicos (cliente);",
       "trae el índice «por_cliente», que el programa no crea."},
      {"CREATE TABLE otra (x); INSERT INTO otra VALUES (1);",
       "trae la tabla «otra», que el programa no crea."},
      {"CREATE TABLE \"Otra & <b>\" (x);", "trae la tabla «Otra &amp; &lt;b&gt;», que el programa"},
  };
  for (const auto& k : casos) {
    auto p = restaurar(base_armada(RESPALDO + k.extra));
    EXPECT_NE(p.find("❌ ERROR AL RESTAURAR"), std::string::npos) << k.extra;
    EXPECT_NE(p.find("El archivo no es un respaldo de Brenvia: " + k.mensaje), std::string::npos)
        << p;
    EXPECT_TRUE(estado() == bytes_antes) << k.extra;
    EXPECT_TRUE(sobrantes().empty());
  }
}

// Un respaldo con lo que el motor mismo agrega (el contador de AUTOINCREMENT, las estadísticas de
// ANALYZE, los índices de las claves) se restaura: entran sus filas y el contador, y la auditoría
// siguiente sigue desde allí.
TEST_F(Mantenimiento, TrasRestaurarLaAuditoriaSigueConElContadorDelRespaldo) {
  struct caso {
    std::string extra;
    std::string terminos;
  } casos[] = {
      {"", "1"},
      {"ANALYZE;", "1"},
      {"DELETE FROM configuracion;", "0"},
  };
  for (const auto& k : casos) {
    auto p = restaurar(base_armada(RESPALDO + k.extra));
    EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << k.extra;
    EXPECT_EQ(esquema(), esquema_del_programa) << k.extra;
    EXPECT_EQ(solo_archivo("PRAGMA integrity_check;"), prueba::motor_pg() ? "" : "ok\n");
    EXPECT_EQ(prueba::sqlite(db,
                             "SELECT * FROM base_apoc; SELECT id, cliente, imp_total, notificado "
                             "FROM comprobantes_historicos ORDER BY id; SELECT valor FROM "
                             "configuracion;") +
                  contador(db),
              "30999999990|02/02/2024\n5|BETA|121.0|1\n9|GAMA|61.1|0\n" + k.terminos + "\n20\n")
        << k.extra;
    // La auditoría siguiente ve el padrón entero, informa la factura nueva y le da el id 21.
    auto a = auditar("beta", FACTURA);
    EXPECT_NE(a.find("30999999990"), std::string::npos) << k.extra;
    EXPECT_EQ(a.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos) << k.extra;
    EXPECT_EQ(prueba::sqlite(db,
                             "SELECT COUNT(*) FROM base_apoc; SELECT id, notificado FROM "
                             "comprobantes_historicos WHERE fecha_factura = '10/03/2024';"),
              "1\n21|1\n")
        << k.extra;
    EXPECT_TRUE(sobrantes().empty());
  }
}

// Otro programa (la CLI sqlite3) con la base abierta: corre `sql`, que toma un bloqueo, y vuelve
// cuando ya lo tiene; lo mantiene `segundos` y deshace. El destructor espera a que termine.
class otro_programa {
 public:
  otro_programa(const std::filesystem::path& db, const std::string& sql, int segundos) : cli(db) {
    cli.correr(sql);
    soltar = std::thread([this, segundos] {
      std::this_thread::sleep_for(std::chrono::seconds(segundos));
      cli.correr("ROLLBACK;");
    });
  }
  ~otro_programa() { soltar.join(); }

 private:
  prueba::sqlite_abierto cli;
  std::thread soltar;
};

TEST_F(Mantenimiento, ConOtroProgramaEnLaBaseFallaLimpioOEspera) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  const auto respaldo = base_armada(RESPALDO);
  struct caso {
    std::string sql;
    int segundos;
    bool restaura;
  } casos[] = {
      {"BEGIN EXCLUSIVE; UPDATE base_apoc SET fecha_inclusion = 'otra';", 8, false},
      {"BEGIN; SELECT COUNT(*) FROM base_apoc;", 8, false},
      // Un bloqueo más corto que la espera de 5 s: la restauración espera y sigue.
      {"BEGIN EXCLUSIVE; UPDATE base_apoc SET fecha_inclusion = 'otra';", 1, true},
  };
  const auto bytes_antes = prueba::leer(db);
  for (const auto& k : casos) {
    prueba::escribir(db, bytes_antes);
    std::string p;
    {
      otro_programa otro(db, k.sql, k.segundos);
      p = restaurar(respaldo);
    }
    EXPECT_EQ(prueba::sqlite(db, "PRAGMA integrity_check;"), "ok\n") << k.sql;
    EXPECT_TRUE(sobrantes().empty());
    if (k.restaura) {
      EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << p;
      EXPECT_EQ(prueba::sqlite(db, "SELECT * FROM base_apoc;"), "30999999990|02/02/2024\n");
      continue;
    }
    EXPECT_NE(p.find("❌ ERROR AL RESTAURAR"), std::string::npos) << k.sql;
    EXPECT_NE(p.find("La base está ocupada por otro programa; vuelva a intentar."),
              std::string::npos)
        << p;
    EXPECT_TRUE(prueba::leer(db) == bytes_antes) << k.sql;
  }
}

TEST_F(Mantenimiento, RestaurarDesdeUnArchivoEnDiscoNoLoTocaAunqueSuNombreSeaRaro) {
  const auto ruta = carpeta.ruta / prueba::nombre_con_signos("armada respaldo #1 ?%25.db");
  prueba::sqlite(ruta, RESPALDO);
  const auto bytes = prueba::leer(ruta);
  restaurar_base(ruta);
  EXPECT_EQ(prueba::leer(ruta), bytes);
  EXPECT_EQ(prueba::sqlite(db, "SELECT id FROM comprobantes_historicos;"), "5\n9\n");
  try {
    restaurar_base(carpeta.ruta / "no-existe.db");
    ADD_FAILURE() << "debió fallar";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("No se pudo leer el archivo de respaldo: ", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(sobrantes().empty());
}

TEST_F(Mantenimiento, AlArrancarSeBorranLosTemporalesDeUnaRestauracionCortada) {
  const auto subida = destino_de_subida().filename().string();
  // El diario de la propia base no se toca: puede ser el que deshace un cambio cortado.
  const std::vector<std::string> nombres = {subida + "-3",
                                            subida + "-3-journal",
                                            "apoc.db.restaurando",
                                            "apoc.db.restaurando-journal",
                                            "otra.db",
                                            "apoc.db-journal",
                                            "apoc.db.descarga-0123456789abcdef"};
  for (const auto& nombre : nombres) prueba::escribir(carpeta.ruta / nombre, "x");
  const auto bytes = prueba::leer(db);
  descartar_restauracion_interrumpida();
  auto quedan = sobrantes();
  std::sort(quedan.begin(), quedan.end());
  EXPECT_EQ(quedan, (std::vector<std::string>{"apoc.db-journal", "otra.db"}));
  EXPECT_EQ(prueba::leer(db), bytes);
  std::filesystem::remove(carpeta.ruta / "apoc.db-journal");
}

TEST_F(Mantenimiento, UnRespaldoEnModoWalQuedaConDiarioClasico) {
  auto ruta = carpeta.ruta / "armada_wal.db";
  prueba::sqlite(ruta,
                 "PRAGMA journal_mode=WAL; CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, "
                 "fecha_inclusion TEXT); INSERT INTO base_apoc VALUES ('27111111110','x');");
  auto bytes = prueba::leer(ruta);
  ASSERT_EQ(bytes[18], 2);  // versión de escritura 2: WAL
  restaurar(bytes);
  EXPECT_EQ(prueba::sqlite(db, "SELECT cuit FROM base_apoc;"), "27111111110\n");
  EXPECT_EQ(solo_archivo("PRAGMA journal_mode;"), prueba::motor_pg() ? "" : "delete\n");
  EXPECT_TRUE(sobrantes().empty());
}

TEST_F(Mantenimiento, RestaurarMientrasOtrosConsultanNoMuestraNadaAMedias) {
  auto otra = base_armada(
      "CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT);"
      "INSERT INTO base_apoc VALUES ('30999999990','x'), ('27111111110','y');");
  std::atomic<bool> seguir{true};
  std::atomic<int> fallas{0}, respuestas{0};
  std::vector<std::thread> consultas;
  for (int i = 0; i < 4; ++i)
    consultas.emplace_back([&] {
      auto cli = servicio->cliente();
      while (seguir) {
        auto e = cli.Get("/estado-arca");
        auto c = cli.Get("/consultar-cuit-individual?cuit=30999999990");
        if (!e || e->status != 200 || !c || c->status != 200) ++fallas;
        if (e && e->body.find("\"total_apoc\":1,") == std::string::npos &&
            e->body.find("\"total_apoc\":2,") == std::string::npos)
          ++fallas;
        ++respuestas;
      }
    });
  for (int i = 0; i < 10; ++i) {
    restaurar(i % 2 ? prueba::leer(carpeta.ruta / "armada1.db") : otra);
  }
  seguir = false;
  for (auto& t : consultas) t.join();
  EXPECT_EQ(fallas, 0);
  EXPECT_GT(respuestas, 0);
}

// En Windows no hay permisos POSIX que copiar; las dos fechas, sí (se leen con GetFileTime).
TEST_F(Mantenimiento, CopiaExactaConFechasYPermisos) {
  SALTAR_CON_BASE_COMPARTIDA("la copia byte a byte del archivo, con sus fechas y permisos");
#ifdef _WIN32
  std::error_code ec;
  brenvia::plataforma::poner_fechas(db, {1600000000'000000000, 1600000123'000000000}, ec);
  ASSERT_FALSE(ec) << ec.message();
#else
  chmod(db.c_str(), 0640);
  timespec viejas[2] = {{1600000000, 0}, {1600000123, 0}};
  utimensat(AT_FDCWD, db.c_str(), viejas, 0);
#endif
  auto destino = carpeta.ruta / "copia.db";
  prueba::escribir(destino, "lo que había");
  copiar_base(destino);
#ifdef _WIN32
  // Las fechas antes de leer los archivos: leerlos puede mover la de acceso.
  const auto a = brenvia::plataforma::leer_fechas(db, ec);
  const auto b = brenvia::plataforma::leer_fechas(destino, ec);
  EXPECT_EQ(b.modificacion_ns, 1600000123'000000000);
  EXPECT_EQ(b.acceso_ns, a.acceso_ns);
  EXPECT_EQ(prueba::leer(destino), prueba::leer(db));
#else
  // Las fechas antes de leer los archivos, como en Windows: leer la base después de la copia le
  // mueve la fecha de acceso, y si cae en el segundo siguiente ya no es la que se copió.
  struct stat a {
  }, b{};
  stat(db.c_str(), &a);
  stat(destino.c_str(), &b);
  EXPECT_EQ(b.st_mtim.tv_sec, 1600000123);
  EXPECT_EQ(b.st_atim.tv_sec, a.st_atim.tv_sec);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_EQ(prueba::leer(destino), prueba::leer(db));
#endif
  std::filesystem::remove(destino);

  const auto antes = prueba::leer(db);
  EXPECT_THROW(copiar_base(db), std::runtime_error);
  EXPECT_EQ(prueba::leer(db), antes);
  EXPECT_THROW(copiar_base(carpeta.ruta / "no-existe" / "x.db"), std::runtime_error);
  EXPECT_TRUE(sobrantes().empty());
}

// El backup lee la base por tramos y deja confirmar a otros escritores entre uno y otro (con la
// base compartida, una tabla después de la otra): aunque otro programa confirme sin parar mientras
// tanto, cada copia es la base de un solo momento. Cada lote del otro escritor son 500
// comprobantes y la cuenta de lotes en la configuración (que se lee después), en una transacción.
TEST_F(Mantenimiento, UnBackupConOtroEscritorEsLaBaseDeUnSoloMomento) {
  const std::string LOTE = comprobantes_al_azar(500, "LOTE", 3000) +
                           "INSERT INTO configuracion (clave, valor) VALUES ('lotes', '1') ON "
                           "CONFLICT (clave) DO UPDATE SET valor = CAST(configuracion.valor AS "
                           "INTEGER) + 1;";
  std::string inicial;
  for (int i = 0; i < 12; ++i) inicial += LOTE;  // unos 36 MB: varios tramos
  prueba::sqlite(db, "BEGIN;" + inicial + "COMMIT;");
  std::atomic<bool> seguir{true};
  std::thread escritor([&] {
    while (seguir)
      prueba::sqlite(db,
                     (prueba::motor_pg() ? "" : ".timeout 5000\n") + ("BEGIN;" + LOTE) + "COMMIT;");
  });
  std::vector<std::string> cuentas;
  for (int i = 0; i < 4; ++i) {
    auto destino = carpeta.ruta / ("copia" + std::to_string(i) + ".db");
    copiar_base(destino);
    cuentas.push_back(prueba::sqlite(destino,
                                     "PRAGMA integrity_check; SELECT (SELECT COUNT(*) FROM "
                                     "comprobantes_historicos WHERE cliente = 'LOTE') - 500 * "
                                     "(SELECT valor FROM configuracion WHERE clave = 'lotes');"));
    std::filesystem::remove(destino);
  }
  seguir = false;
  escritor.join();
  for (const auto& c : cuentas) EXPECT_EQ(c, "ok\n0\n");
}

// Sin ventana no hay diálogo donde elegir: el backup dice que se descarga, y la descarga entrega
// la base entera como adjunto con el nombre del backup y su largo, sin dejar nada junto a la base.
// La base pasa de varios tramos de envío.
TEST_F(Mantenimiento, SinVentanaElBackupSeDescarga) {
  prueba::sqlite(db, comprobantes_al_azar(3000, "GRANDE", 1000));
  auto r = servicio->cliente().Get("/ejecutar-backup");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"status":"descargar","url":"/descargar-backup"})");
  auto d = servicio->cliente().Get("/descargar-backup");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, 200);
  EXPECT_EQ(d->get_header_value("Content-Type"), "application/vnd.sqlite3");
  EXPECT_EQ(d->get_header_value("Content-Length"), std::to_string(d->body.size()));
  const std::regex adjunto(
      R"re(attachment; filename="(Backup_Brenvia_\d{8}_\d{4}\.db)"; filename\*=UTF-8''\1)re");
  EXPECT_TRUE(std::regex_match(d->get_header_value("Content-Disposition"), adjunto))
      << d->get_header_value("Content-Disposition");
  EXPECT_GT(d->body.size(), std::size_t{3} << 20);
  if (!prueba::motor_pg()) EXPECT_TRUE(d->body == prueba::leer(db));
  const auto descargada = carpeta.ruta / "armada-descargada.db";
  prueba::escribir(descargada, d->body);
  EXPECT_EQ(contenido(descargada), contenido(db));
  EXPECT_TRUE(sobrantes().empty());
}

// Los ids que da el programa, hasta el borde, entran; y el contador sigue desde el del respaldo.
TEST_F(Mantenimiento, LosIdsDelProgramaEntranHastaElBorde) {
  auto p = restaurar(base_armada(RESPALDO +
                                 "INSERT INTO comprobantes_historicos (id, cliente) VALUES (1, "
                                 "'BORDE'), (9007199254740991, 'BORDE');"
                                 "UPDATE sqlite_sequence SET seq = 9007199254740991;"));
  EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << p;
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT id FROM comprobantes_historicos WHERE cliente = 'BORDE' ORDER "
                           "BY id;") +
                contador(db),
            "1\n9007199254740991\n9007199254740991\n");
}

// La fecha de la última carga del padrón que trae un respaldo: una posterior a la hora de la
// restauración no ocurrió (callaría para siempre el aviso de lista vieja) y queda desconocida.
TEST_F(Mantenimiento, UnaFechaDeCargaFuturaSeDescarta) {
  struct caso {
    std::string valor;
    std::string actualizada;
  } casos[] = {
      {"2099-01-01 00:00", ""},
      {"9999-12-31 23:59", ""},
      {plataforma_sello_en(24 * 3600), ""},
      {"2024-05-06 07:08", "2024-05-06 07:08"},
  };
  for (const auto& k : casos) {
    auto p = restaurar(base_armada(
        RESPALDO + "INSERT INTO configuracion VALUES ('ultima_carga_apoc', '" + k.valor + "');"));
    EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << p;
    auto r = servicio->cliente().Get("/estado-arca");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("\"actualizada\":\"" + k.actualizada + "\""), std::string::npos)
        << k.valor << ": " << r->body;
  }
}

// Nombres de cliente que el programa nunca guardaría: se guardan como los guarda una auditoría, la
// página dice cuántos cambió, y cada cliente que el panel de novedades lista lo informa su
// revisión y se puede eliminar. Dos nombres que quedan iguales con la misma factura conservan las
// dos filas.
TEST_F(Mantenimiento, LosNombresDeClienteQuedanComoLosGuardaLaAuditoria) {
  auto p = restaurar(base_armada(
      RESPALDO +
      "INSERT INTO comprobantes_historicos (id, cliente, fecha_factura, cuit_emisor, imp_total, "
      "notificado) VALUES "
      "(30, 'josé', '01/03/2024', '30999999990', 1, 0),"
      "(31, ' acme ', '02/03/2024', '30999999990', 2, 0),"
      "(32, 'ACME', '02/03/2024', '30999999990', 3, 0),"
      "(33, 'Straße', '03/03/2024', '30999999990', 4, 0),"
      "(34, NULL, '04/03/2024', '30999999990', 5, 0),"
      "(35, 'BETA', '05/03/2024', '30999999990', 6, 0);"));
  EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << p;
  EXPECT_NE(p.find("Se guardaron como los guarda una auditoría (en mayúsculas y sin espacios "
                   "alrededor) 4 nombres de cliente, en 4 comprobantes. 1 de ellos quedaron con el "
                   "mismo cliente, emisor y fecha que otro: se conservaron todos."),
            std::string::npos)
      << p;
  EXPECT_EQ(prueba::sqlite(db, "SELECT id, cliente FROM comprobantes_historicos ORDER BY id;"),
            "5|BETA\n9|GAMA\n30|JOSÉ\n31|ACME\n32|ACME\n33|STRASSE\n34|\n35|BETA\n");
  brenvia::auditoria::pedir_revision_novedades();
  std::string panel;
  for (int i = 0; i < 200; ++i) {
    auto e = brenvia::auditoria::leer_novedades();
    if (!e.revisando) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& n : brenvia::auditoria::leer_novedades().clientes) panel += n.cliente + "\n";
  EXPECT_EQ(panel, "\nACME\nBETA\nJOSÉ\nSTRASSE\n");
  // Cada uno, revisado desde el panel (su auditoría sin archivo nuevo), informa lo que el panel
  // lista; después se elimina con el nombre que muestra el tablero.
  for (const std::string cliente : {"JOSÉ", "ACME", "STRASSE", "BETA", ""}) {
    auto a = auditar(cliente, "");
    EXPECT_EQ(a.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos) << cliente << a;
    EXPECT_NE(a.find("30999999990"), std::string::npos) << cliente;
    servicio->cliente().Post(
        "/eliminar-cliente",
        httplib::Params{{"cliente_eliminar", cliente.empty() ? " " : cliente}});
  }
  EXPECT_EQ(prueba::sqlite(db, "SELECT id, cliente FROM comprobantes_historicos ORDER BY id;"),
            "9|GAMA\n");
}

// Un respaldo con un valor que el programa pudo guardar (un nombre de emisor de 2 MiB, como lo
// guardaba la auditoría) se restaura entero: antes se rechazaba por "demasiado grande".
TEST_F(Mantenimiento, UnRespaldoConUnValorGrandeDelProgramaSeRestaura) {
  prueba::sqlite(
      db, std::string("INSERT INTO comprobantes_historicos (cliente, cuit_emisor, "
                      "razon_social_emisor) VALUES ('GRANDE', '30999999990', ") +
              (prueba::motor_pg() ? "repeat('x', 2097152)" : "printf('%.*c', 2097152, 'x')") +
              ");");
  const auto copia = carpeta.ruta / "armada-copia.db";
  copiar_base(copia);
  const auto antes = todo();
  prueba::sqlite(db, "DELETE FROM comprobantes_historicos;");
  auto p = restaurar(prueba::leer(copia));
  EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << p;
  EXPECT_EQ(todo(), antes);
}

// Toda la comprobación de un respaldo tiene un tope de tiempo: uno que lo pasa se rechaza con su
// mensaje y la base queda. Aquí el tope se achica a nada, así cualquier respaldo lo pasa.
TEST_F(Mantenimiento, UnaComprobacionQuePasaSuTopeSeRechaza) {
  const auto bytes_antes = estado();
  fijar_tope_comprobacion(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  auto p = restaurar(base_armada(
      RESPALDO +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO comprobantes_historicos (cliente, cuit_emisor) SELECT 'MUCHOS', i FROM n;"));
  fijar_tope_comprobacion(std::chrono::milliseconds(30'000), std::chrono::milliseconds(250));
  EXPECT_NE(p.find("❌ ERROR AL RESTAURAR"), std::string::npos);
  EXPECT_NE(p.find("La comprobación del archivo de respaldo tardó más de lo que tarda la de un "
                   "respaldo de Brenvia de ese tamaño: no se cambió nada."),
            std::string::npos)
      << p;
  EXPECT_TRUE(estado() == bytes_antes);
  EXPECT_TRUE(sobrantes().empty());
}

#ifndef _WIN32
// Un enlace plantado donde antes iba el temporal del backup (el destino más ".brenvia-tmp") ya no
// lo toca: el temporal tiene un nombre al azar y se crea en exclusiva. Ni lo apuntado por el
// enlace ni sus permisos cambian.
TEST_F(Mantenimiento, ElBackupNoSigueUnEnlacePlantado) {
  const auto victima = carpeta.ruta / "armada-victima.txt";
  prueba::escribir(victima, "no tocar");
  chmod(victima.c_str(), 0640);
  const auto destino = carpeta.ruta / "Backup.db";
  std::filesystem::create_symlink(victima, carpeta.ruta / "Backup.db.brenvia-tmp");
  copiar_base(destino);
  EXPECT_EQ(prueba::leer(victima), "no tocar");
  struct stat datos {};
  stat(victima.c_str(), &datos);
  EXPECT_EQ(datos.st_mode & 07777, 0640u);
  EXPECT_EQ(contenido(destino), contenido(db));
  if (!prueba::motor_pg()) EXPECT_EQ(prueba::leer(destino), prueba::leer(db));
  std::filesystem::remove(carpeta.ruta / "Backup.db.brenvia-tmp");
  std::filesystem::remove(destino);
  EXPECT_TRUE(sobrantes().empty());
}
#endif

// El temporal del backup nunca sobrevive al programa: una falla lo borra en el acto (y su nota en
// la carpeta de datos), y tras un corte la nota que dejó hace que el arranque siguiente lo borre.
TEST_F(Mantenimiento, ElTemporalDelBackupNoSobrevive) {
  // El destino es una carpeta: la copia se hace y el reemplazo final falla.
  const auto carpeta_destino = carpeta.ruta / "armada-carpeta";
  std::filesystem::create_directory(carpeta_destino);
  EXPECT_THROW(copiar_base(carpeta_destino), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(carpeta_destino));
  EXPECT_TRUE(sobrantes().empty());

  // Lo que deja un backup cortado: su temporal y la nota con su ruta. Una nota con otra ruta (un
  // archivo que no es un temporal de backup) no borra ese archivo.
  const auto temporal = carpeta.ruta / "Backup.db.brenvia-tmp-0123456789abcdef";
  const auto ajeno = carpeta.ruta / "armada-ajeno.db";
  prueba::escribir(temporal, "copia a medias");
  prueba::escribir(ajeno, "no tocar");
  prueba::escribir(carpeta.ruta / "apoc.db.backup-1", prueba::utf8(temporal));
  prueba::escribir(carpeta.ruta / "apoc.db.backup-2", prueba::utf8(ajeno));
  prueba::escribir(carpeta.ruta / "apoc.db.backup-3", prueba::utf8(carpeta.ruta / "no-existe"));
  descartar_restauracion_interrumpida();
  EXPECT_TRUE(sobrantes().empty());
  EXPECT_EQ(prueba::leer(ajeno), "no tocar");
}

TEST(NombreBackup, FechaYHora) {
  std::tm t{};
  t.tm_year = 2024 - 1900, t.tm_mon = 2, t.tm_mday = 2, t.tm_hour = 9, t.tm_min = 5;
  EXPECT_EQ(nombre_sugerido_backup(t), "Backup_Brenvia_20240302_0905.db");
  t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59;
  EXPECT_EQ(nombre_sugerido_backup(t), "Backup_Brenvia_20241231_2359.db");
}

TEST_F(Mantenimiento, EliminarCliente) {
  const std::string todos = "ACME\nacme\n\njosé\n";
  struct caso {
    std::string valor;
    std::string quedan;
  } casos[] = {
      {" acme ", "\njosé\n"},
      {"JOSé", todos},
      {"\xc2\xa0 \t", "ACME\nacme\njosé\n"},
      {"", todos},
  };
  for (const auto& k : casos) {
    prueba::sqlite(db,
                   "DELETE FROM comprobantes_historicos; INSERT INTO comprobantes_historicos "
                   "(cliente, notificado) VALUES ('ACME',0), ('acme',1), ('',0), ('josé',0);");
    auto r = servicio->cliente().Post("/eliminar-cliente",
                                      httplib::Params{{"cliente_eliminar", k.valor}});
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("window.location.href=\"/\""), std::string::npos);
    EXPECT_EQ(prueba::sqlite(db, "SELECT cliente FROM comprobantes_historicos ORDER BY id;"),
              k.quedan)
        << k.valor;
  }
}

// Una base que el motor no puede leer (la cabecera o páginas del historial dañadas): el programa
// arranca igual, la página de inicio da la ruta, el motivo y el formulario de restauración en vez
// del error interno, nada escribe en el archivo dañado, y una restauración lo deja al lado con
// ".dañada" y vuelve al tablero.
TEST_F(Mantenimiento, UnaBaseDanadaNoSeTocaYSeRecuperaRestaurando) {
  SALTAR_CON_BASE_COMPARTIDA("un archivo dañado a mano");
  struct caso {
    const char* que;
    std::string motivo;
    std::function<void(std::string&)> danar;
  } casos[] = {
      {"páginas del historial", "La base de datos está dañada.",
       [this](std::string& bytes) {
         const auto raiz = std::stoul(prueba::sqlite(
             db, "SELECT rootpage FROM sqlite_master WHERE name = 'comprobantes_historicos';"));
         std::fill_n(bytes.begin() + (raiz - 1) * 4096, 4096, '\xff');
       }},
      {"cabecera", "El archivo no es una base de datos.",
       [](std::string& bytes) { std::fill_n(bytes.begin(), 100, 'X'); }},
  };
  const auto danada = prueba::ruta_utf8(prueba::utf8(db) + ".dañada");
  auto cli = servicio->cliente();
  for (const auto& k : casos) {
    prueba::sqlite(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO comprobantes_historicos (cliente, cuit_emisor, razon_social_emisor) "
        "SELECT 'CLIENTE ' || (i % 40), '20123456789', hex(randomblob(40)) FROM n;");
    auto bytes = prueba::leer(db);
    k.danar(bytes);
    prueba::escribir(db, bytes);
    // Lo que hace el arranque con la base: no falla por el daño.
    EXPECT_NO_THROW(brenvia::almacen::preparar_base()) << k.que;

    auto inicio = cli.Get("/");
    ASSERT_TRUE(inicio) << k.que;
    EXPECT_EQ(inicio->status, 200) << k.que;
    const auto& p = inicio->body;
    EXPECT_NE(p.find("❌ NO SE PUEDE LEER LA BASE DE DATOS"), std::string::npos) << k.que << p;
    EXPECT_NE(p.find(prueba::utf8(db)), std::string::npos) << k.que;
    EXPECT_NE(p.find(k.motivo), std::string::npos) << k.que << p;
    EXPECT_NE(p.find("<form action=\"/restaurar-backup\""), std::string::npos) << k.que;
    EXPECT_NE(p.find("name=\"file_backup\""), std::string::npos) << k.que;
    EXPECT_EQ(p.find("ERROR INTERNO"), std::string::npos) << k.que;

    // Nada de lo que el usuario intenta escribe en el archivo dañado.
    auditar("ACME", FACTURA);
    cli.Post("/eliminar-cliente", httplib::Params{{"cliente_eliminar", "CLIENTE 1"}});
    cli.Post("/cargar-base-manual",
             prueba::formulario({}, {{"file_apoc", "30999999990;03/01/2024\n"}}));
    cli.Post("/aceptar-terminos", "", "text/plain");
    EXPECT_TRUE(prueba::leer(db) == bytes) << k.que;

    const auto hecha = restaurar(base_armada(RESPALDO));
    EXPECT_NE(hecha.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << k.que << hecha;
    EXPECT_TRUE(prueba::leer(danada) == bytes) << k.que;
    EXPECT_EQ(prueba::sqlite(db, "PRAGMA integrity_check;"), "ok\n") << k.que;
    EXPECT_EQ(prueba::sqlite(db, "SELECT cliente FROM comprobantes_historicos ORDER BY id;"),
              "BETA\nGAMA\n")
        << k.que;
    auto tablero = cli.Get("/");
    ASSERT_TRUE(tablero);
    EXPECT_NE(tablero->body.find("<title>Brenvia</title>"), std::string::npos) << k.que;
    EXPECT_NE(tablero->body.find("<option value=\"GAMA\">"), std::string::npos) << k.que;
  }
  std::filesystem::remove(danada);
}
