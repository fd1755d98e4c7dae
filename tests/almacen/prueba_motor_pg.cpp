// El motor de la base compartida contra un servidor PostgreSQL real y descartable: la conexión y
// su descripción, los accesos rechazados (sin la contraseña en ningún mensaje), el esquema en una
// base vacía y el rechazo de una ajena, el bloqueo por cliente entre dos puestos y su tope de 5 s,
// los avisos de cambio de un puesto a otro y el servidor que se apaga y vuelve.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "almacen/motor_pg.h"
#include "comun/servidor_pg.h"
#include "plataforma/sistema.h"

using namespace brenvia::almacen::pg;
using namespace std::chrono_literals;

namespace {

// La falla que lanza f, o falla la prueba si no lanza.
template <class F>
error_pg falla_de(F&& f) {
  try {
    f();
  } catch (const error_pg& e) {
    return e;
  }
  ADD_FAILURE() << "no lanzó error_pg";
  return error_pg(clase_falla::otra, "");
}

class MotorPg : public prueba::con_servidor_pg {};

}  // namespace

TEST(MotorPgCadena, LaContrasenaQuedaTapadaEnLaCadena) {
  struct caso {
    const char* cadena;
    const char* tapada;
  };
  const caso casos[] = {
      {"host=servidor dbname=brenvia user=estudio", "host=servidor dbname=brenvia user=estudio"},
      {"host=servidor password=s3creto dbname=brenvia",
       "host=servidor password=**** dbname=brenvia"},
      {"password = 's3 cr\\'eto' host=servidor", "password = **** host=servidor"},
      {"host=servidor password=s3\\ creto", "host=servidor password=****"},
      {"host=servidor Password=s3creto", "host=servidor Password=****"},
      {"host=servidor sslpassword=s3creto", "host=servidor sslpassword=****"},
      // Sin comillas, lo que sigue al espacio también es de la contraseña (libpq la rechaza).
      {"host=servidor password=s3 creto dbname=b", "host=servidor password=**** **** dbname=b"},
      {"password=", "password=****"},
      {"postgresql://estudio@servidor/brenvia", "postgresql://estudio@servidor/brenvia"},
      {"postgresql://estudio:s3creto@servidor:5432/brenvia",
       "postgresql://estudio:****@servidor:5432/brenvia"},
      {"postgres://estudio:s3%40creto@servidor/brenvia?sslmode=require",
       "postgres://estudio:****@servidor/brenvia?sslmode=require"},
      {"postgresql://estudio:s3@cr/eto@servidor/brenvia",
       "postgresql://estudio:****@servidor/brenvia"},
      {"postgresql://servidor/brenvia?user=estudio&password=s3creto&sslmode=require",
       "postgresql://servidor/brenvia?user=estudio&password=****&sslmode=require"},
      {"postgresql://servidor/brenvia?pass%77ord=s3creto",
       "postgresql://servidor/brenvia?pass%77ord=****"},
  };
  for (const auto& c : casos) EXPECT_EQ(enmascarar(c.cadena), c.tapada) << c.cadena;
}

TEST(MotorPgCadena, DescribeHostYBase) {
  struct caso {
    const char* cadena;
    const char* descripcion;
  };
  const caso casos[] = {
      {"host=servidor dbname=brenvia user=estudio password=s3creto", "servidor/brenvia"},
      {"hostaddr=10.0.0.5 dbname=brenvia", "10.0.0.5/brenvia"},
      {"host=servidor user=estudio", "servidor/estudio"},
      {"postgresql://estudio:s3creto@servidor:5432/brenvia?sslmode=verify-full",
       "servidor/brenvia"},
      {"esto no es una cadena", "?"},
  };
  for (const auto& c : casos) EXPECT_EQ(describir(c.cadena), c.descripcion) << c.cadena;
}

TEST(MotorPgCadena, LaCadenaSaleDeBrenviaBase) {
  using brenvia::plataforma::fijar_variable_entorno;
  fijar_variable_entorno(VARIABLE_BASE, std::nullopt);
  EXPECT_EQ(cadena_del_entorno(), std::nullopt);
  fijar_variable_entorno(VARIABLE_BASE, " \t");
  EXPECT_EQ(cadena_del_entorno(), std::nullopt);
  fijar_variable_entorno(VARIABLE_BASE, "host=servidor dbname=brenvia");
  EXPECT_EQ(cadena_del_entorno(), "host=servidor dbname=brenvia");
  fijar_variable_entorno(VARIABLE_BASE, std::nullopt);
}

