// El almacén visto desde afuera: el archivo que deja init_db, la migración, el ajuste de términos
// y las reglas de conexión (modo defensivo, transacción implícita, descarte al cerrar, espera de
// 5 s, la lectura que no espera y da lo último visto).
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "almacen/base_datos.h"
#include "almacen/configuracion.h"
#include "almacen/padron.h"
#include "comun/ayuda.h"
#include "comun/programas.h"

using namespace brenvia::almacen;

namespace {

// Una conexión cruda que toma el bloqueo de escritura hasta que se la suelta.
struct escritor_ajeno {
  // Null means the lock is already released, so the destructor does nothing after an explicit
  // soltar().
  sqlite3* db = nullptr;
  explicit escritor_ajeno(const std::filesystem::path& ruta) {
    sqlite3_open(prueba::utf8(ruta).c_str(), &db);
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. The inserted row is never committed, so it must not show up in any later count.
    sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO base_apoc VALUES ('99999999999','x')", nullptr,
                 nullptr, nullptr);
  }
  void soltar() {
    // The comma keeps both calls under the if. The rollback comes first so the pending row is
    // dropped before the handle goes away.
    if (db) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), sqlite3_close(db);
    db = nullptr;
  }
  ~escritor_ajeno() { soltar(); }
};

// Los términos leídos en una conexión nueva.
bool terminos_en_base() {
  conexion cx;
  return terminos_aceptados(cx);
}

}  // namespace

TEST(BaseDatos, ArchivoNuevoTieneLasTresTablasYElAjuste) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT type, name FROM sqlite_master WHERE name NOT LIKE "
                           "'sqlite_%' ORDER BY name;"),
            "table|base_apoc\ntable|comprobantes_historicos\ntable|configuracion\n");
  EXPECT_EQ(prueba::sqlite(db, "SELECT * FROM configuracion;"), "terminos_aceptados|0\n");
  EXPECT_EQ(prueba::sqlite(db, "PRAGMA journal_mode;"), "delete\n");
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT COUNT(*) FROM base_apoc; SELECT COUNT(*) FROM "
                           "comprobantes_historicos;"),
            "0\n0\n");
  EXPECT_FALSE(terminos_en_base());
}

// In an SQLite URI, ? starts the parameters, # the fragment and %25 stands for %. A path passed on
// unescaped would open a file with another name.
TEST(BaseDatos, UnaRutaConSignosRarosEsEseMismoArchivo) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c, prueba::nombre_con_signos("mis datos #1 ?a=b&%25 ñ.db"));
  aceptar_terminos_en_base();
  EXPECT_EQ(prueba::sqlite(db, "SELECT valor FROM configuracion;"), "1\n");
  // A single entry in the folder shows that no second file appeared under a cut or decoded name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.ruta), {}), 1);
}

TEST(BaseDatos, SegundoInitDbNoCambiaNadaYUnoSigueUno) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor='1'; INSERT INTO base_apoc VALUES "
                 "('20123456789','01/01/2024');");
  auto antes = prueba::sqlite(db, ".dump");
  init_db();
  init_db();
  EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);
  EXPECT_TRUE(terminos_en_base());
}

TEST(BaseDatos, HistorialAntiguoGanaNotificadoEnCero) {
  prueba::carpeta_temporal c;
  auto db = c.ruta / "vieja.db";
  prueba::sqlite(db,
                 "CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "cliente TEXT, fecha_factura TEXT, cuit_emisor TEXT, razon_social_emisor TEXT, "
                 "imp_neto REAL, imp_iva REAL, imp_total REAL, fecha_auditoria TEXT);"
                 "INSERT INTO comprobantes_historicos (cliente, cuit_emisor) VALUES "
                 "('ACME','20123456789'), ('ACME','27111111110');");
  arrancar_almacen(db);
  init_db();
  EXPECT_EQ(prueba::sqlite(db, "SELECT id, notificado FROM comprobantes_historicos;"),
            "1|0\n2|0\n");
  EXPECT_EQ(prueba::sqlite(db, "SELECT valor FROM configuracion;"), "0\n");
}

