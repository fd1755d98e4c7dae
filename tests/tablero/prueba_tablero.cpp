// El tablero y la puerta de términos, y la consulta de un CUIT, por HTTP real.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "almacen/base_datos.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "comun/programas.h"
#include "lista/sincronizacion.h"
#include "tablero/tablero.h"

class Tablero : public prueba::con_servicio {
 protected:
  std::string get(const std::string& camino) {
    auto r = servicio->cliente().Get(camino);
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    return r ? r->body : "";
  }
};

TEST_F(Tablero, TerminosHastaAceptarYDespuesElTablero) {
  auto terminos = get("/");
  EXPECT_NE(terminos.find("<title>Términos y Condiciones</title>"), std::string::npos);
  EXPECT_NE(terminos.find("Aceptar y Continuar ➡️"), std::string::npos);
  for (const char* clausula :
       {"2. NATURALEZA AUXILIAR Y DESLINDE DE RESPONSABILIDAD:",
        "3. AUTONOMÍA E INDEPENDENCIA COMERCIAL:", "4. TRATAMIENTO DE DATOS Y OPERATORIA LOCAL:",
        "5. VIGENCIA, MANTENIMIENTO Y DISCONTINUACIÓN DEL SERVICIO:"})
    EXPECT_NE(terminos.find(clausula), std::string::npos) << clausula;
  EXPECT_NE(terminos.find(">v1.0</span>"), std::string::npos);
  // El script de estilos lo sirve el programa: la cláusula 4 ya no habla de una red externa.
  EXPECT_EQ(terminos.find("red de distribución"), std::string::npos);
  EXPECT_NE(terminos.find("el script de estilos de sus páginas lo sirve el propio programa, sin "
                          "pedirlo a ningún servidor externo"),
            std::string::npos);

  prueba::sqlite(db, "UPDATE configuracion SET valor='1 ';");
  EXPECT_NE(get("/").find("<title>Términos y Condiciones</title>"), std::string::npos);

  for (int i = 0; i < 2; ++i) {
    auto r = servicio->cliente().Post("/aceptar-terminos", "", "text/plain");
    EXPECT_EQ(r->body, "{\"status\":\"ok\"}");
  }
  EXPECT_EQ(prueba::sqlite(db, "SELECT * FROM configuracion;"), "terminos_aceptados|1\n");
  auto tablero = get("/");
  EXPECT_NE(tablero.find("<title>Brenvia</title>"), std::string::npos);
  EXPECT_NE(tablero.find("🛡️ BRENVIA"), std::string::npos);
}

TEST_F(Tablero, ClientesEnAmbasListasEscapadosYSinRepetir) {
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor='1';"
                 "INSERT INTO comprobantes_historicos (cliente) VALUES ('ZETA'), ('Acme'), "
                 "('ACME'), ('josé'), (''), (NULL), ('A&B <\"X\">''S'), ('ZETA');");
  brenvia::lista::escribir_estado_sincro("Base <Local> al día (3 CUITs)");
  auto t = get("/");
  const std::string opciones =
      "<option value=\"A&amp;B &lt;&quot;X&quot;&gt;&#x27;S\">A&amp;B "
      "&lt;&quot;X&quot;&gt;&#x27;S</option><option value=\"ACME\">ACME</option>"
      "<option value=\"ZETA\">ZETA</option><option value=\"JOSé\">JOSé</option>";
  EXPECT_NE(t.find("-- Seleccionar cliente guardado --</option>" + opciones + "</select>"),
            std::string::npos);
  EXPECT_NE(t.find("-- Seleccionar --</option>" + opciones + "</select>"), std::string::npos);
  EXPECT_NE(t.find("id=\"lbl_estado\" class=\"font-bold text-white\">Base &lt;Local&gt; al día (3 "
                   "CUITs)</b>"),
            std::string::npos);
}