TEST_F(MotorPg, ConectaYSeDescribe) {
  const std::string uri = "postgresql://estudio:" + servidor().clave() +
                          "@127.0.0.1:" + std::to_string(servidor().puerto()) + "/brenvia";
  // Con la contraseña del archivo de PGPASSFILE, y con la de la URI.
  for (const auto& cadena : {servidor().conexion(), uri}) {
    conexion cx(cadena);
    EXPECT_EQ(cx.describir(), "127.0.0.1/brenvia");
    EXPECT_EQ(describir(cadena), "127.0.0.1/brenvia");
    auto r = cx.ejecutar(
        "SELECT current_user, $1::text || 'ñ', $2::double precision, $3::bigint, $4::text",
        {"estudio", 0.1 + 0.2, std::int64_t{9007199254740993}, std::nullopt});
    ASSERT_EQ(r.filas(), 1);
    EXPECT_EQ(r.texto(0, 0), "estudio");
    EXPECT_EQ(r.texto(0, 1), "estudioñ");
    EXPECT_EQ(r.real(0, 2), 0.1 + 0.2);
    EXPECT_EQ(r.entero(0, 3), 9007199254740993);
    EXPECT_TRUE(r.es_nulo(0, 4));
  }
}

// Un texto con un nulo no se corta en silencio (libpq mandaría solo lo de antes del nulo): la
// sentencia falla y no escribe nada, y la conexión sigue sirviendo.
TEST_F(MotorPg, UnParametroConUnNuloFallaSinCortarse) {
  conexion cx(servidor().conexion());
  cx.ejecutar("CREATE TEMP TABLE t (v text)");
  for (auto preparada : {false, true}) {
    const valor v(std::string_view("AC\0ME", 5));
    auto e = falla_de([&] {
      if (preparada)
        cx.ejecutar_preparada("insertar", "INSERT INTO t VALUES ($1)", {v});
      else
        cx.ejecutar("INSERT INTO t VALUES ($1)", {v});
    });
    EXPECT_EQ(e.clase(), clase_falla::otra);
    EXPECT_NE(std::string(e.what()).find("carácter nulo"), std::string::npos) << e.what();
  }
  EXPECT_EQ(cx.ejecutar("SELECT count(*) FROM t").entero(0, 0), 0);
}

TEST_F(MotorPg, UnAccesoRechazadoDiceHostBaseYMotivoSinLaContrasena) {
  const std::string puerto = std::to_string(servidor().puerto());
  struct caso {
    std::string cadena;
    std::string secreto;  // lo que no debe aparecer
    std::string motivo;   // parte de lo que dijo el servidor o libpq
  };
  const caso casos[] = {
      {"host=127.0.0.1 port=" + puerto + " dbname=brenvia user=estudio password='otra clave'",
       "otra clave", "password authentication failed for user \"estudio\""},
      {"postgresql://estudio:Cl4ve%20Mala@127.0.0.1:" + puerto + "/brenvia", "Cl4ve Mala",
       "password authentication failed"},
      // Sin contraseña en ningún lado: el archivo de contraseñas no tiene a este usuario.
      {"host=127.0.0.1 port=" + puerto + " dbname=brenvia user=intruso", "",
       "no password supplied"},
      // Un puerto donde no escucha nadie.
      {"host=127.0.0.1 port=1 dbname=brenvia user=estudio password=Cl4veSecreta", "Cl4veSecreta",
       "Connection refused"},
  };
  for (const auto& c : casos) {
    auto e = falla_de([&] { conexion cx(c.cadena); });
    EXPECT_EQ(e.clase(), clase_falla::conexion);
    const std::string m = e.what();
    EXPECT_TRUE(m.starts_with("No se pudo conectar con la base compartida 127.0.0.1/brenvia: "))
        << m;
    EXPECT_NE(m.find(c.motivo), std::string::npos) << m;
    if (!c.secreto.empty()) EXPECT_EQ(m.find(c.secreto), std::string::npos) << m;
  }
}

