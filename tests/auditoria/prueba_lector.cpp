// El lector de líneas de comprobantes, los importes y su formato, con las tablas de ejemplos.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "auditoria/lector_comprobantes.h"
#include "auditoria/paginas_auditoria.h"
#include "web/marco_pagina.h"

using namespace brenvia::auditoria;
using brenvia::aplicacion::formato_importe;

namespace {

// Seventeen significant digits tell any two doubles apart, so comparing this text is as strict as
// comparing the three amounts. An empty optional gets its own text, which lets lines with and
// without a record share one table.
std::string mostrar(const std::optional<linea_comprobante>& r) {
  if (!r) return "sin registro";
  // The longest finite value printed with %.17g takes 24 characters, so three of them and two
  // four-byte separators need 80 bytes plus the terminator.
  char importes[128];
  std::snprintf(importes, sizeof importes, "%.17g · %.17g · %.17g", r->imp_neto, r->imp_iva,
                r->imp_total);
  return std::string(r->fecha_factura.vista()) + " · " + std::string(r->cuit_emisor.vista()) +
         " · " + std::string(r->razon_social_emisor.vista()) + " · " + importes;
}

}  // namespace

// The rows fix how amounts are chosen: up to three positive readable fields, counted from the end,
// with the CUIT field itself among the candidates. Three are net, IVA and total as written; two
// are IVA and total, and the net is their difference; one is both net and total, with IVA 0. In
// the row ending in ";;150,00" the two are 20123456789 and 150, so the net is 150 - 20123456789 =
// -20123456639. Negative and quoted amounts are passed over.
TEST(LectorComprobantes, EjemplosTrabajados) {
  const std::string comillas =
      "\"01/03/2024\";\"1\";\"00003\";\"00001234\";\"20123456789\";\"COMERCIAL MODELO SRL\";"
      "\"1.000,00\";\"210,00\";\"1.210,00\"";
  // The name is the field after the CUIT, unless that field holds only digits; then it is the one
  // after that. So "80;PROVEEDORA EJEMPLO SA" gives the company, "45;12" gives 12, and a final
  // "45" leaves the default PROVEEDOR. "12-3" has a hyphen and stays as the name, and an empty
  // field gives an empty name.
  struct caso {
    // The CUIT comes from the first field that has eleven digits once other characters are
    // dropped. "01/03/2024" leaves eight, but "01/03/2024 9:05" leaves 01032024905 and is taken
    // before the field behind it.
    std::string linea;
    // Expected text is UTF-8, while the lines are read as Latin-1 by default: byte D1 comes out as
    // Ñ. That literal is split after the escape because the "a" that follows is a hexadecimal
    // digit and would be absorbed by it.
    std::string resultado;
  } casos[] = {
      {"01/03/2024;1;00003;00001234;20123456789;COMERCIAL MODELO SRL;1.000,00;210,00;1.210,00",
       "01/03/2024 · 20123456789 · COMERCIAL MODELO SRL · 1000 · 210 · 1210"},
      {"02/03/2024;20123456789;80;PROVEEDORA EJEMPLO SA;500,00;105,00;605,00",
       "02/03/2024 · 20123456789 · PROVEEDORA EJEMPLO SA · 500 · 105 · 605"},
      {"05/03/2024;20123456789;COMERCIAL MODELO SRL;-1.000,00;-210,00;-1.210,00",
       "05/03/2024 · 20123456789 · COMERCIAL MODELO SRL · 20123456789 · 0 · 20123456789"},
      {"2024-03-07,30999999991,PROVEEDORA EJEMPLO SA,1000.50,210.10,1210.60",
       "2024-03-07 · 30999999991 · PROVEEDORA EJEMPLO SA · 100050 · 21010 · 121060"},
      {"08/03/2024;20123456789;;150,00",
       "08/03/2024 · 20123456789 ·  · -20123456639 · "
       "20123456789 · 150"},
      {"10/03/2024;20123456789;45",
       "10/03/2024 · 20123456789 · PROVEEDOR · -20123456744 · "
       "20123456789 · 45"},
      {"10/03/2024;20123456789;45;12", "10/03/2024 · 20123456789 · 12 · 20123456789 · 45 · 12"},
      {comillas, "\"01/03/2024\" · 20123456789 · \"COMERCIAL MODELO SRL\" · 0 · 0 · 0"},
      {"Fecha;Tipo;Nro. Doc. Emisor;Denominaci\xf3n", "sin registro"},
      {";;;", "sin registro"},
      {"", "sin registro"},
      {" \t\xa0 ", "sin registro"},
      {"20123456789", "20123456789 · 20123456789 · PROVEEDOR · 20123456789 · 0 · 20123456789"},
      {"20-12345678-9", "20-12345678-9 · 20123456789 · PROVEEDOR · 0 · 0 · 0"},
      {"01/03/2024 9:05;20123456789;X",
       "01/03/2024 9:05 · 01032024905 · X · 20123456789 · 0 · 20123456789"},
      {"01/03/2024;20123456789; 123 ;NOMBRE",
       "01/03/2024 · 20123456789 · NOMBRE · -20123456666 · "
       "20123456789 · 123"},
      {"01/03/2024;20123456789;12-3;NOMBRE",
       "01/03/2024 · 20123456789 · 12-3 · 20123456789 · 0 · "
       "20123456789"},
      {"01/03/2024;20123456789;\xd1"
       "and\xfa SA;1,00",
       "01/03/2024 · 20123456789 · Ñandú SA · "
       "-20123456788 · 20123456789 · 1"},
  };
  for (const auto& k : casos)
    EXPECT_EQ(mostrar(leer_linea_comprobante(k.linea)), k.resultado) << k.linea;
}