TEST(BaseDatos, TerminosSoloConUnoExacto) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  struct caso {
    const char* sql;
    bool esperado;
  } casos[] = {
      {"UPDATE configuracion SET valor='0'", false},
      {"UPDATE configuracion SET valor=''", false},
      {"UPDATE configuracion SET valor='1 '", false},
      {"UPDATE configuracion SET valor='true'", false},
      {"UPDATE configuracion SET valor=NULL", false},
      {"UPDATE configuracion SET valor=x'31'", false},
      {"DELETE FROM configuracion", false},
      {"INSERT OR REPLACE INTO configuracion VALUES ('terminos_aceptados','1')", true},
  };
  for (const auto& k : casos) {
    prueba::sqlite(db, std::string(k.sql) + ";");
    EXPECT_EQ(terminos_en_base(), k.esperado) << k.sql;
  }
}

TEST(BaseDatos, UnaColumnaNotificadoEnMayusculasNoSeAgregaOtraVez) {
  prueba::carpeta_temporal c;
  auto db = c.ruta / "vieja.db";
  prueba::sqlite(db,
                 "CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "cliente TEXT, NOTIFICADO INTEGER DEFAULT 0);"
                 "INSERT INTO comprobantes_historicos (cliente, NOTIFICADO) VALUES ('A', 1);");
  arrancar_almacen(db);
  init_db();
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT name FROM pragma_table_info('comprobantes_historicos');"
                           "SELECT notificado FROM comprobantes_historicos;"),
            "id\ncliente\nNOTIFICADO\n1\n");
}

TEST(BaseDatos, SiNoSePuedeAgregarNotificadoInitDbFalla) {
  // Un historial que es una vista sin la columna: agregarla falla, y esa falla no se calla.
  prueba::carpeta_temporal c;
  auto db = c.ruta / "rara.db";
  prueba::sqlite(db, "CREATE VIEW comprobantes_historicos AS SELECT 1 AS id, 'A' AS cliente;");
  arrancar_almacen(db);
  EXPECT_THROW(init_db(), error_base_datos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT name FROM sqlite_master ORDER BY name;"),
            "comprobantes_historicos\n");
}

TEST(BaseDatos, LasConexionesNoConfianEnElEsquemaYSonDefensivas) {
  prueba::carpeta_temporal c;
  prueba::base_nueva(c);
  conexion cx;
  auto st = cx.preparar("PRAGMA trusted_schema");
  ASSERT_TRUE(st.paso());
  EXPECT_EQ(st.entero(0), 0);
  // En modo defensivo no se puede apagar el diario
  cx.ajustar("PRAGMA journal_mode = OFF");
  // SQLite does not report the refused change as an error, it just keeps the old mode, so the mode
  // has to be read back.
  auto modo = cx.preparar("PRAGMA journal_mode");
  ASSERT_TRUE(modo.paso());
  EXPECT_EQ(modo.texto(0), "delete");
  // ni reescribir el esquema a mano.
  cx.ajustar("PRAGMA writable_schema = ON");
  EXPECT_THROW(cx.ejecutar("UPDATE sqlite_master SET sql = 'x' WHERE name = 'base_apoc'"),
               error_base_datos);
}

TEST(BaseDatos, AceptarSinFilaNoAgregaNada) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  prueba::sqlite(db, "DELETE FROM configuracion;");
  // With the row deleted there is nothing to update, and acceptance must not create it. The
  // init_db below puts the row back with 0, and only then does accepting leave a 1.
  aceptar_terminos_en_base();
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM configuracion;"), "0\n");
  init_db();
  aceptar_terminos_en_base();
  EXPECT_EQ(prueba::sqlite(db, "SELECT valor FROM configuracion;"), "1\n");
}

TEST(BaseDatos, CerrarSinConfirmarDescarta) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  {
    conexion cx;
    cx.ejecutar("INSERT INTO base_apoc VALUES ('20123456789','a')");
    // La fila queda en una transacción abierta: otro programa todavía no la ve.
    EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM base_apoc;"), "0\n");
  }
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM base_apoc;"), "0\n");
  {
    conexion cx;
    cx.ejecutar("INSERT INTO base_apoc VALUES ('20123456789','a')");
    cx.confirmar();
  }
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM base_apoc;"), "1\n");
}

TEST(BaseDatos, ElIdNoSeReusaTrasBorrar) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  prueba::sqlite(db,
                 "INSERT INTO comprobantes_historicos (cliente) VALUES ('A'),('A');"
                 "DELETE FROM comprobantes_historicos;"
                 "INSERT INTO comprobantes_historicos (cliente) VALUES ('B');");
  // The deleted rows had ids 1 and 2. AUTOINCREMENT remembers the highest one given, so the next
  // is 3; without it SQLite would start again at 1 in the emptied table.
  EXPECT_EQ(prueba::sqlite(db, "SELECT id FROM comprobantes_historicos;"), "3\n");
}

