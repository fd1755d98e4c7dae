// Los textos del libro tal como los lee un lector real: openpyxl lee lo guardado en cada celda y
// la prueba deshace los escapes "_xHHHH_" como los define el formato. openpyxl 3.0 no lo hace
// (solo borra "x005F_", y así confunde un "_x0041_" literal con un escape): se le pide la tabla de
// textos tal como está guardada.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "auditoria/exportacion_excel.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"

namespace {

// Los textos de las columnas A a D y H, I de cada fila de datos, ya sin escapes.
std::vector<std::vector<std::string>> textos_del_libro(const prueba::carpeta_temporal& c,
                                                       const std::string& bytes) {
  const std::string guion =
      "import json, re, sys, openpyxl\n"
      "from openpyxl.cell.text import Text\n"
      "from openpyxl.xml.functions import iterparse\n"
      "from openpyxl.xml.constants import SHEET_MAIN_NS\n"
      "def tal_cual(fuente):\n"
      "    return [Text.from_tree(n).content for _, n in iterparse(fuente)\n"
      "            if n.tag == '{%s}si' % SHEET_MAIN_NS]\n"
      "openpyxl.reader.excel.read_string_table = tal_cual\n"
      "deshacer = lambda s: re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: "
      "chr(int(m.group(1), 16)), s)\n"
      "h = openpyxl.load_workbook(sys.argv[1]).active\n"
      "filas = [[deshacer(c.value) if isinstance(c.value, str) else '' for c in f]\n"
      "         for f in h.iter_rows(min_row=2)]\n"
      "print(json.dumps(filas))\n";
  std::vector<std::vector<std::string>> filas;
  for (const auto& f : nlohmann::json::parse(prueba::leer_libro(c.ruta, bytes, guion))) {
    std::vector<std::string> textos;
    for (int col : {0, 1, 2, 3, 7, 8}) textos.push_back(f[col].get<std::string>());
    filas.push_back(textos);
  }
  return filas;
}

}  // namespace

using namespace brenvia::auditoria;

class ExportacionTextos : public prueba::con_servicio {};

