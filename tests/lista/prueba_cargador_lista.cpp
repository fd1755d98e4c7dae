// La carga del padrón: el ejemplo trabajado, y que la tabla sea siempre la lista anterior entera o
// la nueva entera.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "comun/ayuda.h"
#include "comun/motor_de_prueba.h"
#include "entrada/comprimido_por_partes.h"
#include "entrada/texto_subido.h"
#include "lista/cargador_lista.h"

using brenvia::lista::procesar_contenido_apoc;

namespace {

// Bytes are Latin-1, as the lone \xf3 shows. Five of the seven lines hold a CUIT; the header and
// the empty line are skipped. The date is taken two fields after the CUIT, so the fourth line,
// with its CUIT in second place, gives 12/01/2024. A line with a single field after the CUIT gives
// that field, and a bare CUIT gives an empty date.
const char* EJEMPLO =
    "20123456789;01/03/2023;15/03/2023\n"
    "27111111110;02/05/2024\n"
    "30999999990\n"
    "10/01/2024;20123456789;EMPRESA DEMO S.A.;12/01/2024;X\n"
    "CUIT;Fecha Publicaci\xf3n\n"
    "\n"
    "27111111110;9;20333333330;01/01/2020\n";

// Three rows from five lines, because a later line for the same CUIT replaces the earlier one. The
// last line leaves 20333333330 as the date of 27111111110: whatever sits two fields after the
// first CUIT is stored, even another CUIT.
const char* TABLA_EJEMPLO = "20123456789|12/01/2024\n27111111110|20333333330\n30999999990|\n";

// Sorting by CUIT makes the dump independent of the order of insertion, so it can be compared as
// plain text.
std::string tabla(const std::filesystem::path& db) {
  return prueba::sqlite(db, "SELECT cuit, fecha_inclusion FROM base_apoc ORDER BY cuit;");
}

}  // namespace

TEST(CargadorLista, EjemploTrabajado) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  // The return value counts lines with a CUIT, not rows left in the table.
  EXPECT_EQ(procesar_contenido_apoc(EJEMPLO), 5);
  EXPECT_EQ(tabla(db), TABLA_EJEMPLO);
}

TEST(CargadorLista, FechasYCuitsDeCadaForma) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  // Hyphens and quotes are dropped, but a space inside the quotes stays in the date. The separator
  // can change from line to line. The last 30999999990 line wins, and its Latin-1 \xd1 is stored
  // as UTF-8.
  EXPECT_EQ(
      procesar_contenido_apoc("20-12345678-9; \" 15/03/2023\"\n"
                              "\"27111111110\",\"A\",\"02/02/2024\",\"Z\"\n"
                              "30999999990;a;b;c\n30999999990;a;b2;c\n30999999990;a;\xd1;c\n"),
      5);
  EXPECT_EQ(tabla(db), "20123456789| 15/03/2023\n27111111110|02/02/2024\n30999999990|Ñ\n");
}

TEST(CargadorLista, ZipIgualQueTexto) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  EXPECT_EQ(procesar_contenido_apoc(prueba::armar_zip({{"apoc.csv", EJEMPLO}})), 5);
  EXPECT_EQ(tabla(db), TABLA_EJEMPLO);
}

TEST(CargadorLista, SinCuitOFallaDejaLaListaAnterior) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  // ASSERT, because the checks below mean nothing unless this list is already in place.
  ASSERT_EQ(procesar_contenido_apoc(EJEMPLO), 5);
  // Content without a CUIT returns 0 instead of throwing, and must not empty the table.
  EXPECT_EQ(procesar_contenido_apoc(""), 0);
  EXPECT_EQ(procesar_contenido_apoc("<html><body>Servicio no disponible</body></html>"), 0);
  EXPECT_EQ(procesar_contenido_apoc("CUIT;Fecha\n"), 0);
  EXPECT_THROW(procesar_contenido_apoc(prueba::armar_zip({})), brenvia::entrada::error_entrada);
  EXPECT_EQ(tabla(db), TABLA_EJEMPLO);
}

TEST(CargadorLista, OtroEscritorMasDeCincoSegundosFallaSinTocarLaTabla) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  ASSERT_EQ(procesar_contenido_apoc(EJEMPLO), 5);
  sqlite3* otro = nullptr;
  sqlite3_open(prueba::utf8(db).c_str(), &otro);
  sqlite3_exec(otro, "BEGIN IMMEDIATE; DELETE FROM comprobantes_historicos;", nullptr, nullptr,
               nullptr);
  EXPECT_THROW(procesar_contenido_apoc("20000000001;01/01/2025\n"), std::exception);
  sqlite3_exec(otro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(otro);
  EXPECT_EQ(tabla(db), TABLA_EJEMPLO);
}

