// La corrida de auditoría, sus páginas y la exportación, por HTTP real y con la base leída por la
// CLI sqlite3; el libro se lee de vuelta con openpyxl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "auditoria/auditoria.h"
#include "auditoria/exportacion_excel.h"
#include "auditoria/lote.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "comun/programas.h"
#include "entrada/comprimido_por_partes.h"
#include "entrada/texto_subido.h"
#include "lista/cargador_lista.h"
#include "web/marco_pagina.h"

using namespace brenvia::auditoria;
using brenvia::lista::procesar_contenido_apoc;

class Auditoria : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    reemplazar_ultimo_reporte({});
  }
  std::string auditar(const std::string& cliente, const std::string& archivo) {
    auto r = servicio->cliente().Post(
        "/auditar", prueba::formulario({{"cliente", cliente}}, {{"file", archivo}}));
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    return r ? r->body : "";
  }
  std::string historial() {
    return prueba::sqlite(db,
                          "SELECT cliente, fecha_factura, cuit_emisor, razon_social_emisor, "
                          "imp_neto, imp_iva, imp_total, notificado FROM "
                          "comprobantes_historicos ORDER BY id;");
  }
};

namespace {

const char* ENCABEZADO =
    "Fecha;Tipo;Punto de Venta;N\xfamero Desde;N\xfamero Hasta;Cod. Autorizaci\xf3n;Tipo Doc. "
    "Emisor;Nro. Doc. Emisor;Denominaci\xf3n Emisor;Tipo Cambio;Moneda;Imp. Neto Gravado;Imp. Neto "
    "No Gravado;Imp. Op. Exentas;Otros Tributos;IVA;Imp. Total\n";

std::string linea(const std::string& fecha, const std::string& cuit, const std::string& nombre,
                  const std::string& neto, const std::string& iva, const std::string& total) {
  return fecha + ";1;3;1234;1234;74123456789012;CUIT;" + cuit + ";" + nombre + ";1,00;$;" + neto +
         ";0,00;0,00;0,00;" + iva + ";" + total + "\n";
}

}  // namespace

TEST_F(Auditoria, TresCorridasReportanCadaComprobanteUnaVez) {
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  const std::string archivo =
      std::string(ENCABEZADO) +
      linea("01/03/2024", "20123456789", "EMISOR UNO", "1.000,00", "210,00", "1.210,00") +
      linea("02/03/2024", "27111111110", "EMISOR DOS", "500,00", "105,00", "605,00");
  auto h1 = ejecutar_auditoria("ACME", archivo, "05/03/2024 09:07");
  ASSERT_EQ(h1.size(), 1u);
  EXPECT_EQ(h1[0].cuit_emisor, "20123456789");
  EXPECT_EQ(h1[0].deteccion, "NUEVA ALERTA (05/03/2024 09:07)");
  EXPECT_TRUE(h1[0].es_nuevo);
  EXPECT_EQ(h1[0].inclusion_apoc, "01/01/2024");
  EXPECT_EQ(*h1[0].imp_neto, 1000);
  EXPECT_EQ(*h1[0].imp_total, 1210);

  procesar_contenido_apoc("20123456789;01/01/2024\n27111111110;10/03/2024\n");
  auto h2 = ejecutar_auditoria(
      "ACME", linea("01/03/2024", "20123456789", "OTRO NOMBRE", "9,00", "9,00", "9,00"),
      "12/03/2024 10:00");
  ASSERT_EQ(h2.size(), 1u);
  EXPECT_EQ(h2[0].cuit_emisor, "27111111110");
  EXPECT_EQ(h2[0].deteccion, "CAMBIO DE ESTADO ARCA (Auditado orig: 05/03/2024 09:07)");
  EXPECT_FALSE(h2[0].es_nuevo);

  EXPECT_TRUE(ejecutar_auditoria("ACME", linea("01/03/2024", "20123456789", "X", "1", "1", "1"),
                                 "13/03/2024 11:00")
                  .empty());
  EXPECT_EQ(historial(),
            "ACME|01/03/2024|20123456789|EMISOR UNO|1000.0|210.0|1210.0|1\n"
            "ACME|02/03/2024|27111111110|EMISOR DOS|500.0|105.0|605.0|1\n");
  EXPECT_EQ(prueba::sqlite(db, "SELECT DISTINCT fecha_auditoria FROM comprobantes_historicos;"),
            "05/03/2024 09:07\n");
}

TEST_F(Auditoria, ArchivoGrandeConRepetidosSeGuardaYMarcaEnOrden) {
  // Más filas que un lote de inserción, con repetidos y emisores listados salteados.
  procesar_contenido_apoc("20000000000;01/01/2024\n20000000003;02/01/2024\n20000000006;x\n");
  prueba::sqlite(db,
                 "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
                 "fecha_auditoria, notificado) VALUES ('ACME','viejo','20000000006',"
                 "'01/01/2020 10:00',0), ('OTRO','viejo','20000000006','01/01/2020 10:00',0);");
  std::string archivo;
  for (int i = 0; i < 300; ++i) {
    std::string cuit = std::to_string(20000000000LL + i % 9);
    archivo += linea(std::to_string(i / 2), cuit, "E" + std::to_string(i), "1", "1", "1");
  }
  auto hallazgos = ejecutar_auditoria("ACME", archivo, "05/03/2024 09:07");
  // Fechas 0..149, dos líneas por fecha con emisores distintos: (fecha, emisor) se repite solo
  // cuando coinciden ambos, y aquí nunca: 300 filas nuevas.
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT COUNT(*) FROM comprobantes_historicos WHERE "
                           "cliente='ACME' AND fecha_auditoria='05/03/2024 09:07';"),
            "300\n");
  auto repetido = ejecutar_auditoria("ACME", archivo + archivo, "06/03/2024 09:07");
  EXPECT_TRUE(repetido.empty());
  ASSERT_EQ(hallazgos.size(), 1u + 300 / 3);
  EXPECT_EQ(hallazgos[0].deteccion, "CAMBIO DE ESTADO ARCA (Auditado orig: 01/01/2020 10:00)");
  for (std::size_t k = 1; k < hallazgos.size(); ++k) {
    EXPECT_TRUE(hallazgos[k].es_nuevo);
    EXPECT_EQ(hallazgos[k].razon_social, "E" + std::to_string((k - 1) * 3));
  }
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente='ACME' "
                           "AND notificado=1; SELECT notificado FROM comprobantes_historicos "
                           "WHERE cliente='OTRO';"),
            "101\n0\n");
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT COUNT(*) FROM comprobantes_historicos WHERE notificado=1 "
                           "AND (CAST(cuit_emisor AS BIGINT) - 20000000000) % 3 != 0;"),
            "0\n");
}

// Un historial cuyos ids abarcan más de un tramo se lee por partes en varias conexiones: las
// claves y los pendientes de cada parte cuentan, y los hallazgos salen en orden de id. También con
// ids en los dos extremos de los enteros, como puede traerlos un archivo de otro lado.
TEST_F(Auditoria, HistorialDeMuchosIdsSeLeePorPartes) {
  SALTAR_CON_BASE_COMPARTIDA("ids escritos a mano y su contador en sqlite_sequence");
  restaurar_al_terminar = false;  // ids que la restauración no deja entrar
  const std::vector<std::vector<std::string>> ids_por_caso = {
      {"1", "2", "300000", "300001", "600000", "900000", "900001"},
      {"-9223372036854775808", "-9223372036854775807", "-5", "0", "4611686018427387904",
       "9223372036854000000", "9223372036854000001"}};
  for (const auto& ids : ids_por_caso) {
    prueba::sqlite(db, "DELETE FROM comprobantes_historicos; DELETE FROM sqlite_sequence;");
    procesar_contenido_apoc("20000000000;01/01/2024\n20000000003;02/01/2024\n20000000006;x\n");
    const std::vector<std::string> filas = {"'ACME', '01/01/2023', '20000000000', 'P1', 0",
                                            "'OTRO', '09/01/2023', '20000000006', 'O', 0",
                                            "'ACME', '02/01/2023', '20000000003', 'R', 1",
                                            "'ACME', '03/01/2023', '27000000000', 'N', 0",
                                            "'ACME', '04/01/2023', '20000000006', 'P2', 0",
                                            "'ACME', '05/01/2023', '20000000003', 'P3', 0",
                                            "'acme', '06/01/2023', '20000000006', 'a', 0"};
    std::string sql;
    for (std::size_t i = 0; i < filas.size(); ++i)
      sql +=
          "INSERT INTO comprobantes_historicos (id, cliente, fecha_factura, cuit_emisor, "
          "razon_social_emisor, notificado, fecha_auditoria) VALUES (" +
          ids[i] + ", " + filas[i] + ", '01/01/2020 10:00');";
    prueba::sqlite(db, sql);
    std::string archivo;
    for (const char* repetido :
         {"01/01/2023;20000000000", "02/01/2023;20000000003", "03/01/2023;27000000000",
          "04/01/2023;20000000006", "05/01/2023;20000000003"}) {
      const std::string r = repetido;
      archivo += linea(r.substr(0, 10), r.substr(11), "REPETIDO", "1", "1", "1");
    }
    archivo += linea("07/01/2023", "20000000000", "NUEVO1", "1", "1", "1") +
               linea("08/01/2023", "27000000001", "NUEVO2", "1", "1", "1") +
               linea("09/01/2023", "20000000006", "NUEVO3", "1", "1", "1");
    auto hallazgos = ejecutar_auditoria("ACME", archivo, "05/03/2024 09:07");
    std::vector<std::string> nombres;
    for (const auto& h : hallazgos) nombres.push_back(h.razon_social);
    EXPECT_EQ(nombres, (std::vector<std::string>{"P1", "P2", "P3", "NUEVO1", "NUEVO3"})) << ids[0];
    EXPECT_EQ(prueba::sqlite(db,
                             "SELECT razon_social_emisor, notificado FROM comprobantes_historicos "
                             "ORDER BY id;"),
              "P1|1\nO|0\nR|1\nN|0\nP2|1\nP3|1\na|0\nNUEVO1|1\nNUEVO2|0\nNUEVO3|1\n")
        << ids[0];
  }
}