TEST_F(ExportacionTextos, CadaCeldaGuardaElTextoDelHallazgo) {
  const std::string largo(40000, 'a');
  const std::string largo_con_escapes = std::string(32760, 'b') + "_x0041_" + "ccc";
  struct caso {
    std::string texto;
    std::string leido;
  } casos[] = {
      {"MUÑOZ Y CÍA", "MUÑOZ Y CÍA"},
      {std::string("AB\0CD", 5),
       "AB\xEF\xBF\xBD"
       "CD"},
      {"x\x01y\x1fz\x7f", "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD"},
      {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
      {"_x0041_", "_x0041_"},
      {"_x0041_x0042_", "_x0041_x0042_"},
      {"_X0041_ _x00_ _x004G_", "_X0041_ _x00_ _x004G_"},
      {"mal \xff\xfe", "mal \xEF\xBF\xBD\xEF\xBF\xBD"},
      {largo, largo.substr(0, 32767)},
      // El "_" escapado ocupa siete caracteres guardados y entra justo; lo que sigue, no.
      {largo_con_escapes, std::string(32760, 'b') + "_"},
      {std::string(32767, 'd'), std::string(32767, 'd')},
      {"emoji 🧾", "emoji 🧾"},
  };
  reporte r;
  r.cliente = "TEXTOS";
  for (const auto& k : casos) {
    hallazgo h;
    h.cliente = h.fecha_factura = h.cuit_emisor = h.razon_social = h.inclusion_apoc = h.deteccion =
        k.texto;
    r.hallazgos.push_back(h);
  }
  const auto filas = textos_del_libro(carpeta, libro_xlsx(r));
  ASSERT_EQ(filas.size(), std::size(casos));
  for (std::size_t i = 0; i < filas.size(); ++i)
    for (const auto& leido : filas[i])
      EXPECT_TRUE(leido == casos[i].leido)
          << "caso " << i << ": leído " << leido.size() << " bytes, «" << leido.substr(0, 60)
          << "…»; esperado " << casos[i].leido.size() << " bytes";

  // Por HTTP, un texto enorme ya no tira abajo la exportación.
  reemplazar_ultimo_reporte(r);
  auto res = servicio->cliente().Get("/exportar-excel");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(textos_del_libro(carpeta, res->body) == filas);
}

// El libro se abre listo para leer: importes con miles y dos decimales, columnas del ancho de su
// contenido (entre 10 y 60), encabezado en negrita con fondo, fijo y con autofiltro; los valores
// de las celdas no cambian.
TEST_F(ExportacionTextos, ElLibroSeAbreListoParaLeer) {
  reporte r;
  r.cliente = "FORMATO";
  hallazgo a;
  a.cliente = "ACME";
  a.fecha_factura = "10/03/2024";
  a.cuit_emisor = "30999999990";
  a.razon_social = "EMISOR";
  a.imp_neto = 30700000000.0;
  a.imp_iva = 21;
  a.imp_total = 121000.5;
  a.inclusion_apoc = "02/02/2024";
  a.deteccion = "NUEVO";
  hallazgo b = a;
  b.razon_social = std::string(100, 'X');
  b.imp_neto.reset();
  b.imp_iva = -1234.5;
  b.imp_total = std::nan("");
  r.hallazgos = {a, b};
  reemplazar_ultimo_reporte(r);
  auto res = servicio->cliente().Get("/exportar-excel");
  ASSERT_TRUE(res);
  const std::string guion =
      "import json, sys, openpyxl\n"
      "from openpyxl.utils import get_column_letter as letra\n"
      "h = openpyxl.load_workbook(sys.argv[1]).active\n"
      "print(json.dumps({\n"
      " 'formatos': [h.cell(row=f, column=c).number_format for f, c in "
      "((2, 5), (2, 6), (2, 7), (3, 6))],\n"
      " 'anchos': [h.column_dimensions[letra(c)].width for c in range(1, 10)],\n"
      " 'negrita': all(h.cell(row=1, column=c).font.b for c in range(1, 10)),\n"
      " 'relleno': sorted({h.cell(row=1, column=c).fill.fgColor.rgb for c in range(1, 10)}),\n"
      " 'fijo': h.freeze_panes, 'filtro': h.auto_filter.ref,\n"
      " 'impresion': [h.page_setup.orientation, h.sheet_properties.pageSetUpPr.fitToPage, "
      "1 if h.page_setup.fitToWidth is None else h.page_setup.fitToWidth, "
      "h.page_setup.fitToHeight, h.print_title_rows],\n"
      " 'valores': [[h.cell(row=f, column=c).value for c in range(1, 10)] for f in (1, 2, "
      "3)]}))\n";
  const auto leido = nlohmann::json::parse(prueba::leer_libro(carpeta.ruta, res->body, guion));
  EXPECT_EQ(leido["formatos"], nlohmann::json({"#,##0.00", "#,##0.00", "#,##0.00", "#,##0.00"}));
  const auto anchos = leido["anchos"].get<std::vector<double>>();
  // El ancho guardado lleva el margen del formato (menos de un carácter).
  for (double w : anchos) {
    EXPECT_GE(w, 10);
    EXPECT_LT(w, 61);
  }
  EXPECT_LT(anchos[0], 11);  // "Cliente" y "ACME": el mínimo
  EXPECT_GE(anchos[3], 60);  // cien caracteres: el máximo
  EXPECT_GE(anchos[4], 17);  // "30,700,000,000.00"
  EXPECT_GE(anchos[8], 21);  // "Detección en Programa"
  EXPECT_EQ(leido["negrita"], true);
  EXPECT_EQ(leido["relleno"], nlohmann::json({"FFD9E1F2"}));
  EXPECT_EQ(leido["fijo"], "A2");
  EXPECT_EQ(leido["filtro"], "A1:I3");
  // Impreso: apaisado, una página de ancho (el formato calla el 1, su valor por omisión) y las
  // que haga falta de largo, con el encabezado en cada una.
  EXPECT_EQ(leido["impresion"], nlohmann::json({"landscape", true, 1, 0, "$1:$1"}));
  EXPECT_EQ(leido["valores"][0][3], "Razón Social");
  EXPECT_EQ(leido["valores"][1][4], 30700000000.0);
  EXPECT_EQ(leido["valores"][2][4], nullptr);
  EXPECT_EQ(leido["valores"][2][6], "NaN");
}
