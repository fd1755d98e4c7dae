// Las alertas ya dadas de un cliente, por HTTP: la página y el libro muestran solo lo notificado
// cuyo emisor sigue en el padrón, de lo más viejo a lo más nuevo, para el cliente tal como lo
// lista el selector.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comun/ayuda.h"
#include "comun/con_servicio.h"

namespace {

// Advances one character after each match, so overlapping matches count too: "aa" is found twice
// in "aaa". An empty search text would count size() + 1.
std::size_t veces(const std::string& texto, const std::string& buscado) {
  std::size_t n = 0;
  for (auto i = texto.find(buscado); i != std::string::npos; i = texto.find(buscado, i + 1)) ++n;
  return n;
}

}  // namespace

class Alertas : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    prueba::sqlite(
        db,
        "UPDATE configuracion SET valor = '1';"
        "INSERT INTO base_apoc VALUES ('20123456789', '02/01/2024'), ('30999999990', "
        "'03/01/2024');"
        "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
        "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) VALUES "
        "('Acme', '01/12/2023', '20123456789', 'PRIMERO', 100, 21, 121, '05/01/2024 10:00', 1),"
        "('Acme', '02/12/2023', '20123456789', 'PENDIENTE', 1, 1, 2, '05/01/2024 10:00', 0),"
        "('Acme', '03/12/2023', '27000000001', 'FUERA DEL PADRON', 1, 1, 2, '05/01/2024 10:00', "
        "1),"
        "('Acme', '04/12/2023', ' 20-12345678-9 ', 'CON GUIONES', 5, 1, 6, '06/01/2024 11:00', 1),"
        "('OTRO', '05/12/2023', '20123456789', 'DE OTRO', 1, 1, 2, '05/01/2024 10:00', 1),"
        "('ACME', '06/12/2023', '30999999990', 'ULTIMO', 7, NULL, 8, '07/01/2024 12:00', 1);");
  }
  std::string libro_a_json(const std::string& bytes) {
    return prueba::leer_libro(carpeta.ruta, bytes,
                              "import json, sys, openpyxl\n"
                              "h = openpyxl.load_workbook(sys.argv[1]).active\n"
                              "print(json.dumps([[c.value for c in f] for f in h.iter_rows()]))\n");
  }
};

TEST_F(Alertas, SoloLoNotificadoConSuEmisorEnElPadronDeMasViejoAMasNuevo) {
  auto cli = servicio->cliente();
  auto r = cli.Get("/alertas?cliente=ACME");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const auto& p = r->body;
  EXPECT_NE(p.find("📋 ALERTAS APOC - ACME"), std::string::npos);
  EXPECT_EQ(veces(p, "<tr class=\"bg-slate-800"), 3u) << p;
  const auto primero = p.find("PRIMERO"), guiones = p.find("CON GUIONES"),
             ultimo = p.find("ULTIMO");
  // A missing text gives npos, the largest value, so these two comparisons already fail when
  // PRIMERO or CON GUIONES is absent. A missing ULTIMO would pass both, hence the separate npos
  // check.
  EXPECT_LT(primero, guiones);
  EXPECT_LT(guiones, ultimo);
  EXPECT_NE(ultimo, std::string::npos);
  for (const char* fuera : {"PENDIENTE", "FUERA DEL PADRON", "DE OTRO"})
    EXPECT_EQ(p.find(fuera), std::string::npos) << fuera;
  EXPECT_NE(p.find("ALERTA (Auditado: 05/01/2024 10:00)"), std::string::npos);
  EXPECT_NE(p.find("ALERTA (Auditado: 07/01/2024 12:00)"), std::string::npos);
  EXPECT_NE(p.find("href=\"/exportar-alertas?cliente=ACME\""), std::string::npos);

  auto x = cli.Get("/exportar-alertas?cliente=ACME");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->get_header_value("Content-Disposition"),
            "attachment; filename=\"Alertas_APOC_ACME.xlsx\"; "
            "filename*=UTF-8''Alertas_APOC_ACME.xlsx");
  const auto filas = nlohmann::json::parse(libro_a_json(x->body));
  // The header plus the three alerts. Columns count from zero: 2 is the CUIT, 3 the issuer name, 5
  // the IVA, 7 the inclusion date and 8 the detection text.
  ASSERT_EQ(filas.size(), 4u);
  EXPECT_EQ(filas[0][8], "Detección en Programa");
  EXPECT_EQ(filas[1][3], "PRIMERO");
  // The row stored as ' 20-12345678-9 ' is exported as bare digits.
  EXPECT_EQ(filas[2][2], "20123456789");
  EXPECT_EQ(filas[3][3], "ULTIMO");
  // A NULL imp_iva must stay an empty cell and not turn into 0.
  EXPECT_EQ(filas[3][5], nullptr);
  // The inclusion date comes from the issuer's row in base_apoc, not from the invoice
  // (06/12/2023).
  EXPECT_EQ(filas[3][7], "03/01/2024");
  EXPECT_EQ(filas[3][8], "ALERTA (Auditado: 07/01/2024 12:00)");
}