TEST_F(Tablero, SinClientesSoloLaPrimeraOpcion) {
  prueba::sqlite(db, "UPDATE configuracion SET valor='1';");
  auto t = get("/");
  EXPECT_NE(t.find("<option value=\"\">-- Seleccionar cliente guardado --</option></select>"),
            std::string::npos);
  EXPECT_NE(t.find("<option value=\"\">-- Seleccionar --</option></select>"), std::string::npos);
}

TEST_F(Tablero, ConsultaDeCuit) {
  prueba::sqlite(db,
                 "INSERT INTO base_apoc VALUES ('20123456789','15/03/2023'), "
                 "('30999999990',''), ('27111111110','<b>&'), ('2012345678²','x'), "
                 "('33333333333',NULL);");
  auto cli = servicio->cliente();
  enum veredicto { encontrado, limpio, no_valido, digito_invalido };
  struct caso {
    std::string cuit;
    std::string muestra;
    std::string fecha;  // solo para los encontrados
    veredicto v;
  } casos[] = {
      {"20-12345678-9", "20123456789", "15/03/2023", encontrado},
      {"20 12345678 9", "20123456789", "15/03/2023", encontrado},
      {"20123456789", "20123456789", "15/03/2023", encontrado},
      {"30999999990", "30999999990", "", encontrado},
      {"27111111110", "27111111110", "&lt;b&gt;&amp;", encontrado},
      {"33333333333", "33333333333", "", encontrado},
      {"2012345678²", "2012345678²", "x", encontrado},
      {"20123456786", "20123456786", "", limpio},
      {"20-12345678-6", "20123456786", "", limpio},
      // Once cifras sin su dígito verificador (el de 2012345678 es 6) no son un CUIT: ni limpio
      // ni sin once dígitos.
      {"20123456782", "20123456782", "", digito_invalido},
      {"30-99999999-1", "30999999991", "", digito_invalido},
      {"20000000010", "20000000010", "", digito_invalido},  // da 10: ningún dígito vale
      // Sin once dígitos no hay CUIT que buscar: decir "limpio" sería un falso aviso de que está
      // todo bien.
      {"solo letras", "", "", no_valido},
      {"", "", "", no_valido},
      {"2012345678", "2012345678", "", no_valido},
      {"201234567890", "201234567890", "", no_valido},
      {"٢٠١٢٣٤٥٦٧٨٩", "٢٠١٢٣٤٥٦٧٨٩", "", limpio},
  };
  for (const auto& k : casos) {
    auto r = cli.Get("/consultar-cuit-individual", httplib::Params{{"cuit", k.cuit}},
                     httplib::Headers{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("<p class=\"text-slate-300 font-mono font-bold text-lg mb-2\">" +
                           k.muestra + "</p>"),
              std::string::npos)
        << k.cuit;
    const bool dice_limpio = r->body.find("¡CUIT LIMPIO!") != std::string::npos;
    EXPECT_EQ(dice_limpio, k.v == limpio) << k.cuit;
    if (k.v == encontrado) {
      EXPECT_NE(r->body.find("⚠️ CUIT ENCONTRADO EN PADRÓN APOC"), std::string::npos)
          << k.cuit;
      EXPECT_NE(r->body.find("Fecha de inclusión ARCA: <strong class=\"text-amber-400\">" +
                             k.fecha + "</strong>"),
                std::string::npos)
          << k.cuit;
    } else if (k.v == limpio) {
      EXPECT_NE(r->body.find("No figura en la base apócrifa registrada de ARCA."),
                std::string::npos);
    } else if (k.v == digito_invalido) {
      EXPECT_NE(r->body.find("⚠️ CUIT inválido (dígito verificador)"), std::string::npos)
          << k.cuit;
      EXPECT_EQ(r->body.find("⚠️ CUIT NO VÁLIDO"), std::string::npos) << k.cuit;
    } else {
      EXPECT_NE(r->body.find("⚠️ CUIT NO VÁLIDO"), std::string::npos) << k.cuit;
      EXPECT_NE(r->body.find("Un CUIT tiene once dígitos y el texto consultado tiene "),
                std::string::npos)
          << k.cuit;
    }
    EXPECT_NE(r->body.find("⬅️ Volver al Inicio"), std::string::npos);
  }
}

// Sin padrón cargado, o con la base tomada por otro programa, la consulta no sabe si el CUIT está
// limpio y lo dice, en vez de "¡CUIT LIMPIO!".
TEST_F(Tablero, ConsultaDeCuitSinPoderMirar) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  auto cli = servicio->cliente();
  const auto consultar = [&] {
    auto r = cli.Get("/consultar-cuit-individual?cuit=20123456786");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    return r ? r->body : std::string();
  };
  const auto vacia = consultar();
  EXPECT_NE(vacia.find("⚠️ SIN BASE APOC CARGADA"), std::string::npos) << vacia;
  EXPECT_EQ(vacia.find("¡CUIT LIMPIO!"), std::string::npos);

  prueba::sqlite(db, "INSERT INTO base_apoc VALUES ('30999999990','01/01/2024');");
  prueba::sqlite_abierto otro(db);
  otro.correr("BEGIN EXCLUSIVE; UPDATE configuracion SET valor = valor;");
  const auto ocupada = consultar();
  otro.correr("ROLLBACK;");
  EXPECT_NE(ocupada.find("⚠️ NO SE PUDO CONSULTAR"), std::string::npos) << ocupada;
  EXPECT_NE(ocupada.find("La base está ocupada por otro programa; vuelva a intentar."),
            std::string::npos)
      << ocupada;
  EXPECT_EQ(ocupada.find("¡CUIT LIMPIO!"), std::string::npos);
  EXPECT_NE(consultar().find("¡CUIT LIMPIO!"), std::string::npos);
}