TEST_F(MotorPg, UnaCadenaInvalidaNoMuestraLaContrasena) {
  // libpq repite en su mensaje la parte que no entendió: una contraseña con espacios sin comillas,
  // o una URI con espacios (la repite entera).
  struct caso {
    std::string cadena;
    std::vector<std::string> secretos;
  };
  const caso casos[] = {
      {"host=127.0.0.1 password=primera segunda", {"primera", "segunda"}},
      {"host=127.0.0.1 password='sin cerrar", {"sin cerrar"}},
      {"postgresql://estudio:mi clave secreta@127.0.0.1/brenvia", {"mi clave", "secreta"}},
      {"postgresql://estudio:cl%zzave@127.0.0.1/brenvia", {"cl%zzave"}},
  };
  for (const auto& c : casos) {
    auto e = falla_de([&] { conexion cx(c.cadena); });
    const std::string m = e.what();
    // libpq rechaza la cadena, o la entiende a su manera y no llega al servidor.
    EXPECT_TRUE(m.starts_with("La cadena de conexión de la base compartida (BRENVIA_BASE) no es "
                              "válida: ") ||
                m.starts_with("No se pudo conectar con la base compartida "))
        << m;
    for (const auto& s : c.secretos) EXPECT_EQ(m.find(s), std::string::npos) << s << " en: " << m;
  }
}

TEST_F(MotorPg, UnaBaseVaciaRecibeElEsquemaDelArchivoLocal) {
  const auto [base, cadena] = servidor().base_nueva();
  {
    conexion cx(cadena);
    cx.preparar_esquema();
    // Dos veces no cambia nada.
    cx.preparar_esquema();
  }
  EXPECT_EQ(servidor().psql("SELECT table_name, column_name, data_type, is_identity, "
                            "coalesce(column_default, '') FROM information_schema.columns "
                            "WHERE table_schema = 'public' ORDER BY table_name, ordinal_position",
                            base),
            "base_apoc|cuit|text|NO|\n"
            "base_apoc|fecha_inclusion|text|NO|\n"
            "comprobantes_historicos|id|bigint|YES|\n"
            "comprobantes_historicos|cliente|text|NO|\n"
            "comprobantes_historicos|fecha_factura|text|NO|\n"
            "comprobantes_historicos|cuit_emisor|text|NO|\n"
            "comprobantes_historicos|razon_social_emisor|text|NO|\n"
            "comprobantes_historicos|imp_neto|double precision|NO|\n"
            "comprobantes_historicos|imp_iva|double precision|NO|\n"
            "comprobantes_historicos|imp_total|double precision|NO|\n"
            "comprobantes_historicos|fecha_auditoria|text|NO|\n"
            "comprobantes_historicos|notificado|integer|NO|0\n"
            "configuracion|clave|text|NO|\n"
            "configuracion|valor|text|NO|\n");
  EXPECT_EQ(servidor().psql("SELECT clave, valor FROM configuracion", base),
            "terminos_aceptados|0\n");
  // Las claves primarias, como en el archivo: el cuit y la clave no se repiten.
  EXPECT_EQ(servidor().psql(
                "SELECT string_agg(conrelid::regclass || ':' || conname, ',' ORDER BY 1) "
                "FROM pg_constraint WHERE contype = 'p' AND connamespace = 'public'::regnamespace",
                base),
            "base_apoc:base_apoc_pkey,comprobantes_historicos:comprobantes_historicos_pkey,"
            "configuracion:configuracion_pkey\n");
}

TEST_F(MotorPg, DosPuestosQueArrancanALaVezPreparanElEsquemaSinChocar) {
  const auto cadena = servidor().base_nueva().cadena;
  std::vector<std::future<void>> puestos;
  for (int i = 0; i < 4; ++i)
    puestos.push_back(std::async(std::launch::async, [&] { conexion(cadena).preparar_esquema(); }));
  for (auto& p : puestos) EXPECT_NO_THROW(p.get());
}