// A dot groups thousands and is dropped, and a comma starts the decimals, so "1234.56" is 123456
// and "1,5" is 1.5. Unreadable text and NaN both give 0, which the result cannot tell from a
// written zero; a number too large for a double gives infinity with its sign.
TEST(LectorComprobantes, Importes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct caso {
    // A minus sign counts only in front, and an underscore only between two digits, also inside
    // the exponent: "1_0e1_0" is 10 times 10^10, or 1e11.
    std::string campo;
    // The comparison is exact, with no tolerance. NaN is unequal even to itself, so a reader that
    // let it through would fail the two NaN rows.
    double valor;
  } casos[] = {
      {"", 0},
      {"1.234,56", 1234.56},
      {"1234.56", 123456},
      {"1,5", 1.5},
      {"$ 2.000,00", 2000},
      {"2.000,00-", 0},
      {"(2.000,00)", 0},
      {"2 000,00", 0},
      {"1e3", 1000},
      {"1_000", 1000},
      {"1__000", 0},
      {"_1", 0},
      {"1_", 0},
      {"-5", -5},
      {"+5", 5},
      {"0,10", 0.1},
      {"1,2,3", 0},
      {"\"5\"", 0},
      {"nan", 0},
      {"NaN", 0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"infinit", 0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"0,0e999999999999", 0},
      {"   ", 0},
      {"\xa0"
       "7\t",
       7},
      {",5", 0.5},
      {"5,", 5},
      {"e5", 0},
      {"1e", 0},
      {"1e+2", 100},
      {"1E-2", 0.01},
      {"1_0e1_0", 1e11},
      {"12abc", 0},
      {"-", 0},
      {"$", 0},
  };
  // The brackets make blank and empty fields visible in a failure message.
  for (const auto& k : casos) EXPECT_EQ(leer_importe(k.campo), k.valor) << "[" << k.campo << "]";
}

TEST(LectorComprobantes, LineasYCamposLargos) {
  // Muchos campos: los importes salen de recorrer la línea desde el final.
  std::string muchos = "01/03/2024;20123456789;EMISOR";
  // Zeros are not taken as amounts, so the search from the end crosses all 100,000 of them before
  // reaching the CUIT. The net is then 5 - 20123456789 = -20123456784.
  for (int i = 0; i < 100000; ++i) muchos += ";0";
  muchos += ";5";
  EXPECT_EQ(mostrar(leer_linea_comprobante(muchos)),
            "01/03/2024 · 20123456789 · EMISOR · -20123456784 · 20123456789 · 5");
  // Una línea larga sin ningún CUIT, y un nombre largo.
  EXPECT_EQ(mostrar(leer_linea_comprobante(std::string(1 << 20, '7'))), "sin registro");
  // Un nombre de un millón de caracteres se guarda cortado (ver NombresYFechasLargosSeCortan).
  const std::string nombre(1 << 20, 'N');
  const std::string linea = "01/03/2024;20123456789;" + nombre + ";1,00";
  auto r = leer_linea_comprobante(linea);
  // This must stop the test on failure, because the next checks dereference the optional.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->razon_social_emisor, std::string(999, 'N') + "…");
  EXPECT_EQ(r->imp_total, 1);
}