TEST_F(Auditoria, FormasDeArchivoGuardanLoQueTienen) {
  // Muchas líneas vacías o sin nada, una línea enorme, todo repetido, y un ZIP casi vacío: cada
  // forma guarda exactamente sus comprobantes.
  const std::string uno = linea("01/03/2024", "20123456789", "UNO", "1,00", "2,00", "3,00");
  auto repetir = [](const std::string& bloque, int veces) {
    std::string s;
    for (int i = 0; i < veces; ++i) s += bloque;
    return s;
  };
  std::string muchos_campos = "01/03/2024;20123456789;UNO";
  for (int i = 0; i < 200000; ++i) muchos_campos += ";0";
  muchos_campos += ";1,00;2,00;3,00";
  const std::string fila_uno = "ACME|01/03/2024|20123456789|UNO|1.0|2.0|3.0|1\n";
  struct caso {
    const char* nombre;
    std::string archivo;
    std::string historial;
  } casos[] = {
      {"saltos y un comprobante al final", std::string(2000000, '\n') + uno, fila_uno},
      {"un comprobante y saltos", uno + std::string(2000000, '\n'), fila_uno},
      {"x\\n y un comprobante", repetir("x\n", 500000) + uno, fila_uno},
      {"CR LF vacíos entre comprobantes",
       repetir("\r\n", 300000) + uno + repetir("\r\n", 300000) +
           linea("02/03/2024", "27111111110", "DOS", "1", "1", "1"),
       fila_uno + "ACME|02/03/2024|27111111110|DOS|1.0|1.0|1.0|0\n"},
      {"una línea enorme", muchos_campos, fila_uno},
      {"una línea enorme sin comprobante", std::string(4 << 20, 'x'), ""},
      {"todo repetido",
       uno + repetir(linea("01/03/2024", "20123456789", "OTRO", "9", "9", "9"), 50000), fila_uno},
      {"ZIP de saltos y un comprobante",
       prueba::zip_por_partes("l.csv",
                              [uno, resto = prueba::partes_repetidas("\n", 30000000),
                               primero = true](std::string& parte) mutable {
                                if (primero) parte = uno;
                                primero = false;
                                return resto(parte);
                              }),
       fila_uno},
  };
  for (const auto& k : casos) {
    SetUp();
    procesar_contenido_apoc("20123456789;01/01/2024\n");
    auto hallazgos = ejecutar_auditoria("ACME", k.archivo, "05/03/2024 09:07");
    EXPECT_EQ(historial(), k.historial) << k.nombre;
    EXPECT_EQ(hallazgos.size(), k.historial.empty() ? 0u : 1u) << k.nombre;
  }
}

TEST_F(Auditoria, ArchivoDeMuchosTrozosGuardaEnOrdenDelArchivo) {
  // Más comprobantes distintos que los que el conjunto de claves aloja al empezar, repetidos en
  // una segunda vuelta, con relleno para pasar varias veces el largo de un trozo: las filas quedan
  // una por clave, en el orden del archivo, con los datos de la primera aparición.
  procesar_contenido_apoc("20000000000;01/01/2024\n");
  constexpr int N = 40000;
  const std::string relleno(150, ' ');
  std::string archivo;
  for (int vuelta = 0; vuelta < 2; ++vuelta)
    for (int i = 0; i < N; ++i) {
      archivo +=
          linea(std::to_string(i % 28 + 1) + "/03/2024", std::to_string(20000000000LL + i / 28),
                (vuelta ? "R" : "E") + std::to_string(i), "1", "1", "1");
      if (i % 3 == 0) archivo += relleno + "\r\n";
    }
  ASSERT_GT(archivo.size(), 2u * (4u << 20));
  auto hallazgos = ejecutar_auditoria("ACME", archivo, "05/03/2024 09:07");
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT COUNT(*), COUNT(DISTINCT cuit_emisor || fecha_factura) FROM "
                           "comprobantes_historicos;"
                           "SELECT COUNT(*) FROM comprobantes_historicos WHERE "
                           "razon_social_emisor != 'E' || (id - 1);"),
            std::to_string(N) + "|" + std::to_string(N) + "\n0\n");
  // Los 28 comprobantes del emisor listado, en orden de id.
  ASSERT_EQ(hallazgos.size(), 28u);
  for (std::size_t k = 0; k < hallazgos.size(); ++k)
    EXPECT_EQ(hallazgos[k].razon_social, "E" + std::to_string(k));
}

TEST_F(Auditoria, ZipQueDescomprimidoPasaElTopeNoGuardaNada) {
  // Unos 500 KiB que descomprimidos pasan por un byte los 512 MiB.
  auto p = auditar("ACME", prueba::zip_repetido(
                               "grande.csv", linea("01/03/2024", "20123456789", "A", "1", "1", "1"),
                               brenvia::entrada::TOPE_ENTRADA_ZIP + 1));
  EXPECT_NE(p.find("❌ ERROR AL PROCESAR"), std::string::npos);
  EXPECT_NE(p.find("supera el tamaño máximo de 512 MiB descomprimido: no se procesó nada."),
            std::string::npos);
  EXPECT_EQ(historial(), "");
}

TEST_F(Auditoria, RepetidosClientesYNombres) {
  procesar_contenido_apoc("30999999990;01/01/2024\n");
  const std::string archivo =
      linea("01/03/2024", "30999999990", "PRIMERA", "10,00", "2,10", "12,10") +
      linea("01/03/2024", "30999999990", "SEGUNDA", "99,00", "9,00", "108,00") +
      linea("02/03/2024", "30999999990", "OTRA FECHA", "1,00", "0,21", "1,21");
  auto pagina = auditar("  lácteos del sur\xc2\xa0", archivo);
  EXPECT_NE(pagina.find("⚠️ ALERTA NOVEDADES ARCA - LÁCTEOS DEL SUR</h1>"), std::string::npos);
  auditar("Lácteos del Sur", archivo);
  auditar("LACTEOS DEL SUR", archivo);
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT cliente, razon_social_emisor, notificado FROM "
                           "comprobantes_historicos ORDER BY id;"),
            "LÁCTEOS DEL SUR|PRIMERA|1\nLÁCTEOS DEL SUR|OTRA FECHA|1\n"
            "LACTEOS DEL SUR|PRIMERA|1\nLACTEOS DEL SUR|OTRA FECHA|1\n");
  // Segunda vez el mismo archivo para el mismo cliente: nada nuevo y nada pendiente.
  auto sin = auditar("lácteos del sur", archivo);
  EXPECT_NE(sin.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos);
  EXPECT_NE(sin.find("<strong class=\"text-amber-400\">LÁCTEOS DEL SUR</strong>."),
            std::string::npos);
}