TEST(CargadorLista, FormasDeListaCarganLoQueTienen) {
  // Muchas líneas vacías o sin nada, una línea enorme, todo repetido y un ZIP casi vacío.
  auto repetir = [](const std::string& bloque, int veces) {
    std::string s;
    for (int i = 0; i < veces; ++i) s += bloque;
    return s;
  };
  // The record goes ahead of the first newlines and has no line ending of its own. The lambda is
  // mutable because both captures change between calls.
  const std::string zip_de_saltos =
      prueba::zip_por_partes("l.csv", [resto = prueba::partes_repetidas("\n", 30000000),
                                       primero = true](std::string& parte) mutable {
        if (primero) parte = "20123456789;01/01/2024";
        primero = false;
        return resto(parte);
      });
  struct caso {
    const char* nombre;
    std::string contenido;
    std::int64_t cargados;
    std::string tabla;
  } casos[] = {
      {"saltos y un registro", std::string(2000000, '\n') + "20123456789;a;01/01/2024", 1,
       "20123456789|01/01/2024\n"},
      {"x\\n y un registro", repetir("x\n", 500000) + "20123456789;01/01/2024\n", 1,
       "20123456789|01/01/2024\n"},
      {"una línea de CUIT", repetir("20123456789;", 300000), 1, "20123456789|20123456789\n"},
      {"una línea sin CUIT", std::string(4 << 20, '7'), 0, ""},
      {"todo repetido", repetir("20123456789;1\n", 200000) + "20123456789;ultima\n", 200001,
       "20123456789|ultima\n"},
      {"registros distintos",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += std::to_string(20000000000LL + i) + ";f\r\n";
         return s;
       }(),
       100000, ""},
      {"ZIP de saltos y un registro", zip_de_saltos, 1, "20123456789|01/01/2024\n"},
  };
  for (const auto& k : casos) {
    // A new base per case, since the case without a CUIT expects an empty table.
    prueba::carpeta_temporal c;
    auto db = prueba::base_nueva(c);
    EXPECT_EQ(procesar_contenido_apoc(k.contenido), k.cargados) << k.nombre;
    // Matched by name: if the case is renamed, this branch must follow, or its 100000 rows get
    // compared with an empty text. The last CUIT is 20000000000 + 99999.
    if (std::string(k.nombre) == "registros distintos")
      EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*), MIN(cuit), MAX(cuit) FROM base_apoc;"),
                "100000|20000000000|20000099999\n");
    else
      EXPECT_EQ(tabla(db), k.tabla) << k.nombre;
  }
}

TEST(CargadorLista, ZipQueDescomprimidoPasaElTopeNoTocaLaTabla) {
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  ASSERT_EQ(procesar_contenido_apoc(EJEMPLO), 5);
  // Caught by hand to check that the message names the limit; ADD_FAILURE lets the table check
  // below run anyway.
  try {
    procesar_contenido_apoc(prueba::zip_repetido("apoc.csv", "20000000001;01/01/2025\n",
                                                 brenvia::entrada::TOPE_ENTRADA_ZIP + 1));
    ADD_FAILURE() << "no falló";
  } catch (const brenvia::entrada::error_entrada& e) {
    EXPECT_NE(std::string(e.what()).find("512 MiB"), std::string::npos) << e.what();
  }
  EXPECT_EQ(tabla(db), TABLA_EJEMPLO);
}

namespace {

// Una lista grande, desordenada y con cada CUIT repetido, y la tabla que debe dejar: por cada CUIT
// la fecha de su última línea (el modelo de INSERT OR REPLACE en el orden del archivo). Las fechas
// vienen de varias formas (entre comillas, con espacios, con una letra fuera de ASCII), algunos
// CUIT tienen un superíndice, y hay encabezados y líneas vacías en el medio.
struct lista_y_tabla {
  // The content is in the chosen encoding, while the expected table is in UTF-8 for both.
  std::string contenido, tabla;
};

lista_y_tabla lista_desordenada(std::size_t lineas, bool utf8) {
  const std::string enie = utf8 ? "\xc3\x91" : "\xd1", dos = utf8 ? "\xc2\xb2" : "\xb2";
  lista_y_tabla r;
  r.contenido = utf8 ? "\xef\xbb\xbf" : "";
  std::map<std::string, std::string> ultima;
  for (std::size_t i = 0; i < lineas; ++i) {
    if (i % 1000 == 0) r.contenido += "CUIT;Nombre;Fecha\r\n\r\n";
    // 7919 shares no factor with 50000, so every run of 50000 lines visits each n once, out of
    // order: 0, 7919, 15838... With 400000 lines each CUIT appears eight times.
    const std::size_t n = (i * 7919) % 50000;
    const bool raro = n % 97 == 0;
    // Ten digits plus the superscript, as in 2000000097² for n = 97, still count as a CUIT. The
    // plain ones have eleven digits: n = 1 gives 20000000003.
    const std::string cuit =
        raro ? std::to_string(2000000000 + n) + dos : std::to_string(20000000000 + n * 3);
    // Days run from 10 to 28 and months from 1 to 9, so the width is fixed: i = 20 gives
    // 11/03/2024.
    const std::string dia =
        std::to_string(10 + i % 19) + "/0" + std::to_string(1 + i % 9) + "/2024";
    // Pairs of text as written and as it should be stored: outer quotes, spaces and tabs go, the
    // letter stays.
    const std::string formas[][2] = {
        {dia, dia}, {"\"" + dia + "\"", dia}, {" " + dia + "\t", dia}, {enie + dia, enie + dia}};
    const auto& [escrita, leida] = formas[i % 4];
    r.contenido += cuit + ";X;" + escrita + "\r\n";
    // Assigning overwrites, so the last line wins. Key and date are rebuilt in UTF-8 here because
    // in a Latin-1 list the written bytes differ from the stored ones.
    ultima[raro ? std::to_string(2000000000 + n) + "\xc2\xb2" : cuit] =
        utf8 || i % 4 != 3 ? leida : "\xc3\x91" + dia;
  }
  // The map's byte order has to match the ORDER BY in tabla: 20000000003 goes before 2000000000²,
  // whose eleventh byte is 0xC2.
  for (const auto& [cuit, fecha] : ultima) r.tabla += cuit + "|" + fecha + "\n";
  return r;
}

}  // namespace