// La cabecera de la descarga con nombres de cliente hostiles o largos, leída tal como llega por
// HTTP (un cliente de la biblioteca decodifica los "%HH" de las cabeceras): el nombre va entre
// comillas en ASCII sin comillas, barras ni controles, y en UTF-8 con "%HH" en filename*, con a lo
// sumo 100 caracteres del cliente. Ningún nombre agrega parámetros ni cabeceras.
TEST_F(Alertas, ElNombreDeLaDescargaVaEntreComillasYEnUtf8) {
  // El nombre como valor de SQL, byte por byte: para la CLI sqlite3 en hexadecimal (su lector de
  // líneas se come un \r dentro de un literal); para la base compartida, que recibe el texto tal
  // cual, entre comillas simples con cada comilla doble (ningún nombre tiene un byte nulo).
  auto literal = [](const std::string& texto) {
    std::string s;
    if (prueba::motor_pg()) {
      s = "'";
      for (char c : texto) s += c == '\'' ? std::string("''") : std::string(1, c);
      return s + "'";
    }
    for (unsigned char c : texto) {
      char hh[3];
      std::snprintf(hh, sizeof hh, "%02X", c);
      s += hh;
    }
    return "CAST(X'" + s + "' AS TEXT)";
  };
  auto veces_texto = [](const std::string& pieza, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += pieza;
    return s;
  };
  const std::string pre = "attachment; filename=\"Alertas_APOC_";
  struct caso {
    const char* nombre;
    std::string cliente;
    std::string disposicion;
  } casos[] = {
      {"comillas y punto y coma", "X\"; FILENAME=\"MALO.EXE",
       pre + "X__ FILENAME__MALO.EXE.xlsx\"; "
             "filename*=UTF-8''Alertas_APOC_X%22%3B%20FILENAME%3D%22MALO.EXE.xlsx"},
      {"barras", "A/B\\C/../D",
       pre + "A_B_C_.._D.xlsx\"; filename*=UTF-8''Alertas_APOC_A_B_C_.._D.xlsx"},
      {"CRLF", "X\r\nSET-COOKIE: A=B",
       pre + "X__SET-COOKIE_ A_B.xlsx\"; "
             "filename*=UTF-8''Alertas_APOC_X__SET-COOKIE%3A%20A%3DB.xlsx"},
      {"eñe y emoji", "ÑANDÚ 😀",
       pre + "NANDU _.xlsx\"; filename*=UTF-8''Alertas_APOC_%C3%91AND%C3%9A%20%F0%9F%98%80.xlsx"},
      {"por ciento", "100%", pre + "100_.xlsx\"; filename*=UTF-8''Alertas_APOC_100%25.xlsx"},
      {"300 caracteres ASCII", std::string(300, 'A'),
       pre + std::string(100, 'A') + ".xlsx\"; filename*=UTF-8''Alertas_APOC_" +
           std::string(100, 'A') + ".xlsx"},
      {"300 eñes", veces_texto("ñ", 300),
       pre + std::string(100, 'n') + ".xlsx\"; filename*=UTF-8''Alertas_APOC_" +
           veces_texto("%C3%B1", 100) + ".xlsx"},
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(servicio->puerto()) + "\r\n";
  for (const auto& k : casos) {
    prueba::sqlite(db,
                   "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
                   "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, "
                   "notificado) VALUES (" +
                       literal(k.cliente) + ", '01/12/2023', '20123456789', 'E', 1, 1, 2, '', 1);");
    const std::string r = prueba::crudo(
        servicio->puerto(), "GET /exportar-alertas?cliente=" + prueba::por_ciento(k.cliente) +
                                " HTTP/1.1\r\n" + host + "Cookie: " + servicio->cookie() +
                                "\r\nConnection: close\r\n\r\n");
    const std::string cabeceras = r.substr(0, r.find("\r\n\r\n") + 2);
    EXPECT_EQ(cabeceras.rfind("HTTP/1.1 200", 0), 0u) << k.nombre;
    EXPECT_EQ(veces(cabeceras, "\r\nContent-Disposition: " + k.disposicion + "\r\n"), 1u)
        << k.nombre << "\n"
        << cabeceras;
    EXPECT_EQ(veces(cabeceras, "Content-Disposition"), 1u) << k.nombre;
    EXPECT_EQ(veces(cabeceras, "Set-Cookie"), 0u) << k.nombre;
  }
}

TEST_F(Alertas, SinAlertasUnaTarjetaYNegativasComoLaExportacion) {
  auto cli = servicio->cliente();
  struct caso {
    // For example, "A%26B%20%3Cx%3E" arrives as "A&B <x>" and must be shown with its HTML
    // characters escaped.
    std::string cliente;  // ya codificado para la dirección
    std::string mostrado;
  } sin_alertas[] = {{"acme", "acme"},  // el selector lista el nombre en mayúsculas
                     {"OTRO%20SA", "OTRO SA"},
                     {"A%26B%20%3Cx%3E", "A&amp;B &lt;x&gt;"}};
  for (const auto& k : sin_alertas) {
    auto r = cli.Get("/alertas?cliente=" + k.cliente);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("📋 SIN ALERTAS"), std::string::npos) << k.cliente;
    EXPECT_NE(r->body.find(k.mostrado), std::string::npos) << r->body;
    auto x = cli.Get("/exportar-alertas?cliente=" + k.cliente);
    EXPECT_EQ(nlohmann::json::parse(x->body)["msj"], "No hay datos para exportar.");
  }
  // ACME does have alerts, so these refusals cannot be mistaken for an empty result: 403 is for a
  // request with the key but marked cross-site, 401 for one without the key.
  for (const char* camino : {"/alertas?cliente=ACME", "/exportar-alertas?cliente=ACME"}) {
    EXPECT_EQ(cli.Get(camino, {{"Sec-Fetch-Site", "cross-site"}})->status, 403) << camino;
    EXPECT_EQ(servicio->cliente_sin_clave().Get(camino)->status, 401) << camino;
  }
  // Leaving the parameter out is an error, unlike naming a client with no alerts.
  EXPECT_EQ(cli.Get("/alertas")->status, 422);
  EXPECT_EQ(cli.Get("/exportar-alertas")->status, 422);
}