// Un nombre de cliente, un campo del archivo o una fecha del padrón con bytes que no son UTF-8 o
// con un byte nulo se guarda limpio, cada uno de esos caracteres como U+FFFD (lo mismo que ya hace
// la lectura con una secuencia inválida): igual en el archivo local y en la base compartida, que no
// acepta esos bytes en un texto. El cliente se ve en el tablero, su alerta se pide y se borra con
// el nombre tal como vino, y pedir las alertas de un nombre así que no está da "sin alertas".
TEST_F(Auditoria, NombresConBytesInvalidosONulosSeGuardanLimpios) {
  const std::string marca = "\xEF\xBB\xBF";  // la de orden de bytes: el archivo es UTF-8
  struct caso {
    const char* nombre;
    std::string cliente;       // como llega en el formulario
    std::string emisor;        // como está en el archivo
    std::string fecha_padron;  // como está en el padrón cargado
    std::string guardado;      // cliente|razón social|fecha de inclusión, en la base
  } casos[] = {
      {"cliente con un byte que no es UTF-8", "acme \xff sa", "EMISOR", "01/01/2024",
       "ACME \uFFFD SA|EMISOR|01/01/2024"},
      {"cliente con una secuencia cortada al final", "acme \xc3", "EMISOR", "01/01/2024",
       "ACME \uFFFD|EMISOR|01/01/2024"},
      {"cliente con un byte nulo", std::string("ac\0me", 5), "EMISOR", "01/01/2024",
       "AC\uFFFDME|EMISOR|01/01/2024"},
      {"emisor con un byte nulo en un archivo Latin-1", "acme", std::string("EMI\0SOR \xd1", 9),
       "01/01/2024", "ACME|EMI\uFFFDSOR Ñ|01/01/2024"},
      {"emisor con un byte nulo en un archivo UTF-8", "acme", std::string("ÑAN\0DÚ", 8),
       "01/01/2024", "ACME|ÑAN\uFFFDDÚ|01/01/2024"},
      {"emisor con bytes inválidos en un archivo UTF-8", "acme", "ÑANDÚ \xff\xfe", "01/01/2024",
       "ACME|ÑANDÚ \uFFFD\uFFFD|01/01/2024"},
      {"fecha del padrón con un byte nulo", "acme", "EMISOR", std::string("01/01\0/2024", 11),
       "ACME|EMISOR|01/01\uFFFD/2024"},
      {"fecha del padrón con un byte que no es UTF-8", "acme", "EMISOR", "01/01/2024 \xd1",
       "ACME|EMISOR|01/01/2024 Ñ"},
  };
  for (const auto& k : casos) {
    SetUp();
    prueba::sqlite(db, "UPDATE configuracion SET valor = '1';");  // términos aceptados
    auto cli = servicio->cliente();
    auto carga =
        cli.Post("/cargar-base-manual",
                 prueba::formulario({}, {{"file_apoc", "30999999990;" + k.fecha_padron + "\n"}}));
    ASSERT_TRUE(carga) << k.nombre;
    EXPECT_EQ(carga->status, 200) << k.nombre;
    // Los emisores con caracteres de dos bytes van en un archivo UTF-8, con su marca al comienzo.
    const bool utf8 = k.emisor.find("Ñ") != std::string::npos;
    const std::string pagina =
        auditar(k.cliente, (utf8 ? marca : "") + linea("01/03/2024", "30999999990", k.emisor,
                                                       "10,00", "2,10", "12,10"));
    const std::string cliente = k.guardado.substr(0, k.guardado.find('|'));
    EXPECT_NE(pagina.find("⚠️ ALERTA NOVEDADES ARCA - " + cliente + "</h1>"), std::string::npos)
        << k.nombre << "\n"
        << pagina;
    EXPECT_EQ(prueba::sqlite(db,
                             "SELECT h.cliente, h.razon_social_emisor, a.fecha_inclusion FROM "
                             "comprobantes_historicos h JOIN base_apoc a ON a.cuit = "
                             "h.cuit_emisor ORDER BY h.id;"),
              k.guardado + "\n")
        << k.nombre;
    auto tablero = cli.Get("/");
    ASSERT_TRUE(tablero) << k.nombre;
    EXPECT_NE(tablero->body.find(cliente), std::string::npos) << k.nombre;
    // Las alertas del nombre tal como vino (el formulario lo normaliza al guardarlo, la consulta
    // de alertas no): las del guardado se ven; las de un nombre hostil que no está, ninguna.
    auto alertas = cli.Get("/alertas?cliente=" + brenvia::aplicacion::codificar_porciento(cliente));
    ASSERT_TRUE(alertas) << k.nombre;
    EXPECT_NE(alertas->body.find("📋 ALERTAS APOC"), std::string::npos) << k.nombre;
    alertas = cli.Get("/alertas?cliente=" + brenvia::aplicacion::codificar_porciento(k.cliente));
    ASSERT_TRUE(alertas) << k.nombre;
    EXPECT_EQ(alertas->body.find("NO SE PUDIERON LEER"), std::string::npos) << k.nombre << "\n"
                                                                            << alertas->body;
    auto borrado = cli.Post("/eliminar-cliente", httplib::Params{{"cliente_eliminar", k.cliente}});
    ASSERT_TRUE(borrado) << k.nombre;
    EXPECT_EQ(prueba::sqlite(db, "SELECT count(*) FROM comprobantes_historicos;"), "0\n")
        << k.nombre << "\n"
        << borrado->body;
  }
}