TEST(CargadorLista, ListaGrandeDesordenadaDaLaFechaDeLaUltimaLineaDeCadaCuit) {
  // Bastante grande para leerse en varios trozos a la vez y para insertarse de a muchas filas.
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  // Both passes share one base, so the second load replaces the first, and both encodings must
  // leave the same table.
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "Latin-1");
    const auto l = lista_desordenada(400000, utf8);
    // The 400 header lines and the empty line after each are not counted.
    EXPECT_EQ(procesar_contenido_apoc(l.contenido), 400000);
    EXPECT_EQ(tabla(db), l.tabla);
    EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM base_apoc;"), "50000\n");
  }
}

namespace {

// Una lista grande que viene en orden de CUIT al menos en parte (la lista se escribe por tramos
// a medida que se lee mientras siga en orden) y la tabla que debe dejar: de cada CUIT, la fecha
// de su última línea. cuit_de(i) da el número de CUIT de la línea i.
template <typename F>
lista_y_tabla lista_con_orden(std::size_t lineas, F cuit_de) {
  lista_y_tabla r;
  std::map<std::string, std::string> ultima;
  for (std::size_t i = 0; i < lineas; ++i) {
    const std::string cuit = std::to_string(cuit_de(i));
    const std::string dia =
        std::to_string(10 + i % 19) + "/0" + std::to_string(1 + i % 9) + "/" + std::to_string(i);
    // Alguna fecha entre comillas: la lectura la guarda aparte, corta (dentro del texto mismo).
    r.contenido += cuit + ";X;" + (i % 40000 == 7 ? "\"" + dia + "\"" : dia) + "\r\n";
    ultima[cuit] = dia;
  }
  for (const auto& [cuit, fecha] : ultima) r.tabla += cuit + "|" + fecha + "\n";
  return r;
}

}  // namespace

TEST(CargadorLista, ListaGrandeEnOrdenOEnPartesDaLaFechaDeLaUltimaLineaDeCadaCuit) {
  // Unos 8 MB: varios tramos de lectura. Cada caso rompe el orden en otro lugar.
  constexpr std::size_t LINEAS = 300000;
  struct caso {
    const char* nombre;
    std::uint64_t (*cuit_de)(std::size_t);
  } casos[] = {
      {"en orden", [](std::size_t i) -> std::uint64_t { return 20000000000 + i * 3; }},
      // Cada CUIT dos veces seguidas: también a caballo entre dos tramos.
      {"en orden, repetidos seguidos",
       [](std::size_t i) -> std::uint64_t { return 20000000000 + i / 2; }},
      // La segunda mitad vuelve sobre los CUIT de la primera, con otras fechas.
      {"en orden y después otra vez desde el principio",
       [](std::size_t i) -> std::uint64_t { return 20000000000 + (i % (LINEAS / 2)) * 5; }},
      // Un bloque del medio con CUIT menores que los ya escritos, y el resto otra vez en orden.
      {"en orden con un bloque atrasado en el medio",
       [](std::size_t i) -> std::uint64_t {
         return i >= LINEAS / 2 && i < LINEAS / 2 + 20000 ? 20000000000 + (i - LINEAS / 2) * 7
                                                          : 20000000000 + i * 3;
       }},
      // Ordenada de mayor a menor: el primer tramo ya no está en orden.
      {"al revés", [](std::size_t i) -> std::uint64_t { return 30000000000 - i * 3; }},
  };
  prueba::carpeta_temporal c;
  auto db = prueba::base_nueva(c);
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const auto l = lista_con_orden(LINEAS, k.cuit_de);
    EXPECT_EQ(procesar_contenido_apoc(l.contenido), static_cast<std::int64_t>(LINEAS));
    EXPECT_EQ(tabla(db), l.tabla);
  }
}
