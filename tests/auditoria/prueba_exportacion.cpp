// Los textos del libro tal como los lee un lector real: openpyxl lee lo guardado en cada celda y
// la prueba deshace los escapes "_xHHHH_" como los define el formato. openpyxl 3.0 no lo hace
// (solo borra "x005F_", y así confunde un "_x0041_" literal con un escape): se le pide la tabla de
// textos tal como está guardada.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auditoria/exportacion_excel.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "comun/programas.h"

namespace {

// Los textos de las columnas A a D y H, I de cada fila de datos, ya sin escapes.
std::vector<std::vector<std::string>> textos_del_libro(const prueba::carpeta_temporal& c,
                                                       const std::string& bytes) {
  auto libro = c.ruta / "textos.xlsx";
  prueba::escribir(libro, bytes);
  auto guion = c.ruta / "textos.py";
  prueba::escribir(guion,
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
                   "print(json.dumps(filas))\n");
  const std::string salida =
      prueba::correr_sh("/usr/bin/python3 textos.py textos.xlsx", c.ruta).salida;
  std::vector<std::vector<std::string>> filas;
  for (const auto& f : nlohmann::json::parse(salida)) {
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