// Lo que llega de afuera se guarda con a lo sumo 1.000 caracteres: un nombre de emisor, una fecha
// de factura, el nombre del cliente del formulario y la fecha de inclusión del padrón más largos
// quedan con sus 999 primeros y "…"; uno de 1.000 justos, entero. La página de la corrida lo dice
// una sola vez, y queda chica aunque el archivo traiga nombres de megas.
TEST_F(Auditoria, TextosLargosSeGuardanCortadosYLaPaginaLoDiceUnaVez) {
  procesar_contenido_apoc("20123456789;" + std::string(3000, 'I') + "\n");
  const std::string mega(2 << 20, 'N');
  const std::string archivo =
      linea("01/03/2024", "20123456789", mega, "1,00", "0,21", "1,21") +
      linea("02/03/2024", "20123456789", mega + "X", "1,00", "0,21", "1,21") +
      linea("03/03/2024", "20123456789", std::string(1000, 'M'), "1,00", "0,21", "1,21") +
      linea(std::string(5000, 'F'), "27111111110", "EMISOR", "1,00", "0,21", "1,21");
  const std::string cliente = "  " + std::string(1500, 'c') + " ";
  const std::string cliente_guardado = std::string(999, 'C') + "…";
  auto pagina = auditar(cliente, archivo);
  EXPECT_EQ(prueba::sqlite(db, "SELECT cliente = '" + cliente_guardado +
                                   "', length(fecha_factura), substr(fecha_factura, 999), "
                                   "length(razon_social_emisor), substr(razon_social_emisor, 998) "
                                   "FROM comprobantes_historicos ORDER BY id;"),
            "1|10||1000|NN…\n"
            "1|10||1000|NN…\n"
            "1|10||1000|MMM\n"
            "1|1000|F…|6|\n");
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT length(fecha_inclusion), substr(fecha_inclusion, 999) "
                           "FROM base_apoc;"),
            "1000|I…\n");
  auto veces = [&](const std::string& texto) {
    std::size_t n = 0;
    for (auto i = pagina.find(texto); i != std::string::npos; i = pagina.find(texto, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(veces("El nombre del cliente superaba los 1.000 caracteres y se guardó cortado "
                  "(termina en «…»)."),
            1u);
  EXPECT_EQ(veces("2 nombres de emisor superaban los 1.000 caracteres y se guardaron cortados "
                  "(terminan en «…»)."),
            1u);
  EXPECT_EQ(veces("1 fecha de factura superaba los 1.000 caracteres y se guardó cortada (termina "
                  "en «…»)."),
            1u);
  EXPECT_EQ(veces("⚠️ ALERTA NOVEDADES ARCA - " + cliente_guardado + "</h1>"), 1u);
  EXPECT_LT(pagina.size(), 64u << 10);

  // El mismo archivo otra vez: los textos cortados son la misma clave, nada se guarda de nuevo y
  // solo el nombre del cliente se avisa cortado.
  auto otra = auditar(cliente, archivo);
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos;"), "4\n");
  EXPECT_NE(otra.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos);
  EXPECT_NE(otra.find("El nombre del cliente superaba"), std::string::npos);
  EXPECT_EQ(otra.find("nombres de emisor superaban"), std::string::npos);
  EXPECT_EQ(otra.find("fecha de factura superaba"), std::string::npos);
  // Un nombre de cliente de 1.000 justos queda entero y la página no avisa nada.
  auto justo =
      auditar(std::string(1000, 'J'), linea("04/03/2024", "27111111110", "E", "1", "1", "1"));
  EXPECT_EQ(justo.find("superaba"), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT length(cliente) FROM comprobantes_historicos WHERE cliente "
                           "LIKE 'J%';"),
            "1000\n");
}

TEST_F(Auditoria, PaginaDeHallazgosEscapaYOrdenaPorId) {
  prueba::sqlite(db,
                 "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
                 "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) "
                 "VALUES ('O''HARA & <CO> \"X\"', '<01>', '2012345678²', 'A&B', NULL, 1, 2, "
                 "'01/01/2020 10:00', 0),"
                 "('O''HARA & <CO> \"X\"', 'f', NULL, NULL, NULL, NULL, NULL, NULL, 0);");
  procesar_contenido_apoc("20123456786;\"<b>\"\n");
  prueba::sqlite(db, "INSERT INTO base_apoc VALUES ('2012345678²', '2&3');");
  auto p = auditar("o'hara & <co> \"x\"",
                   linea("03/03/2024", "20123456786", "<script>", "-5,00", "1,00", "2,00"));
  EXPECT_NE(p.find("ALERTA NOVEDADES ARCA - O&#x27;HARA &amp; &lt;CO&gt; &quot;X&quot;</h1>"),
            std::string::npos);
  EXPECT_EQ(p.find("<script>"), std::string::npos);
  auto primera = p.find("2012345678²");
  auto segunda = p.find("&lt;script&gt;");
  ASSERT_NE(primera, std::string::npos);
  ASSERT_NE(segunda, std::string::npos);
  EXPECT_LT(primera, segunda);
  EXPECT_NE(p.find("<td class=\"px-2 py-2 align-top font-mono text-right text-slate-300 "
                   "whitespace-nowrap\">—</td>"),
            std::string::npos);
  EXPECT_NE(p.find("<td class=\"px-2 py-2 align-top text-center font-bold text-red-400 "
                   "whitespace-nowrap\">2&amp;3</td>"),
            std::string::npos);
  EXPECT_NE(p.find("bg-amber-500 text-slate-950 inline-block text-xs px-2 py-1 rounded-lg "
                   "font-bold shadow\">"
                   "CAMBIO DE ESTADO ARCA (Auditado orig: 01/01/2020 10:00)"),
            std::string::npos);
  EXPECT_NE(
      p.find("bg-red-600 text-white inline-block text-xs px-2 py-1 rounded-lg font-bold shadow\">"
             "NUEVA ALERTA ("),
      std::string::npos);
  // Nueve celdas por fila, también con valores vacíos.
  std::size_t filas = 0, celdas = 0;
  for (auto i = p.find("<tr class=\"bg-slate-800"); i != std::string::npos;
       i = p.find("<tr class=\"bg-slate-800", i + 1))
    ++filas;
  for (auto i = p.find("<td "); i != std::string::npos; i = p.find("<td ", i + 1)) ++celdas;
  EXPECT_EQ(filas, 2u);
  EXPECT_EQ(celdas, 18u);
}

TEST_F(Auditoria, FallaAntesDelPrimerConfirmarNoGuardaNada) {
  SALTAR_CON_BASE_COMPARTIDA("la falla se provoca con un disparador de SQLite");
  restaurar_al_terminar = false;  // un disparador que la restauración no deja entrar
  reemplazar_ultimo_reporte({{hallazgo{"PREVIO"}}, "PREVIO"});
  prueba::sqlite(
      db,
      "CREATE TRIGGER falla BEFORE INSERT ON comprobantes_historicos "
      "WHEN NEW.cuit_emisor = '27111111110' BEGIN SELECT RAISE(ABORT, 'disco <lleno>'); END;");
  auto p = auditar("ACME", linea("01/03/2024", "20123456789", "A", "1", "1", "1") +
                               linea("02/03/2024", "27111111110", "B", "1", "1", "1"));
  EXPECT_NE(p.find("❌ ERROR AL PROCESAR"), std::string::npos);
  EXPECT_NE(p.find("Error de base de datos: Falló la base de datos. (disco &lt;lleno&gt;)"),
            std::string::npos);
  EXPECT_NE(p.find("⬅️ Volver a Cargar"), std::string::npos);
  EXPECT_EQ(historial(), "");
  EXPECT_EQ(leer_ultimo_reporte().cliente, "PREVIO");
}

TEST_F(Auditoria, FallaEntreLosDosConfirmarGuardaSinMarcar) {
  SALTAR_CON_BASE_COMPARTIDA("la falla se provoca con un disparador de SQLite");
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  reemplazar_ultimo_reporte({{hallazgo{"PREVIO"}}, "PREVIO"});
  prueba::sqlite(db,
                 "CREATE TRIGGER falla BEFORE UPDATE ON comprobantes_historicos "
                 "BEGIN SELECT RAISE(ABORT, 'sin lugar'); END;");
  auto p = auditar("ACME", linea("01/03/2024", "20123456789", "A", "1", "1", "1"));
  EXPECT_NE(p.find("sin lugar"), std::string::npos);
  EXPECT_EQ(historial(), "ACME|01/03/2024|20123456789|A|1.0|1.0|1.0|0\n");
  EXPECT_EQ(leer_ultimo_reporte().cliente, "PREVIO");
  prueba::sqlite(db, "DROP TRIGGER falla;");
  auto otra = auditar("ACME", "");
  EXPECT_NE(otra.find("ALERTA NOVEDADES ARCA - ACME"), std::string::npos);
  EXPECT_EQ(historial(), "ACME|01/03/2024|20123456789|A|1.0|1.0|1.0|1\n");
}

// Con el padrón vacío no se cruzó nada: la respuesta no es "sin novedades". Los comprobantes
// quedan pendientes y salen como cambio de estado cuando llega la lista.
TEST_F(Auditoria, PadronVacioAvisaYGuardaPendientes) {
  auto p = auditar("ACME", linea("01/03/2024", "20123456789", "A", "1", "1", "1"));
  EXPECT_NE(p.find("⚠️ SIN BASE APOC CARGADA"), std::string::npos);
  EXPECT_NE(p.find("Los comprobantes quedaron guardados y se cruzarán en cuanto se cargue la base "
                   "APOC."),
            std::string::npos);
  EXPECT_NE(p.find("⬅️ Volver al Inicio"), std::string::npos);
  EXPECT_EQ(p.find("SIN NOVEDADES"), std::string::npos);
  EXPECT_EQ(p.find("limpios"), std::string::npos);
  EXPECT_EQ(historial(), "ACME|01/03/2024|20123456789|A|1.0|1.0|1.0|0\n");
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  auto despues = auditar("ACME", "");
  EXPECT_NE(despues.find("ALERTA NOVEDADES ARCA - ACME"), std::string::npos);
  EXPECT_EQ(historial(), "ACME|01/03/2024|20123456789|A|1.0|1.0|1.0|1\n");
}

// Con la base compartida, otro puesto que tiene tomado el historial más de 5 s: la auditoría se
// rinde (también en su segundo intento) con la frase del otro puesto y no guarda nada.
TEST_F(Auditoria, BaseOcupadaPorOtroPuestoLoDiceEnCastellano) {
  if (!prueba::motor_pg()) GTEST_SKIP() << "Solo con la base compartida.";
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  std::thread otro_puesto([&] {
    prueba::sqlite(db,
                   "BEGIN; LOCK TABLE comprobantes_historicos IN EXCLUSIVE MODE; "
                   "SELECT pg_sleep(12); COMMIT;");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto p = auditar("ACME", linea("01/03/2024", "20123456789", "A", "1", "1", "1"));
  otro_puesto.join();
  EXPECT_NE(p.find("❌ ERROR AL PROCESAR"), std::string::npos) << p;
  EXPECT_NE(p.find("Error de base de datos: La base está ocupada por otro puesto; vuelva a "
                   "intentar. ("),
            std::string::npos)
      << p;
  EXPECT_EQ(prueba::sqlite(db, "SELECT count(*) FROM comprobantes_historicos;"), "0\n");
}

// Con otro programa escribiendo en la base, la página da primero la frase en castellano y después
// el texto del motor.
TEST_F(Auditoria, BaseOcupadaPorOtroProgramaLoDiceEnCastellano) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  prueba::sqlite_abierto otro(db);
  otro.correr("BEGIN EXCLUSIVE; UPDATE configuracion SET valor = valor;");
  auto p = auditar("ACME", linea("01/03/2024", "20123456789", "A", "1", "1", "1"));
  otro.correr("ROLLBACK;");
  EXPECT_NE(p.find("❌ ERROR AL PROCESAR"), std::string::npos);
  EXPECT_NE(p.find("Error de base de datos: La base está ocupada por otro programa; vuelva a "
                   "intentar. (database is locked)"),
            std::string::npos)
      << p;
}

// Si la corrida falla después de guardar (aquí, la base rechaza marcar los informados), la página
// no es el error genérico: dice que los comprobantes quedaron guardados, cuántos, y cómo terminar
// el cruce; lo guardado queda, sin marcar, y la revisión siguiente lo informa.
TEST_F(Auditoria, FallaTrasGuardarDiceQueSeGuardo) {
  SALTAR_CON_BASE_COMPARTIDA("la falla se provoca con un disparador de SQLite");
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  prueba::sqlite(db,
                 "CREATE TRIGGER sin_marcar BEFORE UPDATE OF notificado ON "
                 "comprobantes_historicos BEGIN SELECT RAISE(ABORT, 'disco de prueba'); END;");
  auto p = auditar("ACME", std::string(ENCABEZADO) +
                               linea("01/03/2024", "20123456789", "A", "1", "1", "1") +
                               linea("02/03/2024", "27000000006", "B", "1", "1", "1"));
  EXPECT_NE(p.find("⚠️ COMPROBANTES GUARDADOS, CRUCE SIN TERMINAR"), std::string::npos) << p;
  EXPECT_EQ(p.find("ERROR AL PROCESAR"), std::string::npos) << p;
  EXPECT_NE(p.find("quedaron guardados en el historial"), std::string::npos) << p;
  EXPECT_NE(p.find("Comprobantes leídos"), std::string::npos) << p;
  EXPECT_NE(p.find(": 2 (2 nuevos)."), std::string::npos) << p;
  EXPECT_NE(p.find("disco de prueba"), std::string::npos) << p;
  EXPECT_EQ(prueba::sqlite(db, "SELECT cuit_emisor, notificado FROM comprobantes_historicos;"),
            "20123456789|0\n27000000006|0\n");
  prueba::sqlite(db, "DROP TRIGGER sin_marcar;");
  auto revisada = auditar("ACME", "");
  EXPECT_NE(revisada.find("ALERTA NOVEDADES ARCA - ACME"), std::string::npos) << revisada;
}

// Otro programa con una escritura a medio hacer: volver a subir un archivo ya guardado solo lee y
// no falla; uno con comprobantes nuevos espera a que el otro termine y guarda.
TEST_F(Auditoria, ConOtroEscritorActivo) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  const std::string archivo = linea("01/03/2024", "20123456789", "A", "1", "1", "1");
  auditar("ACME", archivo);
  auto otro = std::make_unique<prueba::sqlite_abierto>(db);
  otro->correr("BEGIN IMMEDIATE; UPDATE configuracion SET valor = valor;");
  auto repetido = auditar("ACME", archivo);
  EXPECT_NE(repetido.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos) << repetido;

  // El otro confirma al segundo; mientras tanto llega un comprobante nuevo.
  std::thread confirmar_luego([&otro] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    otro->mandar("COMMIT;");
  });
  auto nuevo = auditar("ACME", archivo + linea("02/03/2024", "20123456789", "B", "1", "1", "1"));
  confirmar_luego.join();
  otro.reset();
  EXPECT_NE(nuevo.find("ALERTA NOVEDADES ARCA - ACME"), std::string::npos) << nuevo;
  EXPECT_EQ(
      historial(),
      "ACME|01/03/2024|20123456789|A|1.0|1.0|1.0|1\nACME|02/03/2024|20123456789|B|1.0|1.0|1.0|1\n");
}