TEST(BaseDatos, UnBloqueoBreveSeEsperaYUnoLargoFallaSinDejarNada) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  {
    escritor_ajeno otro(db);
    // The release needs its own thread because the insert below blocks this one. 800 ms is well
    // within the 5 s wait, so the insert must succeed.
    std::thread soltador([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      otro.soltar();
    });
    conexion cx;
    cx.ejecutar("INSERT INTO base_apoc VALUES ('20123456789','a')");
    cx.confirmar();
    // The join comes before the block ends because the thread uses otro, and destroying a thread
    // that is still joinable ends the process.
    soltador.join();
  }
  EXPECT_EQ(prueba::sqlite(db, "SELECT cuit FROM base_apoc;"), "20123456789\n");

  // This time nobody releases the lock during the attempt, so the wait runs out.
  escritor_ajeno otro(db);
  auto inicio = std::chrono::steady_clock::now();
  try {
    conexion cx;
    cx.ejecutar("INSERT INTO base_apoc VALUES ('27111111110','b')");
    cx.ejecutar("INSERT INTO base_apoc VALUES ('30999999990','c')");
    cx.confirmar();
    FAIL() << "debió fallar por bloqueo";
  } catch (const error_base_datos& e) {
    EXPECT_EQ(e.codigo(), SQLITE_BUSY);
    EXPECT_STREQ(e.what(), "database is locked");
    EXPECT_EQ(mensaje_para_usuario(e),
              "La base está ocupada por otro programa; vuelva a intentar. (database is locked)");
  }
  // The lower bound proves that the connection really waited instead of failing at once; 4900
  // leaves 100 ms of slack under the 5 s.
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(4900));
  otro.soltar();
  EXPECT_EQ(prueba::sqlite(db, "SELECT cuit FROM base_apoc;"), "20123456789\n");
}