// Con la base tomada por otro programa, cada pedido que necesita leerla o cambiarla dice que está
// ocupada, como la auditoría, en vez de la página de error interno; al soltarla, todo sigue.
TEST_F(Tablero, ConLaBaseTomadaPorOtroProgramaCadaPedidoLoDice) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor='1';"
                 "INSERT INTO base_apoc VALUES ('20123456789','01/01/2024');"
                 "INSERT INTO comprobantes_historicos (cliente, cuit_emisor, notificado) VALUES "
                 "('ACME', '20123456789', 1);");
  const std::string OCUPADA = "La base está ocupada por otro programa; vuelva a intentar.";
  struct caso {
    const char* que;
    std::function<httplib::Result(httplib::Client&)> pedir;
    std::string con_la_base_tomada;  // lo que dice mientras otro programa la tiene
  } casos[] = {
      {"consulta",
       [](httplib::Client& c) { return c.Get("/consultar-cuit-individual?cuit=20123456789"); },
       "⚠️ NO SE PUDO CONSULTAR"},
      {"alertas", [](httplib::Client& c) { return c.Get("/alertas?cliente=ACME"); },
       "⚠️ NO SE PUDIERON LEER LAS ALERTAS"},
      {"exportar alertas",
       [](httplib::Client& c) { return c.Get("/exportar-alertas?cliente=ACME"); },
       "\"status\":\"error\""},
      {"estado", [](httplib::Client& c) { return c.Get("/estado-arca"); }, "\"total_apoc\":null"},
      {"eliminar",
       [](httplib::Client& c) {
         return c.Post("/eliminar-cliente", httplib::Params{{"cliente_eliminar", "ACME"}});
       },
       "❌ NO SE ELIMINÓ EL CLIENTE"},
  };
  auto cli = servicio->cliente();
  cli.set_read_timeout(30);
  {
    prueba::sqlite_abierto otro(db);
    otro.correr("BEGIN EXCLUSIVE; UPDATE configuracion SET valor = valor;");
    for (const auto& k : casos) {
      auto r = k.pedir(cli);
      ASSERT_TRUE(r) << k.que;
      EXPECT_EQ(r->status, 200) << k.que << ": " << r->body;
      EXPECT_NE(r->body.find(OCUPADA), std::string::npos) << k.que << ": " << r->body;
      EXPECT_NE(r->body.find(k.con_la_base_tomada), std::string::npos) << k.que << ": " << r->body;
      EXPECT_EQ(r->body.find("ERROR INTERNO"), std::string::npos) << k.que;
    }
    otro.correr("ROLLBACK;");
  }
  EXPECT_EQ(prueba::sqlite(db, "SELECT cliente FROM comprobantes_historicos;"), "ACME\n");
  EXPECT_NE(get("/alertas?cliente=ACME").find("📋 ALERTAS APOC - ACME"), std::string::npos);
  EXPECT_NE(get("/estado-arca").find("\"total_apoc\":1"), std::string::npos);
  auto borrado = cli.Post("/eliminar-cliente", httplib::Params{{"cliente_eliminar", "ACME"}});
  ASSERT_TRUE(borrado);
  EXPECT_NE(borrado->body.find("window.location.href=\"/\""), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos;"), "0\n");
}