TEST_F(Auditoria, ZipIlegibleMuestraLaFalla) {
  auto p = auditar("ACME", prueba::armar_zip({}));
  EXPECT_NE(p.find("Error de archivo: El archivo ZIP no contiene ningún archivo."),
            std::string::npos);
}

TEST_F(Auditoria, ExportacionLeidaConOpenpyxl) {
  auto cli = servicio->cliente();
  auto nada = cli.Get("/exportar-excel");
  EXPECT_EQ(nada->body, "{\"status\":\"error\",\"msj\":\"No hay datos para exportar.\"}");
  EXPECT_EQ(nada->get_header_value("Content-Type"), "application/json");

  procesar_contenido_apoc("20123456789;=1+1\n30999999990;01/01/2024\n");
  auditar("cliente ejemplo sa",
          linea("01/03/2024", "20123456789", "=HYPERLINK(\"x\")", "1.000,50", "210,00", "0,10") +
              linea("0001", "30999999990", "", "-5,00", "", "3") +
              linea("02/03/2024", "27111111110", "NO LISTADO", "1", "1", "1"));
  auto r = cli.Get("/exportar-excel");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // El cliente de la biblioteca entrega la cabecera con los "%HH" ya decodificados.
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"Reporte_APOC_CLIENTE EJEMPLO SA.xlsx\"; "
            "filename*=UTF-8''Reporte_APOC_CLIENTE EJEMPLO SA.xlsx");
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(r->has_header("Content-Length"));
  const std::string salida =
      prueba::leer_libro(carpeta.ruta, r->body,
                         "import sys, openpyxl\n"
                         "wb = openpyxl.load_workbook(sys.argv[1])\n"
                         "print(wb.sheetnames)\n"
                         "for hoja in wb.worksheets:\n"
                         "    for fila in hoja.iter_rows():\n"
                         "        print([(c.value, c.data_type) for c in fila])\n");
  // Los tres emisores del archivo tienen el dígito verificador equivocado: van también en la
  // segunda hoja, tal como se leyeron del archivo.
  EXPECT_EQ(salida,
            "['APOC CLIENTE EJ', 'CUIT inválido']\n"
            "[('Cliente', 's'), ('Fecha Factura', 's'), ('CUIT Emisor', 's'), ('Razón Social', "
            "'s'), ('Imp. Neto', 's'), ('IVA', 's'), ('Total', 's'), ('Inclusión APOC', 's'), "
            "('Detección en Programa', 's')]\n"
            "[('CLIENTE EJEMPLO SA', 's'), ('01/03/2024', 's'), ('20123456789', 's'), "
            "('=HYPERLINK(\"x\")', 's'), (1000.5, 'n'), (210, 'n'), (0.1, 'n'), ('=1+1', 's'), "
            "('NUEVA ALERTA (" +
                leer_ultimo_reporte().hallazgos[0].deteccion.substr(14) +
                "', 's')]\n"
                "[('CLIENTE EJEMPLO SA', 's'), ('0001', 's'), ('30999999990', 's'), (None, 'n'), "
                "(30999999990, 'n'), (1, 'n'), (3, 'n'), ('01/01/2024', 's'), "
                "('NUEVA ALERTA (" +
                leer_ultimo_reporte().hallazgos[1].deteccion.substr(14) +
                "', 's')]\n"
                "[('Fecha Factura', 's'), ('CUIT Emisor', 's'), ('Razón Social', 's'), ('Total', "
                "'s')]\n"
                "[('01/03/2024', 's'), ('20123456789', 's'), ('=HYPERLINK(\"x\")', 's'), (0.1, "
                "'n')]\n"
                "[('0001', 's'), ('30999999990', 's'), (None, 'n'), (3, 'n')]\n"
                "[('02/03/2024', 's'), ('27111111110', 's'), ('NO LISTADO', 's'), (1, 'n')]\n");

  // Una corrida sin hallazgos vacía el último reporte.
  auditar("OTRO", "");
  EXPECT_EQ(cli.Get("/exportar-excel")->body,
            "{\"status\":\"error\",\"msj\":\"No hay datos para exportar.\"}");
}

// El nombre de la hoja; la cabecera de la descarga, con nombres hostiles, está en
// prueba_alertas.cpp (por HTTP).
TEST(Exportacion, NombresDeHojaYDeArchivo) {
  struct caso {
    std::string cliente;
    std::string hoja;
    std::string disposicion;
  } casos[] = {
      {"CLIENTE EJEMPLO SA", "APOC CLIENTE EJ",
       "attachment; filename=\"Reporte_APOC_CLIENTE EJEMPLO SA.xlsx\"; "
       "filename*=UTF-8''Reporte_APOC_CLIENTE%20EJEMPLO%20SA.xlsx"},
      {"", "APOC ",
       "attachment; filename=\"Reporte_APOC_.xlsx\"; filename*=UTF-8''Reporte_APOC_.xlsx"},
      {"ACME", "APOC ACME",
       "attachment; filename=\"Reporte_APOC_ACME.xlsx\"; filename*=UTF-8''Reporte_APOC_ACME.xlsx"},
      {"ÑANDÚ SA", "APOC ÑANDÚ SA",
       "attachment; filename=\"Reporte_APOC_NANDU SA.xlsx\"; "
       "filename*=UTF-8''Reporte_APOC_%C3%91AND%C3%9A%20SA.xlsx"},
      {"A/B:C*D?E[F]", "APOC A_B_C_D_E_",
       "attachment; filename=\"Reporte_APOC_A_B_C_D_E_F_.xlsx\"; "
       "filename*=UTF-8''Reporte_APOC_A_B%3AC%2AD%3FE%5BF%5D.xlsx"},
      {"O'", "APOC O_",
       "attachment; filename=\"Reporte_APOC_O_.xlsx\"; filename*=UTF-8''Reporte_APOC_O%27.xlsx"},
      {"东方公司", "APOC 东方公司",
       "attachment; filename=\"Reporte_APOC_____.xlsx\"; "
       "filename*=UTF-8''Reporte_APOC_%E4%B8%9C%E6%96%B9%E5%85%AC%E5%8F%B8.xlsx"},
  };
  for (const auto& k : casos) {
    EXPECT_EQ(nombre_hoja(k.cliente), k.hoja) << k.cliente;
    EXPECT_EQ(disposicion_descarga(k.cliente), k.disposicion) << k.cliente;
  }
}

namespace {

// Un texto Latin-1 escrito en UTF-16 con su marca, de a dos bytes por carácter, en el orden dado.
std::string en_utf16(const std::string& latin1, bool menor_primero) {
  std::string s = menor_primero ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : latin1) {
    const std::string par = {c, '\0'};
    s += menor_primero ? par : std::string{'\0', c};
  }
  return s;
}

const char* XML_HOJA = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// Un libro Excel mínimo armado a mano, con la hoja dada (sus filas en <sheetData>) en
// xl/worksheets/hoja.xml y las cadenas compartidas dadas (cada una ya como <si>).
std::string libro_xlsx(const std::string& filas, const std::string& cadenas,
                       const std::string& antes_de_la_hoja = "") {
  return prueba::armar_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
       {"xl/workbook.xml",
        std::string("<workbook ") + XML_HOJA +
            " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<sheets><sheet name=\"Mis Comprobantes\" sheetId=\"1\" r:id=\"rId7\"/>"
            "<sheet name=\"Otra\" sheetId=\"2\" r:id=\"rId8\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId8\" Target=\"worksheets/otra.xml\"/>"
        "<Relationship Id=\"rId7\" Target=\"worksheets/hoja.xml\"/></Relationships>"},
       {"xl/sharedStrings.xml", std::string("<sst ") + XML_HOJA + ">" + cadenas + "</sst>"},
       {"xl/worksheets/otra.xml",
        std::string("<worksheet ") + XML_HOJA +
            "><sheetData><row><c t=\"inlineStr\"><is><t>01/01/2024;30999999990;OTRA</t></is>"
            "</c></row></sheetData></worksheet>"},
       {"xl/worksheets/hoja.xml", antes_de_la_hoja + "<worksheet " + XML_HOJA + "><sheetData>" +
                                      filas + "</sheetData></worksheet>"}});
}

}  // namespace