// Quien muestra un valor no espera a nadie: con el archivo tomado (por otro programa que escribe,
// o por la restauración) da lo último visto; solo sin nada visto espera, y entonces lee lo que dejó
// quien tenía el archivo. Quien tiene el archivo agrega una fila al padrón antes de soltarlo, así
// que un valor leído esperando se distingue de uno leído antes.
TEST(BaseDatos, QuienMiraSinEsperarDaLoUltimoVisto) {
  enum class toma { libre, otro_programa, restauracion };
  struct caso {
    toma quien;
    std::optional<std::int64_t> visto;
    std::int64_t esperado;
  } casos[] = {
      {toma::libre, 7, 0},
      {toma::otro_programa, 7, 7},
      {toma::otro_programa, std::nullopt, 1},
      {toma::restauracion, 7, 7},
      {toma::restauracion, std::nullopt, 1},
  };
  for (const auto& k : casos) {
    prueba::carpeta_temporal c;
    auto db = prueba::base_nueva(c);
    std::promise<void> tomado;
    std::thread dueno;
    if (k.quien == toma::otro_programa) {
      dueno = std::thread([&] {
        sqlite3* otro = nullptr;
        sqlite3_open(prueba::utf8(db).c_str(), &otro);
        sqlite3_exec(otro, "BEGIN EXCLUSIVE; INSERT INTO base_apoc VALUES ('20123456789','a')",
                     nullptr, nullptr, nullptr);
        tomado.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        sqlite3_exec(otro, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(otro);
      });
    } else if (k.quien == toma::restauracion) {
      dueno = std::thread([&] {
        std::unique_lock guarda(guarda_archivo());
        tomado.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        auto cx = conexion::sin_guarda(db);
        cx.ejecutar("INSERT INTO base_apoc VALUES ('20123456789','a')");
        cx.confirmar();
      });
    } else {
      tomado.set_value();
    }
    tomado.get_future().wait();
    const std::int64_t leido = leer_o_ultimo_visto(
        db, [](conexion& cx) { return filas_padron(cx); }, [&] { return k.visto; });
    if (dueno.joinable()) dueno.join();
    EXPECT_EQ(leido, k.esperado) << static_cast<int>(k.quien) << " " << k.visto.has_value();
  }
}

// Un historial cuyo contador de id llegó al entero mayor (AUTOINCREMENT no vuelve a empezar): el
// motor dice "lleno", pero el disco tiene lugar, y así se lo dice al usuario.
TEST(BaseDatos, UnContadorDeIdAgotadoNoSeLlamaDiscoLleno) {
  // The first case uses up the counter with a real row at 2^63-1, the second by editing the
  // counter itself. Its row with id 7 is needed because sqlite_sequence has no entry for the table
  // until something is inserted, and the UPDATE would match nothing.
  const std::string casos[] = {
      "INSERT INTO comprobantes_historicos (id, cliente) VALUES (9223372036854775807, 'X');",
      "INSERT INTO comprobantes_historicos (id, cliente) VALUES (7, 'X');"
      "UPDATE sqlite_sequence SET seq = 9223372036854775807;",
  };
  for (const auto& sql : casos) {
    prueba::carpeta_temporal c;
    auto db = prueba::base_nueva(c);
    prueba::sqlite(db, sql);
    conexion cx;
    try {
      cx.ejecutar("INSERT INTO comprobantes_historicos (cliente) VALUES ('OTRO')");
      // ADD_FAILURE does not leave the function, so the second case still runs if the first one
      // fails.
      ADD_FAILURE() << "debió fallar: " << sql;
    } catch (const error_base_datos& e) {
      EXPECT_TRUE(e.contador_agotado()) << sql;
      const std::string m = mensaje_para_usuario(e);
      // rfind with position 0 can only match at the start, so this is a prefix check. The engine's
      // own text follows the parenthesis and is not compared.
      EXPECT_EQ(m.rfind("El historial llegó al último número de id que admite la base: no se "
                        "pueden guardar más comprobantes (el disco no está lleno). (",
                        0),
                0u)
          << m;
      EXPECT_EQ(m.find("No queda espacio"), std::string::npos) << m;
    }
  }
}

#ifndef _WIN32
// La base que crea el programa y su diario son solo del dueño, sea cual sea la máscara: el motor
// da al diario los permisos de la base.
TEST(BaseDatos, LaBaseYSuDiarioNacenSoloParaElDueno) {
  prueba::carpeta_temporal c;
  // Under 022 a file created with the usual permissions would end up as 0644, so finding 0600
  // shows that the mask did not decide it. The mask belongs to the whole process and is restored
  // right after the creation.
  const mode_t antes = umask(022);
  auto db = prueba::base_nueva(c);
  umask(antes);
  struct stat datos {};
  ASSERT_EQ(stat(db.c_str(), &datos), 0);
  // The 07777 mask strips the file type bits and leaves only the permissions.
  EXPECT_EQ(datos.st_mode & 07777, 0600u);
  conexion cx;
  // Left unconfirmed on purpose: in delete mode the journal exists only while the transaction is
  // open.
  cx.ejecutar("INSERT INTO base_apoc VALUES ('20123456789', 'x')");
  // += appends to the file name itself, whereas /= would look for the journal inside a folder.
  const auto diario = std::filesystem::path(db) += "-journal";
  ASSERT_EQ(stat(diario.c_str(), &datos), 0) << "sin diario durante la transacción";
  EXPECT_EQ(datos.st_mode & 07777, 0600u);
}
#endif

// La CLI de las pruebas espera los bloqueos de otro programa como el servicio, y una sentencia que
// falla corta la prueba con su mensaje en vez de dejarla seguir con filas viejas.
TEST(AyudaDePruebas, LaCliEsperaBloqueosYSusFallasNoPasanCallando) {
  prueba::carpeta_temporal c;
  const auto db = prueba::base_nueva(c);
  {
    prueba::sqlite_abierto otro(db);
    // EXCLUSIVE also shuts out readers. With IMMEDIATE the SELECT could read the old 0 without
    // waiting, so getting 1 proves that it waited for the COMMIT.
    otro.correr("BEGIN EXCLUSIVE; UPDATE configuracion SET valor = '1';");
    std::thread suelta([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      otro.correr("COMMIT;");
    });
    EXPECT_EQ(prueba::sqlite(db, "SELECT valor FROM configuracion;"), "1\n");
    suelta.join();
  }
  try {
    prueba::sqlite(db, "SELECT * FROM no_existe;");
    ADD_FAILURE() << "una sentencia que falla no cortó la prueba";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: no_existe"), std::string::npos)
        << e.what();
  }
}
