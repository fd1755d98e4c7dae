// El tablero y la puerta de términos, y la consulta de un CUIT, por HTTP real.
#include <gtest/gtest.h>

#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "lista/sincronizacion.h"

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
  struct caso {
    std::string cuit;
    std::string muestra;
    std::string fecha;  // vacío y sin_fila: página limpia
    bool encontrado;
  } casos[] = {
      {"20-12345678-9", "20123456789", "15/03/2023", true},
      {"20 12345678 9", "20123456789", "15/03/2023", true},
      {"20123456789", "20123456789", "15/03/2023", true},
      {"30999999990", "30999999990", "", true},
      {"27111111110", "27111111110", "&lt;b&gt;&amp;", true},
      {"33333333333", "33333333333", "", true},
      {"2012345678²", "2012345678²", "x", true},
      {"20123456782", "20123456782", "", false},
      {"solo letras", "", "", false},
      {"2012345678", "2012345678", "", false},
      {"٢٠١٢٣٤٥٦٧٨٩", "٢٠١٢٣٤٥٦٧٨٩", "", false},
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
    if (k.encontrado) {
      EXPECT_NE(r->body.find("⚠️ CUIT ENCONTRADO EN PADRÓN APOC"), std::string::npos)
          << k.cuit;
      EXPECT_NE(r->body.find("Fecha de inclusión ARCA: <strong class=\"text-amber-400\">" +
                             k.fecha + "</strong>"),
                std::string::npos)
          << k.cuit;
    } else {
      EXPECT_NE(r->body.find("¡CUIT LIMPIO!"), std::string::npos) << k.cuit;
      EXPECT_NE(r->body.find("No figura en la base apócrifa registrada de ARCA."),
                std::string::npos);
    }
    EXPECT_NE(r->body.find("⬅️ Volver al Inicio"), std::string::npos);
  }
}