// Lo que suben los usuarios, tal como lo dejan Excel y los programas de siempre: cada forma da sus
// comprobantes, o una página que dice que no se leyó ninguno y qué había en su lugar, y nunca
// "todos limpios" sin haber leído nada. Cada página dice cuántos comprobantes leyó.
TEST_F(Auditoria, ArchivosComoLosSubenLosUsuarios) {
  const std::string uno =
      linea("01/03/2024", "20123456789", "EMISOR UNO", "1.000,50", "210,00", "1.210,50");
  const std::string fila_uno = "ACME|01/03/2024|20123456789|EMISOR UNO|1000.5|210.0|1210.5|1\n";
  // "Texto Unicode" de Excel: UTF-16 con marca, campos separados por tabuladores.
  const std::string unicode =
      "Fecha\tTipo\tNro. Doc. Emisor\tDenominaci\xf3n Emisor\tImp. Neto Gravado\tIVA\tImp. "
      "Total\r\n"
      "01/03/2024\t1\t20123456789\t\xd1"
      "AND\xda SA\t1000,50\t210,00\t1210,50\r\n";
  const std::string fila_unicode = "ACME|01/03/2024|20123456789|ÑANDÚ SA|1000.5|210.0|1210.5|1\n";
  const std::string cientifica = std::string(ENCABEZADO) +
                                 linea("01/03/2024", "2,01235E+10", "EMISOR UNO", "1", "1", "1") +
                                 linea("02/03/2024", "2,71111E+10", "EMISOR DOS", "1", "1", "1");
  const std::string leame = "Exportado de Mis Comprobantes.\r\nVer el archivo CSV adjunto.\r\n";
  const std::string hoja =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>CUIT</t>"
      "</is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"C2\"><v>20123456789</v></c>"
      "<c r=\"D2\" t=\"s\"><v>1</v></c><c r=\"E2\"><v>1000.5</v></c>"
      "<c r=\"F2\" t=\"inlineStr\"><is><t>210,00</t></is></c><c r=\"G2\"><f>E2+F2</f>"
      "<v>1210.5</v></c></row>";
  const std::string cadenas =
      "<si><t>Fecha</t></si><si><t>EMISOR; UNO</t></si>"
      "<si><r><t>01/03</t></r><r><t>/2024</t></r><rPh><t>x</t></rPh></si>";
  struct caso {
    const char* nombre;
    std::string archivo;
    std::vector<std::string> dice;
    std::string historial;
  } casos[] = {
      {"UTF-16 con marca, menor primero",
       en_utf16(unicode, true),
       {"⚠️ ALERTA NOVEDADES ARCA - ACME", "Comprobantes leídos del archivo: 1 (1 nuevo)."},
       fila_unicode},
      {"UTF-16 con marca, mayor primero",
       en_utf16(unicode, false),
       {"⚠️ ALERTA NOVEDADES ARCA - ACME", "Comprobantes leídos del archivo: 1 (1 nuevo)."},
       fila_unicode},
      {"CUIT en notación científica",
       cientifica,
       {"⚠️ NO SE LEYÓ NINGÚN COMPROBANTE",
        "2 comprobantes tienen el CUIT en notación científica (Excel lo redondeó): exporte de "
        "nuevo el archivo sin abrirlo en Excel.",
        "Tiene 3 líneas con texto, pero ninguna con un CUIT de 11 dígitos. La primera dice:",
        "Comprobantes leídos del archivo: 0."},
       ""},
      {"ZIP con carpeta y léame antes del CSV",
       prueba::armar_zip({{"Mis Comprobantes/", "", false},
                          {"Mis Comprobantes/LEAME.txt", leame},
                          {"Mis Comprobantes/comprobantes.csv", std::string(ENCABEZADO) + uno}}),
       {"⚠️ ALERTA NOVEDADES ARCA - ACME",
        "Comprobantes leídos del archivo «Mis Comprobantes/comprobantes.csv» del ZIP: 1 (1 "
        "nuevo)."},
       fila_uno},
      {"ZIP con solo un léame",
       prueba::armar_zip({{"carpeta/", "", false}, {"LEAME.txt", leame}}),
       {"⚠️ NO SE LEYÓ NINGÚN COMPROBANTE", "Se leyó el archivo «LEAME.txt» del ZIP.",
        "Tiene 2 líneas con texto, pero ninguna con un CUIT de 11 dígitos. La primera dice:",
        "Exportado de Mis Comprobantes."},
       ""},
      {"libro Excel (.xlsx)",
       libro_xlsx(hoja, cadenas),
       {"⚠️ ALERTA NOVEDADES ARCA - ACME",
        "Comprobantes leídos de la hoja «Mis Comprobantes» del libro Excel: 1 (1 nuevo)."},
       "ACME|01/03/2024|20123456789|EMISOR, UNO|1000.5|210.0|1210.5|1\n"},
      {"libro Excel con un tipo de documento",
       libro_xlsx(hoja, cadenas,
                  "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"),
       {"❌ ERROR AL PROCESAR",
        "Error de archivo: El libro Excel no se puede leer: su parte «xl/worksheets/hoja.xml» "
        "declara un tipo de documento, que un libro no lleva."},
       ""},
      {"página web",
       "\r\n<!DOCTYPE html><html><head><title>ARCA</title></head><body>Sesión vencida 20123456789"
       "</body></html>",
       {"❌ ERROR AL PROCESAR",
        "Error de archivo: El archivo es una página web (HTML), no una exportación de "
        "comprobantes"},
       ""},
      {"texto sin CUIT",
       "hola <b>\nmundo\n\n",
       {"⚠️ NO SE LEYÓ NINGÚN COMPROBANTE",
        "Tiene 2 líneas con texto, pero ninguna con un CUIT de 11 dígitos. La primera dice:",
        ">hola &lt;b&gt;</pre>"},
       ""},
  };
  for (const auto& k : casos) {
    SetUp();
    procesar_contenido_apoc("20123456789;01/01/2024\n");
    const std::string p = auditar("ACME", k.archivo);
    for (const auto& texto : k.dice)
      EXPECT_NE(p.find(texto), std::string::npos) << k.nombre << ": " << texto << "\n" << p;
    EXPECT_EQ(p.find("limpios"), std::string::npos) << k.nombre;
    EXPECT_EQ(historial(), k.historial) << k.nombre;
  }
}