// Un texto de más de 1.000 caracteres (puntos de código, no bytes) se guarda con sus 999 primeros
// y "…": 1.000 justos. Uno de 1.000 justos queda entero, y el corte nunca parte un carácter de
// varios bytes, en Latin-1 (que pasa a dos bytes en UTF-8) ni en UTF-8.
TEST(LectorComprobantes, NombresYFechasLargosSeCortan) {
  using brenvia::entrada::codificacion;
  // The std::string fill constructor repeats a single char; this repeats a piece of several bytes,
  // such as a UTF-8 character.
  auto veces = [](const std::string& pieza, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += pieza;
    return s;
  };
  // The three pieces are one character each but take four bytes, one byte and two bytes, so a
  // limit counted in bytes would cut at a different place.
  const std::string emoji = "\xF0\x9F\x98\x80", enie_latin1 = "\xF1", enie = "ñ";
  struct caso {
    const char* nombre;
    std::string texto;  // en la codificación del caso
    codificacion cod;
    // A stray FF byte is stored as the replacement character, EF BF BD, and counts as one
    // character: 1,001 of them are cut to 999 plus the ellipsis.
    std::string guardado;  // en UTF-8
    bool cortado;
  } casos[] = {
      {"ASCII de 1.000", veces("A", 1000), codificacion::latin1, veces("A", 1000), false},
      {"ASCII de 1.001", veces("A", 1001), codificacion::latin1, veces("A", 999) + "…", true},
      {"Latin-1 de 1.000 ñ", veces(enie_latin1, 1000), codificacion::latin1, veces(enie, 1000),
       false},
      {"Latin-1 de 1.001 ñ", veces(enie_latin1, 1001), codificacion::latin1, veces(enie, 999) + "…",
       true},
      {"UTF-8 de 1.000 emoji", veces(emoji, 1000), codificacion::utf8, veces(emoji, 1000), false},
      {"UTF-8 de 5.000 emoji", veces(emoji, 5000), codificacion::utf8, veces(emoji, 999) + "…",
       true},
      {"UTF-8 con el corte justo tras un ASCII y antes de un emoji",
       veces("A", 998) + veces(emoji, 10), codificacion::utf8, veces("A", 998) + emoji + "…", true},
      {"UTF-8 con bytes sueltos, uno por carácter", veces("\xFF", 1001), codificacion::utf8,
       veces("\xEF\xBF\xBD", 999) + "…", true},
  };
  // Each text goes once in the name and once in the date, with a short value in the other field,
  // so a cut in one must leave the other's text and flag alone.
  for (const auto& k : casos) {
    const std::string linea_nombre = "01/03/2024;20123456789;" + k.texto + ";1,00";
    const std::string linea_fecha = k.texto + ";20123456789;EMISOR;1,00";
    auto por_nombre = leer_linea_comprobante(linea_nombre, k.cod);
    auto por_fecha = leer_linea_comprobante(linea_fecha, k.cod);
    ASSERT_TRUE(por_nombre && por_fecha) << k.nombre;
    // Comparing inside EXPECT_TRUE keeps texts of thousands of characters out of the failure
    // message; the case name identifies the row.
    EXPECT_TRUE(por_nombre->razon_social_emisor == k.guardado) << k.nombre;
    EXPECT_EQ(por_nombre->razon_social_cortada, k.cortado) << k.nombre;
    EXPECT_EQ(por_nombre->fecha_factura, "01/03/2024") << k.nombre;
    EXPECT_FALSE(por_nombre->fecha_cortada) << k.nombre;
    EXPECT_TRUE(por_fecha->fecha_factura == k.guardado) << k.nombre;
    EXPECT_EQ(por_fecha->fecha_cortada, k.cortado) << k.nombre;
    EXPECT_EQ(por_fecha->razon_social_emisor, "EMISOR") << k.nombre;
    EXPECT_EQ(por_nombre->imp_total, 1) << k.nombre;
  }
}