// Otro programa pone en lugar de la base otra con el mismo contador de cambios en la cabecera
// (renombrada encima, o copiada encima del mismo archivo y más grande): la lista de clientes es la
// de la base nueva, no la que quedó en memoria.
TEST_F(Tablero, UnaBaseCambiadaPorOtraConElMismoContadorDaSuLista) {
  SALTAR_CON_BASE_COMPARTIDA("otro archivo puesto en lugar de la base");
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor='1';"
                 "INSERT INTO comprobantes_historicos (cliente) VALUES ('VIEJO');");
  ASSERT_NE(get("/").find("<option value=\"VIEJO\">"), std::string::npos);
  struct caso {
    const char* como;
    std::string cliente;
    int filas;  // cuántos comprobantes trae la otra base
  } casos[] = {{"renombrada encima", "RENOMBRADA", 1}, {"copiada encima", "COPIADA", 3000}};
  for (const auto& k : casos) {
    const std::string antes = prueba::leer(db);
    const auto otra = carpeta.ruta / "otra.db";
    prueba::escribir(otra, antes);
    prueba::sqlite(otra,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(k.filas) +
                       ") INSERT INTO comprobantes_historicos (cliente, razon_social_emisor) "
                       "SELECT '" +
                       k.cliente + "', hex(randomblob(40)) FROM n;");
    // El contador de cambios (y el número de versión que lo acompaña) de la base de antes.
    std::string bytes = prueba::leer(otra);
    for (int i : {24, 25, 26, 27, 92, 93, 94, 95}) bytes[i] = antes[i];
    if (k.filas == 1) {
      ASSERT_EQ(bytes.size(), antes.size()) << k.como;  // solo la identidad del archivo cambia
      prueba::escribir(otra, bytes);
      std::filesystem::rename(otra, db);
    } else {
      ASSERT_NE(bytes.size(), antes.size()) << k.como;
      prueba::escribir(db, bytes);  // el mismo archivo, escrito de nuevo
      std::filesystem::remove(otra);
    }
    ASSERT_EQ(prueba::sqlite(db, "PRAGMA integrity_check;"), "ok\n") << k.como;
    const auto t = get("/");
    EXPECT_NE(t.find("<option value=\"" + k.cliente + "\">"), std::string::npos) << k.como;
  }
}

namespace {

// Lo que hace el usuario (o otro programa) entre dos visitas al tablero.
struct paso {
  enum { auditar, eliminar, restaurar, cli, cargar_padron, aceptar } que;
  std::string dato;  // cliente, valor a eliminar, o el SQL del respaldo o de la CLI
};

// El esquema del programa, para armar respaldos con la CLI.
const std::string ESQUEMA =
    "CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT);"
    "CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente TEXT, "
    "fecha_factura TEXT, cuit_emisor TEXT, razon_social_emisor TEXT, imp_neto REAL, imp_iva REAL, "
    "imp_total REAL, fecha_auditoria TEXT, notificado INTEGER DEFAULT 0);"
    "CREATE TABLE configuracion (clave TEXT PRIMARY KEY, valor TEXT);"
    "INSERT INTO configuracion VALUES ('terminos_aceptados', '1');";

std::string sin_entidades(std::string s) {
  for (auto [entidad, ch] : std::initializer_list<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}})
    for (std::size_t i = 0; (i = s.find(entidad, i)) != std::string::npos; i += ch.size())
      s.replace(i, entidad.size(), ch);
  return s;
}