TEST_F(MotorPg, UnaBaseConNuestrasTablasYOtrasColumnasSeRechaza) {
  struct caso {
    std::string sql;
    std::string tabla;
  };
  const caso casos[] = {
      {"CREATE TABLE comprobantes_historicos (id integer, cliente text)",
       "comprobantes_historicos"},
      {"CREATE TABLE configuracion (clave text, valor text, otra text)", "configuracion"},
      {"CREATE TABLE base_apoc (cuit bigint, fecha_inclusion text)", "base_apoc"},
  };
  for (const auto& c : casos) {
    const auto [base, cadena] = servidor().base_nueva();
    servidor().psql(c.sql + "; ALTER TABLE " + c.tabla + " OWNER TO estudio", base);
    auto e = falla_de([&] { conexion(cadena).preparar_esquema(); });
    EXPECT_EQ(e.clase(), clase_falla::esquema_ajeno);
    const std::string m = e.what();
    EXPECT_TRUE(m.starts_with("La base compartida 127.0.0.1/" + base + " ya tiene una tabla " +
                              c.tabla + " que no es la de Brenvia"))
        << m;
    // Nada a medias: ni las otras tablas ni la fila de términos.
    EXPECT_EQ(servidor().psql("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                              "'public'",
                              base),
              "1\n");
  }
}

TEST_F(MotorPg, AUnaBaseDeUnaVersionViejaSeLeAgregaLaColumnaQueFalta) {
  const auto [base, cadena] = servidor().base_nueva();
  {
    conexion cx(cadena);
    cx.preparar_esquema();
    cx.ejecutar("ALTER TABLE comprobantes_historicos DROP COLUMN notificado");
    cx.preparar_esquema();
  }
  EXPECT_EQ(
      servidor().psql("SELECT data_type, column_default FROM information_schema.columns "
                      "WHERE table_name = 'comprobantes_historicos' AND column_name = 'notificado'",
                      base),
      "integer|0\n");
}

TEST_F(MotorPg, ElBloqueoDeUnClienteSerializaADosPuestos) {
  conexion a(servidor().conexion()), b(servidor().conexion()), c(servidor().conexion());
  transaccion ta(a);
  a.bloquear_cliente("ACME SA");
  std::atomic<bool> a_confirmo = false, b_entro_antes = false;
  auto puesto_b = std::async(std::launch::async, [&] {
    transaccion tb(b);
    b.bloquear_cliente("ACME SA");
    b_entro_antes = !a_confirmo;
    tb.confirmar();
  });
  // Otro cliente no espera al primero.
  {
    transaccion tc(c);
    EXPECT_NO_THROW(c.bloquear_cliente("OTRO SRL"));
  }
  EXPECT_EQ(puesto_b.wait_for(300ms), std::future_status::timeout);
  a_confirmo = true;
  ta.confirmar();
  puesto_b.get();
  EXPECT_FALSE(b_entro_antes);
}

TEST_F(MotorPg, UnaEsperaDeMasDeCincoSegundosDiceQueLaBaseEstaOcupada) {
  const auto cadena = servidor().base_nueva().cadena;
  conexion a(cadena), b(cadena);
  a.preparar_esquema();
  struct caso {
    const char* que;
    void (*tomar)(conexion&);
  };
  const caso casos[] = {
      {"bloqueo del cliente", [](conexion& cx) { cx.bloquear_cliente("ACME SA"); }},
      {"bloqueo del padrón", [](conexion& cx) { cx.bloquear_padron(); }},
      {"fila de otro puesto",
       [](conexion& cx) {
         cx.ejecutar("UPDATE configuracion SET valor = $1 WHERE clave = $2",
                     {"1", "terminos_aceptados"});
       }},
  };
  for (const auto& c : casos) {
    transaccion ta(a);
    c.tomar(a);
    transaccion tb(b);
    const auto desde = std::chrono::steady_clock::now();
    auto e = falla_de([&] { c.tomar(b); });
    EXPECT_GE(std::chrono::steady_clock::now() - desde, ESPERA_BLOQUEO - 100ms) << c.que;
    EXPECT_EQ(e.clase(), clase_falla::ocupada) << c.que;
    EXPECT_STREQ(e.what(), "La base está ocupada por otro puesto; vuelva a intentar.") << c.que;
    // Descartada la transacción, la conexión sigue sirviendo.
    tb.descartar();
    EXPECT_EQ(b.ejecutar("SELECT 1").entero(0, 0), 1);
  }
}