TEST(LectorComprobantes, ImportesLargos) {
  // Campos con miles de cifras: el valor es el double más cercano al número entero escrito, aun
  // cuando las cifras que deciden el redondeo están muy lejos.
  const double inf = std::numeric_limits<double>::infinity();
  // A thousand digits go well past the range of a double, which ends near 1.8e308, and past the 17
  // or so significant digits it can hold.
  const std::string ceros(1000, '0');
  struct caso {
    const char* nombre;
    std::string campo;
    double valor;
  } casos[] = {
      {"mil cifras enteras", "1" + ceros, inf},
      {"mil ceros y un uno", ceros + "1", 1},
      {"fracción ínfima", "0," + ceros + "1", 0},
      {"1e-301 con ceros delante", "0," + std::string(300, '0') + "1", 1e-301},
      {"1e-301 con cifras de más", "0," + std::string(300, '0') + "1" + ceros, 1e-301},
      // 2^53 + 1 está justo entre dos double: exacto va al par; con un uno lejano, arriba.
      {"punto medio exacto", "9007199254740993," + ceros, 9007199254740992.0},
      {"apenas sobre el punto medio", "9007199254740993," + ceros + "1", 9007199254740994.0},
      {"apenas bajo el punto medio", "9007199254740992," + std::string(1000, '9'),
       9007199254740992.0},
      {"miles de cifras con separadores",
       "1." +
           [] {
             // With the "1." before it and the "000,5" after it, this writes a 1 followed by 501
             // groups of three zeros, that is 10^1503, which overflows to infinity.
             std::string s;
             for (int i = 0; i < 500; ++i) s += "000.";
             return s;
           }() +
           "000,5",
       inf},
      {"mil guiones bajos",
       [] {
         std::string s = "1";
         for (int i = 0; i < 1000; ++i) s += "_0";
         return s;
       }(),
       inf},
      {"exponente largo", "1e" + ceros + "5", 1e5},
      {"exponente enorme", "1e" + std::string(30, '9'), inf},
      {"exponente enorme negativo", "1e-" + std::string(30, '9'), 0},
      {"mil cifras y basura al final", ceros + "1x", 0},
  };
  for (const auto& k : casos) EXPECT_EQ(leer_importe(k.campo), k.valor) << k.nombre;
}

// The output groups with commas and uses a dot for decimals, the reverse of what leer_importe
// reads. Rounding follows the exact stored value, with ties to even: 0.125 is a true tie and gives
// 0.12, 0.375 gives 0.38, and 2.675 is stored slightly below its written value and gives 2.67.
TEST(PaginasAuditoria, FormatoDeImportes) {
  struct caso {
    // No value and NaN share the dash, while infinities keep their sign. Rounding comes before
    // grouping, so 999.995 becomes 1,000.00 with a new group, and -0.001 keeps its minus sign.
    std::optional<double> valor;
    const char* texto;
  } casos[] = {
      {1210, "$ 1,210.00"},
      {1234.5, "$ 1,234.50"},
      {0, "$ 0.00"},
      {0.125, "$ 0.12"},
      {0.375, "$ 0.38"},
      {2.675, "$ 2.67"},
      {999.995, "$ 1,000.00"},
      {20123456789, "$ 20,123,456,789.00"},
      {-20123456639, "$ -20,123,456,639.00"},
      {-0.001, "$ -0.00"},
      {123, "$ 123.00"},
      {123456, "$ 123,456.00"},
      {1e22, "$ 10,000,000,000,000,000,000,000.00"},
      {std::numeric_limits<double>::infinity(), "$ ∞"},
      {-std::numeric_limits<double>::infinity(), "$ -∞"},
      {std::nan(""), "—"},
      {std::nullopt, "—"},
  };
  for (const auto& k : casos) EXPECT_EQ(formato_importe(k.valor), k.texto);
}