// Los clientes del select de eliminación, uno por línea, como los imprime la CLI.
std::string clientes_del_tablero(const std::string& pagina) {
  const std::string desde = "-- Seleccionar --</option>";
  auto i = pagina.find(desde);
  if (i == std::string::npos) return "(no es el tablero)";
  i += desde.size();
  const auto fin = pagina.find("</select>", i);
  std::string lista;
  const std::string abre = "<option value=\"";
  for (auto j = pagina.find(abre, i); j < fin; j = pagina.find(abre, j)) {
    j += abre.size();
    const auto cierra = pagina.find('"', j);
    lista += sin_entidades(pagina.substr(j, cierra - j)) + "\n";
    j = cierra;
  }
  return lista;
}

const std::string CONSULTA_ORIGINAL =
    "SELECT UPPER(cliente) FROM comprobantes_historicos WHERE cliente IS NOT NULL AND "
    "cliente != '' GROUP BY UPPER(cliente) ORDER BY MIN(cliente);";

struct caso_lista {
  const char* nombre;
  std::string inicial;  // SQL de la CLI antes de la primera visita
  std::vector<paso> pasos;
};

}  // namespace

// Después de cada paso, con el servicio andando, la lista del tablero es la de la consulta del
// tablero corrida por la CLI sobre el mismo archivo.
TEST_F(Tablero, LaListaSigueALaConsultaTrasCadaCambio) {
  const std::string TERMINOS = "UPDATE configuracion SET valor='1';";
  const std::string FILAS = "INSERT INTO comprobantes_historicos (cliente) VALUES ";
  // Borra una sola fila del cliente que sigue (entre comillas, con su paréntesis).
  const std::string UNA_MENOS =
      "DELETE FROM comprobantes_historicos WHERE id = (SELECT min(id) FROM "
      "comprobantes_historicos WHERE cliente = ";
  // Un nombre de 4.000 bytes: más de lo que cabe en una entrada de índice.
  std::string LARGO;
  for (int i = 0; i < 1000; ++i) LARGO += "\xf0\x9f\x98\x80";
  const caso_lista casos[] = {
      {"auditorías: cliente nuevo, otra caja que cambia el orden, nada nuevo",
       TERMINOS + FILAS + "('beta'), ('GAMMA'), ('beta');",
       {{paso::auditar, "beta"},
        {paso::auditar, "alfa"},
        {paso::auditar, "  ómega\xc2\xa0"},
        {paso::auditar, "ALFA"},
        {paso::cargar_padron, ""},
        {paso::auditar, "zz"}}},
      {"eliminaciones: con blancos, la que no borra nada y la del último",
       TERMINOS + FILAS + "('Acme'), ('ACME'), ('otro'), ('josé'), ('');",
       {{paso::eliminar, " acme "},
        {paso::eliminar, "josé"},
        {paso::eliminar, "OTRO"},
        {paso::eliminar, "JOSé"},
        {paso::auditar, "acme"}}},
      {"restauraciones: otro historial, uno vacío, y auditar después",
       TERMINOS + FILAS + "('uno'), ('DOS');",
       {{paso::restaurar, ESQUEMA + FILAS + "('tres'), ('Tres'), ('cuatro'), (NULL);"},
        {paso::auditar, "cinco"},
        {paso::restaurar, ESQUEMA},
        {paso::auditar, "seis"}}},
      {"cambios desde la CLI con el servicio andando",
       TERMINOS + FILAS + "('a1'), ('B2');",
       {{paso::cli, FILAS + "('c3');"},
        {paso::cli, "UPDATE comprobantes_historicos SET cliente = 'A0' WHERE cliente = 'a1';"},
        {paso::auditar, "d4"},
        {paso::cli, FILAS + "(x'626c6f62'), ('Blob'), (7);"},
        {paso::auditar, "e5"},
        {paso::eliminar, "BLOB"},
        {paso::cli, "DELETE FROM comprobantes_historicos;"},
        {paso::auditar, "f6"}}},
      {"filas de a una desde la CLI: el grupo sigue mientras le quede una",
       TERMINOS + FILAS + "('dup'), ('dup'), ('Dup'), (NULL), ('');",
       {{paso::cli, UNA_MENOS + "'dup');"},
        {paso::cli, UNA_MENOS + "'dup');"},
        {paso::cli, "UPDATE comprobantes_historicos SET notificado = 1;"},
        {paso::cli, "UPDATE comprobantes_historicos SET cliente = NULL WHERE cliente = 'Dup';"},
        {paso::cli, "BEGIN; " + FILAS + "('nunca'); ROLLBACK;"},
        {paso::cli, FILAS + "('" + LARGO + "'), ('" + LARGO + "');"},
        {paso::cli, UNA_MENOS + "'" + LARGO + "');"},
        {paso::auditar, "final"}}},
      {"términos aceptados con el servicio andando",
       FILAS + "('x');",
       {{paso::aceptar, ""}, {paso::auditar, "y"}}},
  };
  auto cli = servicio->cliente();
  int factura = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    db = prueba::base_nueva(carpeta, std::string("caso") + std::to_string(&c - casos) + ".db");
    prueba::sqlite(db, c.inicial);
    get("/");
    for (const auto& p : c.pasos) {
      SCOPED_TRACE(p.dato);
      if (p.que == paso::auditar) {
        const std::string linea =
            "01/03/2024;1;3;1;" + std::to_string(++factura) +
            ";7;CUIT;20123456789;EMISOR;1,00;$;1,00;0,00;0,00;0,00;0,21;1,21\n";
        cli.Post("/auditar", prueba::formulario({{"cliente", p.dato}}, {{"file", linea}}));
      } else if (p.que == paso::eliminar) {
        cli.Post("/eliminar-cliente", httplib::Params{{"cliente_eliminar", p.dato}});
      } else if (p.que == paso::restaurar) {
        auto respaldo = carpeta.ruta / "respaldo.db";
        std::filesystem::remove(respaldo);
        prueba::sqlite(respaldo, p.dato);
        auto r = cli.Post("/restaurar-backup",
                          prueba::formulario({}, {{"file_backup", prueba::leer(respaldo)}}));
        EXPECT_NE(r->body.find("RESTAURADO CON"), std::string::npos);
      } else if (p.que == paso::cli) {
        EXPECT_EQ(prueba::sqlite(db, p.dato), "");
      } else if (p.que == paso::cargar_padron) {
        cli.Post("/cargar-base-manual",
                 prueba::formulario({}, {{"file_apoc", "20123456789;01/01/2024\n"}}));
      } else {
        cli.Post("/aceptar-terminos", "", "text/plain");
      }
      EXPECT_EQ(clientes_del_tablero(get("/")), prueba::sqlite(db, CONSULTA_ORIGINAL));
    }
  }
}