// Un archivo que no da ningún comprobante igual cruza los pendientes guardados del cliente, y su
// página lo dice; la subida vacía del botón "Revisar" no es un archivo y da la página de siempre.
// Sin hallazgos, un cliente con alertas ya informadas que siguen en el padrón no está "todo
// limpio".
TEST_F(Auditoria, SinComprobantesSeCruzanLosPendientesYLasAlertasDadasSeNombran) {
  procesar_contenido_apoc("20123456789;01/01/2024\n");
  prueba::sqlite(db,
                 "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
                 "razon_social_emisor, fecha_auditoria, notificado) VALUES "
                 "('ACME', '01/02/2024', '20123456789', 'PENDIENTE', '01/02/2024 10:00', 0);");
  const auto p = auditar("acme", prueba::armar_zip({{"LEAME.txt", "nada que ver\n"}}));
  EXPECT_NE(p.find("⚠️ ALERTA NOVEDADES ARCA - ACME"), std::string::npos) << p;
  EXPECT_NE(p.find("⚠️ NO SE LEYÓ NINGÚN COMPROBANTE"), std::string::npos) << p;
  EXPECT_NE(p.find("Se leyó el archivo «LEAME.txt» del ZIP."), std::string::npos) << p;
  EXPECT_NE(p.find("PENDIENTE"), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT notificado FROM comprobantes_historicos;"), "1\n");

  const std::string archivo = linea("02/03/2024", "20123456789", "OTRO", "1", "1", "1");
  auditar("ACME", archivo);
  for (const auto& [nombre, subida] : std::vector<std::pair<std::string, std::string>>{
           {"el mismo archivo", archivo}, {"Revisar, sin archivo", ""}}) {
    const auto sin = auditar("ACME", subida);
    EXPECT_NE(sin.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos) << nombre;
    EXPECT_EQ(sin.find("NO SE LEYÓ"), std::string::npos) << nombre;
    EXPECT_EQ(sin.find("limpios"), std::string::npos) << nombre;
    EXPECT_NE(sin.find("Este cliente tiene 2 alertas ya informadas"), std::string::npos) << nombre;
    EXPECT_NE(sin.find("<a href=\"/alertas?cliente=ACME\""), std::string::npos) << nombre;
    EXPECT_NE(sin.find("📋 Ver alertas</a>"), std::string::npos) << nombre;
    EXPECT_NE(sin.find(subida.empty() ? "No se subió ningún archivo: se cruzaron los comprobantes "
                                        "ya guardados del cliente."
                                      : "Comprobantes leídos del archivo: 1 (ninguno nuevo: ya "
                                        "estaban guardados)."),
              std::string::npos)
        << nombre << sin;
  }
  // Un cliente sin alertas dadas sí está limpio en todo su historial.
  const auto limpio = auditar("OTRO", linea("02/03/2024", "30712345671", "X", "1", "1", "1"));
  EXPECT_NE(limpio.find("Todos los CUITs de este período y del historial se encuentran limpios en "
                        "el padrón de ARCA."),
            std::string::npos);
  EXPECT_NE(limpio.find("Comprobantes leídos del archivo: 1 (1 nuevo)."), std::string::npos);
  EXPECT_EQ(limpio.find("alertas ya informadas"), std::string::npos);
}

// Un CUIT de emisor cuyo dígito verificador no corresponde no puede existir: la página lo muestra
// en su sección, sin cambiar lo que se guarda ni lo que se informa (un emisor así que sí está en
// el padrón se informa igual, una vez). Muchos se cuentan todos y se muestran los primeros.
TEST_F(Auditoria, CuitsDeEmisorInvalidosSeMuestranAparte) {
  procesar_contenido_apoc("20123456786;01/01/2024\n27111111110;01/01/2024\n");
  const std::string archivo = std::string(ENCABEZADO) +
                              linea("01/03/2024", "20123456786", "VALIDO", "1", "1", "1") +
                              linea("02/03/2024", "27111111110", "EN LISTA", "1", "1", "2") +
                              linea("03/03/2024", "30-71234567-2", "<INVENTADA>", "1", "1", "3") +
                              linea("04/03/2024", "30712345671", "LIMPIA", "1", "1", "4");
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    const auto p = auditar("ACME", archivo);
    EXPECT_NE(p.find("🧾 CUIT DE EMISOR INVÁLIDO"), std::string::npos) << vuelta;
    EXPECT_NE(p.find("2 comprobantes de este archivo tienen un CUIT de emisor cuyo dígito "
                     "verificador no corresponde"),
              std::string::npos)
        << vuelta << p;
    EXPECT_NE(p.find("&lt;INVENTADA&gt;"), std::string::npos);
    EXPECT_EQ(p.find("<INVENTADA>"), std::string::npos);
    EXPECT_EQ(p.find("LIMPIA"), std::string::npos);
    if (vuelta == 0)
      EXPECT_NE(p.find("⚠️ ALERTA NOVEDADES ARCA - ACME"), std::string::npos);
    else
      EXPECT_EQ(p.find("se encuentran limpios"), std::string::npos) << p;
  }
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT cuit_emisor, notificado FROM comprobantes_historicos "
                           "ORDER BY id;"),
            "20123456786|1\n27111111110|1\n30712345672|0\n30712345671|0\n");

  std::string muchos;
  for (int i = 0; i < 1200; ++i)
    muchos += linea("05/03/2024", "2000000" + std::to_string(1000 + i), "X", "1", "1", "1");
  const auto p = auditar("OTRO", muchos);
  std::size_t validos = 0;
  for (int i = 0; i < 1200; ++i)
    validos += brenvia::entrada::digito_verificador_valido("2000000" + std::to_string(1000 + i));
  const std::size_t invalidos = 1200 - validos;
  ASSERT_GT(invalidos, 1000u);
  const std::string resto = std::to_string(invalidos % 1000);
  EXPECT_NE(p.find("1." + std::string(3 - resto.size(), '0') + resto +
                   " comprobantes de este archivo tienen"),
            std::string::npos);
  EXPECT_NE(p.find("Se muestran los primeros 1.000."), std::string::npos);
  std::size_t filas = 0;
  for (auto i = p.find("<tr class=\"border-b border-slate-700\">"); i != std::string::npos;
       i = p.find("<tr class=\"border-b border-slate-700\">", i + 1))
    ++filas;
  EXPECT_EQ(filas, 1000u);
}

// Un lote de archivos: cada uno es su propia corrida, con el cliente que mandó la página o, si no
// mandó ninguno, el nombre del archivo sin extensión; uno que no se puede leer queda en su fila con
// su error y los demás siguen; el resumen pone primero al más afectado. Repetir el lote no informa
// nada dos veces.
TEST_F(Auditoria, LoteAuditaCadaArchivoComoSuCorrida) {
  procesar_contenido_apoc("20123456786;01/01/2024\n30712345671;01/02/2024\n");
  const std::string uno = std::string(ENCABEZADO) +
                          linea("01/03/2024", "20123456786", "A", "1", "1", "100,00") +
                          linea("02/03/2024", "30712345671", "B", "1", "1", "50,00");
  const std::string dos = linea("03/03/2024", "30712345671", "C", "1", "1", "7,00");
  const std::string limpio = linea("04/03/2024", "20333333334", "D", "1", "1", "1,00");
  const auto enviar = [&] {
    httplib::MultipartFormDataItems items{
        {"archivo_0", uno, "Cliente Uno.csv", "text/csv"},
        {"archivo_1", dos, "otro nombre.csv", "text/csv"},
        {"cliente_1", "  corregido sa ", "", ""},
        {"archivo_2", prueba::armar_zip({}), "roto.zip", "application/zip"},
        {"archivo_3", limpio, "limpio.txt", "text/plain"},
        {"archivo_4", "", "", "application/octet-stream"},  // un selector sin archivo
    };
    auto r = servicio->cliente().Post("/auditar-lote", items);
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    return r ? r->body : "";
  };
  const auto p = enviar();
  EXPECT_NE(p.find("📦 AUDITORÍA POR LOTES"), std::string::npos) << p;
  EXPECT_NE(p.find("4 archivos: 2 con hallazgos, 1 con error."), std::string::npos) << p;
  const auto en = [&](const std::string& texto) { return p.find(texto); };
  ASSERT_NE(en("CLIENTE UNO<span"), std::string::npos);
  ASSERT_NE(en("CORREGIDO SA<span"), std::string::npos);
  ASSERT_NE(en("LIMPIO<span"), std::string::npos);
  ASSERT_NE(en("roto.zip"), std::string::npos);
  EXPECT_LT(en("CLIENTE UNO<span"), en("CORREGIDO SA<span"));
  EXPECT_LT(en("CORREGIDO SA<span"), en("LIMPIO<span"));
  EXPECT_LT(en("LIMPIO<span"), en("roto.zip"));
  EXPECT_NE(en("$ 150.00"), std::string::npos);
  EXPECT_NE(en("Error de archivo: El archivo ZIP no contiene ningún archivo."), std::string::npos);
  EXPECT_NE(en("<a href=\"/alertas?cliente=CLIENTE%20UNO\""), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT cliente, COUNT(*), SUM(notificado) FROM comprobantes_historicos "
                           "GROUP BY cliente ORDER BY cliente;"),
            "CLIENTE UNO|2|2\nCORREGIDO SA|1|1\nLIMPIO|1|0\n");
  const auto lote = leer_ultimo_lote();
  EXPECT_EQ(lote.hallazgos.size(), 3u);
  ASSERT_EQ(lote.filas.size(), 4u);
  EXPECT_EQ(lote.filas[0].nuevas, 2u);

  // El libro del lote: el resumen (una fila por archivo, en el orden de la página) y los hallazgos.
  auto libro = servicio->cliente().Get("/exportar-lote");
  ASSERT_TRUE(libro);
  EXPECT_NE(libro->get_header_value("Content-Disposition").find("filename=\"Auditoria_Lote_"),
            std::string::npos);
  EXPECT_EQ(prueba::leer_libro(carpeta.ruta, libro->body,
                               "import sys, openpyxl\n"
                               "wb = openpyxl.load_workbook(sys.argv[1])\n"
                               "print(wb.sheetnames)\n"
                               "for fila in wb['Resumen'].iter_rows(min_row=2, values_only=True):\n"
                               "    print(fila[:7])\n"
                               "print(wb['Hallazgos'].max_row - 1, wb['Hallazgos']['A2'].value)\n"),
            "['Resumen', 'Hallazgos']\n"
            "('CLIENTE UNO', 'Cliente Uno.csv', 2, 0, 150, 2, 0)\n"
            "('CORREGIDO SA', 'otro nombre.csv', 1, 0, 7, 1, 0)\n"
            "('LIMPIO', 'limpio.txt', 0, 0, 0, 1, 0)\n"
            "('ROTO', 'roto.zip', 0, 0, 0, 0, 0)\n"
            "3 CLIENTE UNO\n");

  const auto otra_vez = enviar();
  EXPECT_NE(otra_vez.find("4 archivos: 0 con hallazgos, 1 con error."), std::string::npos)
      << otra_vez;
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos;"), "4\n");
}