TEST_F(MotorPg, ElAvisoDeUnaTransaccionLlegaAOtroPuestoAlConfirmar) {
  const auto cadena = servidor().base_nueva().cadena;
  conexion escritor(cadena), lector(cadena);
  escritor.preparar_esquema();
  lector.escuchar("brenvia_cambios");
  {
    transaccion t(escritor);
    escritor.ejecutar("INSERT INTO configuracion (clave, valor) VALUES ($1, $2)", {"a", "1"});
    escritor.avisar("brenvia_cambios", "descartado");
  }
  {
    transaccion t(escritor);
    escritor.ejecutar("INSERT INTO configuracion (clave, valor) VALUES ($1, $2)", {"b", "2"});
    escritor.avisar("brenvia_cambios", "cliente ACME SA");
    EXPECT_EQ(lector.esperar_aviso(200ms), std::nullopt);
    t.confirmar();
  }
  auto aviso = lector.esperar_aviso(5s);
  ASSERT_TRUE(aviso);
  EXPECT_EQ(aviso->canal, "brenvia_cambios");
  EXPECT_EQ(aviso->carga, "cliente ACME SA");
  EXPECT_FALSE(aviso->propio);
  EXPECT_EQ(lector.esperar_aviso(200ms), std::nullopt);
}

TEST_F(MotorPg, ConElServidorDetenidoLaOperacionFallaYLaSiguienteReconecta) {
  const auto [base, cadena] = servidor().base_nueva();
  conexion cx(cadena), lenta(cadena), lector(cadena), escritor(cadena);
  cx.preparar_esquema();
  lector.escuchar("brenvia_cambios");
  const char* sql_leer = "SELECT valor FROM configuracion WHERE clave = $1";
  EXPECT_EQ(cx.ejecutar_preparada("leer", sql_leer, {"terminos_aceptados"}).texto(0, 0), "0");

  // Una transacción con algo escrito y una sentencia larga, en curso cuando el servidor se apaga.
  auto t = std::make_unique<transaccion>(cx);
  cx.ejecutar("INSERT INTO configuracion (clave, valor) VALUES ($1, $2)", {"a_medias", "1"});
  auto en_curso = std::async(
      std::launch::async, [&] { return falla_de([&] { lenta.ejecutar("SELECT pg_sleep(60)"); }); });
  std::this_thread::sleep_for(300ms);
  servidor().detener();

  const std::string perdida = "Se perdió la conexión con la base compartida 127.0.0.1/" + base;
  auto e = en_curso.get();
  EXPECT_EQ(e.clase(), clase_falla::conexion);
  EXPECT_TRUE(std::string(e.what()).starts_with(perdida)) << e.what();
  e = falla_de([&] {
    cx.ejecutar("INSERT INTO configuracion (clave, valor) VALUES ($1, $2)", {"b", "1"});
  });
  EXPECT_EQ(e.clase(), clase_falla::conexion);
  EXPECT_TRUE(std::string(e.what()).starts_with(perdida)) << e.what();
  t.reset();
  // Con el servidor todavía apagado, la próxima operación intenta conectar y dice por qué no pudo.
  e = falla_de([&] { cx.ejecutar("SELECT 1"); });
  EXPECT_TRUE(std::string(e.what()).starts_with(
      "No se pudo conectar con la base compartida 127.0.0.1/" + base + ": "))
      << e.what();

  servidor().iniciar();
  EXPECT_EQ(cx.ejecutar_preparada("leer", sql_leer, {"terminos_aceptados"}).texto(0, 0), "0");
  EXPECT_EQ(
      cx.ejecutar("SELECT count(*) FROM configuracion WHERE clave = $1", {"a_medias"}).entero(0, 0),
      0);
  EXPECT_EQ(lenta.ejecutar("SELECT 1").entero(0, 0), 1);
  // Quien escuchaba se entera de que perdió la conexión (y quizá avisos), y después vuelve a
  // escuchar el mismo canal.
  const auto antes = lector.reconexiones();
  try {
    lector.avisos();
  } catch (const error_pg& falla) {
    EXPECT_EQ(falla.clase(), clase_falla::conexion);
  }
  EXPECT_TRUE(lector.avisos().empty());
  EXPECT_EQ(lector.reconexiones(), antes + 1);
  {
    transaccion te(escritor);
    escritor.avisar("brenvia_cambios", "de vuelta");
    te.confirmar();
  }
  auto aviso = lector.esperar_aviso(5s);
  ASSERT_TRUE(aviso);
  EXPECT_EQ(aviso->carga, "de vuelta");
}