// Una auditoría que confirma mientras la lista se llena de nuevo (tras un cambio de la CLI), con
// otra visita en medio: al final la lista es la de la consulta.
TEST_F(Tablero, AuditoriaQueConfirmaMientrasSeLlena) {
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor='1';"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 199999) "
                 "INSERT INTO comprobantes_historicos (cliente) SELECT 'c' || (i % 300) FROM n;");
  auto cli = servicio->cliente();
  get("/");
  for (int vuelta = 0; vuelta < 6; ++vuelta) {
    SCOPED_TRACE(vuelta);
    prueba::sqlite(db, "INSERT INTO comprobantes_historicos (cliente) VALUES ('cli" +
                           std::to_string(vuelta) + "');");
    std::thread visita([&] { get("/"); });
    const std::string linea = "01/03/2024;1;3;1;" + std::to_string(vuelta) +
                              ";7;CUIT;20123456789;EMISOR;1,00;$;1,00;0,00;0,00;0,00;0,21;1,21\n";
    cli.Post("/auditar", prueba::formulario({{"cliente", "c" + std::to_string(vuelta * 7)}},
                                            {{"file", linea}}));
    visita.join();
    EXPECT_EQ(clientes_del_tablero(get("/")), prueba::sqlite(db, CONSULTA_ORIGINAL));
  }
}

