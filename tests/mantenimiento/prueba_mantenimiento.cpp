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
#include <random>
#include <thread>

#include "almacen/base_datos.h"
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
  std::string todo() { return prueba::sqlite(db, ".dump"); }
  // Todo lo que declara el archivo vivo: debe ser siempre lo que declara init_db.
  std::string esquema() {
    return prueba::sqlite(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name;");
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
  EXPECT_EQ(prueba::sqlite(db, "SELECT * FROM configuracion; PRAGMA journal_mode;"),
            "terminos_aceptados|0\ndelete\n");
  EXPECT_TRUE(sobrantes().empty());
}

TEST_F(Mantenimiento, RestaurarUnaBaseSinTablasVuelveATerminos) {
  restaurar(base_armada("CREATE TABLE otra (x); INSERT INTO otra VALUES (1);"));
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT COUNT(*) FROM comprobantes_historicos; SELECT valor FROM "
                           "configuracion;"),
            "0\n0\n");
  // De un archivo ajeno no se trae nada que no sea del programa.
  EXPECT_EQ(esquema(), esquema_del_programa);
  auto r = servicio->cliente().Get("/");
  EXPECT_NE(r->body.find("Términos y Condiciones"), std::string::npos);
}

TEST_F(Mantenimiento, UnaSubidaMalaNoPierdeNada) {
  const auto antes = todo();
  const auto bytes_antes = prueba::leer(db);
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
      {base_armada("CREATE TABLE base_apoc (cuit, fecha_inclusion);"
                   "INSERT INTO base_apoc VALUES ('20123456789', printf('%.*c', 2000000, 'x'));"),
       "El archivo no es un respaldo de Brenvia: guarda un valor demasiado grande."},
  };
  for (const auto& k : casos) {
    auto p = restaurar(k.contenido);
    EXPECT_NE(p.find("❌ ERROR AL RESTAURAR"), std::string::npos) << k.mensaje;
    EXPECT_NE(p.find(k.mensaje), std::string::npos) << p;
    EXPECT_NE(p.find("⬅️ Volver</a>"), std::string::npos);
    EXPECT_EQ(prueba::leer(db), bytes_antes);
    EXPECT_EQ(todo(), antes);
    EXPECT_TRUE(sobrantes().empty());
  }
}

// Respaldos con SQL propio: se restauran sus filas, y nada de su SQL entra en la base ni corre
// después (ni dentro de la propia restauración).
TEST_F(Mantenimiento, DeUnRespaldoConSqlPropioSoloEntranLasFilas) {
  struct caso {
    std::string extra;
    std::string terminos;
  } casos[] = {
      {"CREATE TRIGGER borrar AFTER INSERT ON comprobantes_historicos BEGIN DELETE FROM base_apoc; "
       "END;",
       "1"},
      {"CREATE TRIGGER marcar AFTER INSERT ON comprobantes_historicos BEGIN UPDATE "
       "comprobantes_historicos SET notificado = 1 WHERE id = new.id; END;",
       "1"},
      // Sin fila de términos, así init_db la inserta: el disparador correría en la restauración.
      {"DELETE FROM configuracion; CREATE TRIGGER sembrar AFTER INSERT ON configuracion BEGIN "
       "INSERT INTO base_apoc VALUES ('20000000001', 'trampa'); UPDATE configuracion SET valor = "
       "'1'; END;",
       "0"},
      {"CREATE TRIGGER pesado AFTER INSERT ON comprobantes_historicos BEGIN SELECT count(*) FROM "
       "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) "
       "SELECT i FROM n); END;",
       "1"},
      {"CREATE VIEW vista AS SELECT * FROM base_apoc; CREATE INDEX por_cliente ON "
       "comprobantes_historicos (cliente); CREATE TABLE otra (x); INSERT INTO otra VALUES (1);",
       "1"},
  };
  for (const auto& k : casos) {
    auto p = restaurar(base_armada(RESPALDO + k.extra));
    EXPECT_NE(p.find("¡BACKUP RESTAURADO CON ÉXITO!"), std::string::npos) << k.extra;
    EXPECT_EQ(esquema(), esquema_del_programa) << k.extra;
    EXPECT_EQ(prueba::sqlite(db,
                             "PRAGMA integrity_check; SELECT * FROM base_apoc;"
                             "SELECT id, cliente, imp_total, notificado FROM "
                             "comprobantes_historicos; SELECT seq FROM sqlite_sequence;"
                             "SELECT valor FROM configuracion;"),
              "ok\n30999999990|02/02/2024\n5|BETA|121.0|1\n9|GAMA|61.1|0\n20\n" + k.terminos + "\n")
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
  const std::vector<std::string> nombres = {
      subida + "-3", subida + "-3-journal", "apoc.db.restaurando", "apoc.db.restaurando-journal",
      "otra.db",     "apoc.db-journal"};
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
  EXPECT_EQ(prueba::sqlite(db, "PRAGMA journal_mode; SELECT cuit FROM base_apoc;"),
            "delete\n27111111110\n");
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
  EXPECT_EQ(prueba::leer(destino), prueba::leer(db));
  struct stat a {
  }, b{};
  stat(db.c_str(), &a);
  stat(destino.c_str(), &b);
  EXPECT_EQ(b.st_mtim.tv_sec, 1600000123);
  EXPECT_EQ(b.st_atim.tv_sec, a.st_atim.tv_sec);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
#endif
  std::filesystem::remove(destino);

  const auto antes = prueba::leer(db);
  EXPECT_THROW(copiar_base(db), std::runtime_error);
  EXPECT_EQ(prueba::leer(db), antes);
  EXPECT_THROW(copiar_base(carpeta.ruta / "no-existe" / "x.db"), std::runtime_error);
  EXPECT_TRUE(sobrantes().empty());
}

// El backup lee la base por tramos y deja confirmar a otros escritores entre uno y otro: aunque
// otro programa confirme sin parar mientras tanto, cada copia es la base de un solo momento.
TEST_F(Mantenimiento, UnBackupConOtroEscritorEsLaBaseDeUnSoloMomento) {
  const std::string LOTE =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO comprobantes_historicos (cliente, razon_social_emisor) "
      "SELECT 'LOTE', hex(randomblob(1500)) FROM n;";
  std::string inicial;
  for (int i = 0; i < 12; ++i) inicial += LOTE;  // unos 36 MB: varios tramos
  prueba::sqlite(db, "BEGIN;" + inicial + "COMMIT;");
  std::atomic<bool> seguir{true};
  std::thread escritor([&] {
    while (seguir) prueba::sqlite(db, ".timeout 5000\nBEGIN;" + LOTE + "COMMIT;");
  });
  std::vector<std::string> cuentas;
  for (int i = 0; i < 4; ++i) {
    auto destino = carpeta.ruta / ("copia" + std::to_string(i) + ".db");
    copiar_base(destino);
    cuentas.push_back(prueba::sqlite(destino,
                                     "PRAGMA integrity_check; SELECT COUNT(*) % 500 FROM "
                                     "comprobantes_historicos WHERE cliente = 'LOTE';"));
    std::filesystem::remove(destino);
  }
  seguir = false;
  escritor.join();
  for (const auto& c : cuentas) EXPECT_EQ(c, "ok\n0\n");
}

TEST_F(Mantenimiento, SinVentanaElBackupSeCancela) {
  auto r = servicio->cliente().Get("/ejecutar-backup");
  EXPECT_EQ(r->body, "{\"status\":\"cancel\"}");
  EXPECT_TRUE(sobrantes().empty());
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
