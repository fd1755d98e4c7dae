// Respaldo, restauración y eliminación de clientes, por HTTP real; el antes y el después de cada
// caso se lee con la CLI sqlite3.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "almacen/base_datos.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "mantenimiento/mantenimiento.h"

using namespace brenvia::mantenimiento;

class Mantenimiento : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    prueba::sqlite(db, "UPDATE configuracion SET valor='1';"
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
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos; SELECT valor FROM "
                               "configuracion; SELECT x FROM otra;"),
            "0\n0\n1\n");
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
      {std::string(8192, 'x'), "file is not a database"},
      {"SQLite format 3" + std::string(200, '\0'), "file is not a database"},
  };
  for (const auto& k : casos) {
    auto p = restaurar(k.contenido);
    EXPECT_NE(p.find("❌ ERROR AL RESTAURAR"), std::string::npos);
    EXPECT_NE(p.find(k.mensaje), std::string::npos) << p;
    EXPECT_NE(p.find("⬅️ Volver</a>"), std::string::npos);
    EXPECT_EQ(prueba::leer(db), bytes_antes);
    EXPECT_EQ(todo(), antes);
    EXPECT_TRUE(sobrantes().empty());
  }
}

TEST_F(Mantenimiento, UnRespaldoEnModoWalQuedaConDiarioClasico) {
  auto ruta = carpeta.ruta / "armada_wal.db";
  prueba::sqlite(ruta, "PRAGMA journal_mode=WAL; CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, "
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

TEST_F(Mantenimiento, CopiaExactaConFechasYPermisos) {
  chmod(db.c_str(), 0640);
  timespec viejas[2] = {{1600000000, 0}, {1600000123, 0}};
  utimensat(AT_FDCWD, db.c_str(), viejas, 0);
  auto destino = carpeta.ruta / "copia.db";
  prueba::escribir(destino, "lo que había");
  copiar_base(destino);
  EXPECT_EQ(prueba::leer(destino), prueba::leer(db));
  struct stat a {}, b {};
  stat(db.c_str(), &a);
  stat(destino.c_str(), &b);
  EXPECT_EQ(b.st_mtim.tv_sec, 1600000123);
  EXPECT_EQ(b.st_atim.tv_sec, a.st_atim.tv_sec);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  std::filesystem::remove(destino);

  const auto antes = prueba::leer(db);
  EXPECT_THROW(copiar_base(db), std::runtime_error);
  EXPECT_EQ(prueba::leer(db), antes);
  EXPECT_THROW(copiar_base(carpeta.ruta / "no-existe" / "x.db"), std::runtime_error);
  EXPECT_TRUE(sobrantes().empty());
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
    prueba::sqlite(db, "DELETE FROM comprobantes_historicos; INSERT INTO comprobantes_historicos "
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