// La lista de la base compartida sale de su tabla de clientes, que llevan los disparadores: sigue a
// un vaciado del historial desde otro programa, y una base de una versión anterior, que no la
// tenía, la recibe llena al arrancar un puesto.
TEST_F(Tablero, LaBaseCompartidaSigueAUnVaciadoYAUnaBaseDeAntes) {
  if (!prueba::motor_pg()) GTEST_SKIP() << "Propio de la base compartida";
  const std::string FILAS = "INSERT INTO comprobantes_historicos (cliente) VALUES ";
  prueba::sqlite(db, "UPDATE configuracion SET valor='1';" + FILAS + "('a'), ('b');");
  EXPECT_EQ(clientes_del_tablero(get("/")), "A\nB\n");
  prueba::sqlite(db, "TRUNCATE comprobantes_historicos;");
  EXPECT_EQ(clientes_del_tablero(get("/")), "");
  // Como la dejaba la versión anterior: sin la tabla ni sus disparadores, con historial.
  prueba::sqlite(
      db, "DROP FUNCTION brenvia_cambio_clientes() CASCADE; DROP TABLE brenvia_clientes;" + FILAS +
              "('c'), ('C'), ('d');");
  brenvia::almacen::init_db();
  EXPECT_EQ(clientes_del_tablero(get("/")), "C\nD\n");
  prueba::sqlite(db, FILAS + "('e');");
  EXPECT_EQ(clientes_del_tablero(get("/")), "C\nD\nE\n");
}

// Dos escritores del mismo cliente a la vez en la base compartida: uno agrega filas y, antes de que
// confirme, otro borra las que ya estaban (espera al primero). La cuenta de la tabla de clientes
// queda justa: al borrar después las filas que quedan, el cliente sale de la lista.
TEST_F(Tablero, EnLaBaseCompartidaDosEscritoresDelMismoClienteDejanLaCuentaJusta) {
  if (!prueba::motor_pg()) GTEST_SKIP() << "Propio de la base compartida";
  const std::string FILAS = "INSERT INTO comprobantes_historicos (cliente) VALUES ";
  prueba::sqlite(db, "UPDATE configuracion SET valor='1';" + FILAS + "('x'), ('x'), ('x'), ('y');");
  std::thread agrega([&] {
    prueba::sqlite(db, "BEGIN;" + FILAS + "('x'), ('x'); SELECT pg_sleep(1.5); COMMIT;");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  prueba::sqlite(db, "DELETE FROM comprobantes_historicos WHERE cliente = 'x';");
  agrega.join();
  EXPECT_EQ(prueba::sqlite(db, "SELECT count(*) FROM comprobantes_historicos WHERE cliente = 'x';"),
            "2\n");
  EXPECT_EQ(clientes_del_tablero(get("/")), "X\nY\n");
  prueba::sqlite(db, "DELETE FROM comprobantes_historicos WHERE cliente = 'x';");
  EXPECT_EQ(clientes_del_tablero(get("/")), "Y\n");
}

// Cada cliente del panel 6 dice cuántos comprobantes tiene, con la palabra: un número solo no
// dice qué cuenta.
TEST(PanelNovedades, CadaClienteDiceSusComprobantes) {
  brenvia::tipos::estado_novedades e;
  e.clientes = {{"UNO", 1, 121}, {"DOS", 2, 242}, {"MIL", 1000, 1}};
  const std::string panel = brenvia::tablero::panel_novedades(e);
  for (const char* texto : {">1 comprobante<", ">2 comprobantes<", ">1000 comprobantes<"})
    EXPECT_NE(panel.find(texto), std::string::npos) << texto;
}