// Un ZIP con varias exportaciones no se audita entero como un cliente: el lote se lista entrada
// por entrada para confirmar el cliente de cada una (propuesto del nombre de la entrada), y al
// confirmar cada una es su corrida; una quitada no se guarda. El pase vale una sola vez y ningún
// archivo queda junto a la base.
TEST_F(Auditoria, LoteConUnZipDeVariasExportacionesSeConfirmaPorEntrada) {
  procesar_contenido_apoc("20123456786;01/01/2024\n");
  const std::string zip = prueba::armar_zip(
      {{"LEAME.txt", "sin comprobantes\n"},
       {"enero/Cliente A.csv", linea("01/01/2024", "20123456786", "A", "1", "1", "10")},
       {"Cliente B.csv", linea("02/01/2024", "20123456786", "B", "1", "1", "20")},
       {"Cliente C.csv", linea("03/01/2024", "20123456786", "C", "1", "1", "30")}});
  httplib::MultipartFormDataItems items{
      {"archivo_0", zip, "exportaciones.zip", "application/zip"},
      {"archivo_1", linea("04/01/2024", "20123456786", "D", "1", "1", "40"), "suelto.csv",
       "text/csv"}};
  auto cli = servicio->cliente();
  auto r = cli.Post("/auditar-lote", items);
  ASSERT_TRUE(r);
  const std::string& p = r->body;
  EXPECT_NE(p.find("📦 CONFIRMAR EL LOTE"), std::string::npos) << p;
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos;"), "0\n");
  for (const char* propuesto :
       {"name=\"cliente_0\" value=\"Cliente A\"", "name=\"cliente_1\" value=\"Cliente B\"",
        "name=\"cliente_2\" value=\"Cliente C\"", "name=\"cliente_3\" value=\"suelto\""})
    EXPECT_NE(p.find(propuesto), std::string::npos) << propuesto;
  EXPECT_EQ(p.find("LEAME"), std::string::npos);
  const auto desde = p.find("name=\"pase\" value=\"") + 19;
  const std::string pase = p.substr(desde, p.find('"', desde) - desde);
  ASSERT_EQ(pase.size(), 32u);

  const httplib::Params confirmar{{"pase", pase},          {"cliente_0", "cliente a"},
                                  {"cliente_1", "OTRO B"}, {"quitar_2", "1"},
                                  {"cliente_2", "C"},      {"cliente_3", "suelto sa"}};
  auto resumen = cli.Post("/confirmar-lote", confirmar);
  ASSERT_TRUE(resumen);
  EXPECT_NE(resumen->body.find("3 archivos: 3 con hallazgos, 0 con error."), std::string::npos)
      << resumen->body;
  EXPECT_NE(resumen->body.find("exportaciones.zip › enero/Cliente A.csv"), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT cliente, imp_total, notificado FROM comprobantes_historicos "
                           "ORDER BY cliente;"),
            "CLIENTE A|10.0|1\nOTRO B|20.0|1\nSUELTO SA|40.0|1\n");
  auto otra_vez = cli.Post("/confirmar-lote", confirmar);
  ASSERT_TRUE(otra_vez);
  EXPECT_NE(otra_vez->body.find("No hay ningún lote que espere confirmación"), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos;"), "3\n");
  for (const auto& e : std::filesystem::directory_iterator(db.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".subida"), std::string::npos) << e.path();
}

// Un ZIP de muchas exportaciones se descomprime una vez para listarlas y, al confirmar, una vez
// por exportación: cada corrida va derecho a su entrada, sin descomprimir las anteriores.
TEST_F(Auditoria, LoteDescomprimeCadaExportacionDelZipUnaSolaVez) {
  procesar_contenido_apoc("20123456786;01/01/2024\n");
  constexpr std::size_t exportaciones = 30;
  std::vector<prueba::entrada_zip> entradas{{"LEAME.txt", "sin comprobantes\n"}};
  std::string esperado;
  for (std::size_t i = 0; i < exportaciones; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    entradas.push_back({"Cliente " + n + ".csv", linea("01/01/2024", "20123456786", "E", "1", "1",
                                                       std::to_string(i + 1) + ",00")});
    esperado += "CLIENTE " + n + "|" + std::to_string(i + 1) + ".0\n";
  }
  auto cli = servicio->cliente();
  const auto al_subir = brenvia::entrada::entradas_descomprimidas();
  auto r = cli.Post("/auditar-lote",
                    httplib::MultipartFormDataItems{{"archivo_0", prueba::armar_zip(entradas),
                                                     "todos.zip", "application/zip"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(brenvia::entrada::entradas_descomprimidas() - al_subir, exportaciones + 1);
  ASSERT_NE(r->body.find("📦 CONFIRMAR EL LOTE"), std::string::npos) << r->body;
  const auto desde = r->body.find("name=\"pase\" value=\"") + 19;
  const std::string pase = r->body.substr(desde, r->body.find('"', desde) - desde);

  const auto al_confirmar = brenvia::entrada::entradas_descomprimidas();
  auto resumen = cli.Post("/confirmar-lote", httplib::Params{{"pase", pase}});
  ASSERT_TRUE(resumen);
  EXPECT_EQ(brenvia::entrada::entradas_descomprimidas() - al_confirmar, exportaciones);
  EXPECT_NE(resumen->body.find("30 archivos: 30 con hallazgos, 0 con error."), std::string::npos)
      << resumen->body;
  EXPECT_NE(resumen->body.find("todos.zip › Cliente 29.csv"), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT cliente, imp_total FROM comprobantes_historicos "
                           "ORDER BY cliente;"),
            esperado);
}

// El lote mira solo el final de cada archivo para descartar que sea un ZIP de varias
// exportaciones: uno con un comentario largo o con muchos bytes delante se lista igual para
// confirmar, y un texto que termina como un ZIP sin serlo se audita como texto.
TEST_F(Auditoria, LoteReconoceLosZipDeVariasExportacionesPorSuFinal) {
  procesar_contenido_apoc("20123456786;01/01/2024\n");
  const std::vector<prueba::entrada_zip> exportaciones{
      {"Cliente A.csv", linea("01/01/2024", "20123456786", "A", "1", "1", "10")},
      {"Cliente B.csv", linea("02/01/2024", "20123456786", "B", "1", "1", "20")}};
  const std::string delante(3 * brenvia::entrada::COLA_ZIP, 'x');
  const std::string texto = linea("03/01/2024", "20123456786", "C", "1", "1", "30");
  struct caso {
    const char* nombre;
    std::string contenido;
    std::string pagina;
  } casos[] = {
      {"ZIP con el comentario más largo que abre minizip",
       prueba::armar_zip(exportaciones, std::string(0xFFFF - 22, 'c')), "📦 CONFIRMAR EL LOTE"},
      {"ZIP con muchos bytes delante", delante + "\n" + prueba::armar_zip(exportaciones),
       "📦 CONFIRMAR EL LOTE"},
      {"texto que termina en la firma del registro final de un ZIP",
       texto + prueba::FIN_DE_ZIP_SIN_DIRECTORIO, "1 archivo: 1 con hallazgos, 0 con error."},
  };
  for (const auto& k : casos) {
    auto r = servicio->cliente().Post(
        "/auditar-lote",
        httplib::MultipartFormDataItems{{"archivo_0", k.contenido, "lote.zip", "application/zip"}});
    ASSERT_TRUE(r) << k.nombre;
    EXPECT_NE(r->body.find(k.pagina), std::string::npos) << k.nombre << "\n" << r->body;
  }
  EXPECT_EQ(prueba::sqlite(db, "SELECT cliente, imp_total FROM comprobantes_historicos;"),
            "LOTE|30.0\n");
}

// Más archivos que los que admite un lote: los de más se nombran como no procesados y los demás
// se auditan.
TEST_F(Auditoria, LoteConDemasiadosArchivosProcesaLosQueEntran) {
  httplib::MultipartFormDataItems items;
  for (std::size_t i = 0; i <= MAXIMO_ARCHIVOS_LOTE; ++i)
    items.push_back({"archivo_" + std::to_string(i),
                     linea("01/03/2024", "20333333334", "X", "1", "1", "1"),
                     "cliente " + std::to_string(i) + ".csv", "text/csv"});
  auto r = servicio->cliente().Post("/auditar-lote", items);
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("cliente 500.csv</span></td><td colspan=\"5\" class=\"px-2 py-2 "
                         "text-amber-300 break-words\">No se procesó: el lote admite a lo sumo "
                         "500 archivos.</td>"),
            std::string::npos)
      << r->body.substr(0, 3000);
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(DISTINCT cliente) FROM comprobantes_historicos;"),
            "500\n");
  // Ningún temporal del lote queda junto a la base.
  for (const auto& e : std::filesystem::directory_iterator(db.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".subida"), std::string::npos) << e.path();
}

// El libro de hallazgos que escribe el propio programa, subido de vuelta como archivo de
// comprobantes: el lector entiende un .xlsx de verdad (cadenas compartidas, números escritos por
// libxlsxwriter).
TEST_F(Auditoria, ElLibroDeHallazgosSeLeeDeVueltaComoEntrada) {
  procesar_contenido_apoc("20123456789;01/01/2024\n30999999990;01/01/2024\n");
  auditar("ACME",
          linea("01/03/2024", "20123456789", "EMISOR UNO", "1.000,50", "210,00", "1.210,50") +
              linea("02/03/2024", "30999999990", "EMISOR DOS", "5,00", "1,05", "6,05"));
  auto r = servicio->cliente().Get("/exportar-excel");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const auto p = auditar("OTRO", r->body);
  EXPECT_NE(p.find("Comprobantes leídos de la hoja «APOC ACME» del libro Excel: 2 (2 nuevos)."),
            std::string::npos)
      << p;
  // La fecha es el primer campo de la fila (allí, el cliente); los importes, los tres últimos
  // números positivos.
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, "
                           "imp_iva, imp_total FROM comprobantes_historicos WHERE cliente='OTRO' "
                           "ORDER BY id;"),
            "ACME|20123456789|EMISOR UNO|1000.5|210.0|1210.5\n"
            "ACME|30999999990|EMISOR DOS|5.0|1.05|6.05\n");
}
