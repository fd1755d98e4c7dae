// Qué clientes toca el padrón: la pasada por los pendientes del historial, directa y pedida en
// segundo plano por una carga del padrón por HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "auditoria/novedades.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "comun/programas.h"

using namespace brenvia::auditoria;

namespace {

std::string texto(const std::vector<novedad>& v) {
  std::string s;
  for (const auto& n : v)
    s += n.cliente + ":" + std::to_string(n.comprobantes) + ":" + std::to_string(n.total) + "\n";
  return s;
}

}  // namespace

class Novedades : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    prueba::sqlite(
        db,
        "UPDATE configuracion SET valor = '1';"
        "INSERT INTO base_apoc VALUES ('20123456789', '02/01/2024'), ('30999999990', "
        "'03/01/2024');"
        "INSERT INTO comprobantes_historicos (cliente, cuit_emisor, imp_total, notificado) VALUES "
        "('ACME', '20123456789', 121, 0),"
        "('ACME', ' 20-12345678-9 ', NULL, 0),"  // se limpia como en la auditoría
        "('ACME', '20123456789', 500, 1),"       // ya notificado
        "('BETA', '27000000001', 10, 0),"        // fuera del padrón
        "('GAMA', '30999999990', 2.5, 0),"
        "('acme', '20123456789', 1, 0);");  // otro nombre guardado: otra auditoría
  }
};

TEST_F(Novedades, PendientesConEmisorEnElPadronPorCliente) {
  EXPECT_EQ(texto(calcular_novedades()), "ACME:2:121.000000\nGAMA:1:2.500000\nacme:1:1.000000\n");
  // Muchos tramos de ids: ni uno de más ni uno de menos en los bordes.
  prueba::sqlite(db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                 "250001) INSERT INTO comprobantes_historicos (cliente, cuit_emisor, imp_total, "
                 "notificado) SELECT 'MUCHOS', '30999999990', 1, (i + 1) % 2 FROM n;");
  EXPECT_EQ(texto(calcular_novedades()),
            "ACME:2:121.000000\nGAMA:1:2.500000\nMUCHOS:125001:125001.000000\nacme:1:1.000000\n");
  prueba::sqlite(db, "DELETE FROM base_apoc;");
  EXPECT_EQ(texto(calcular_novedades()), "");
}

TEST_F(Novedades, UnaCargaDelPadronPideLaPasada) {
  auto r = servicio->cliente().Post(
      "/cargar-base-manual", prueba::formulario({}, {{"file_apoc", "30999999990;03/01/2024\n"}}));
  ASSERT_TRUE(r);
  estado_novedades e;
  for (int i = 0; i < 200; ++i) {
    e = leer_novedades();
    if (!e.revisando && texto(e.clientes) == "GAMA:1:2.500000\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(e.revisando);
  EXPECT_EQ(texto(e.clientes), "GAMA:1:2.500000\n");
}

// La pasada ve cada fila del historial por su clave, sea cual sea su id: uno negativo no queda sin
// ver, y uno enorme no la hace recorrer tramos vacíos casi sin fin. Los ids raros llegan en una
// base que otro programa cambió (la restauración ya no los deja entrar).
TEST_F(Novedades, VeCadaFilaSeaCualSeaSuId) {
  SALTAR_CON_BASE_COMPARTIDA("ids escritos a mano desde una tabla temporal sin tipo");
  restaurar_al_terminar = false;  // ids que la restauración no deja entrar
  struct caso {
    std::string ids;
    std::string esperado;
  } casos[] = {
      {"-5", "RARO:1:1.000000\n"},
      {"-9223372036854775808", "RARO:1:1.000000\n"},
      {"9000000000000000000", "RARO:1:1.000000\n"},
      {"9223372036854775807", "RARO:1:1.000000\n"},
      {"-9223372036854775808), (-1), (0), (4611686018427387904), (9223372036854775807",
       "RARO:5:5.000000\n"},
  };
  for (const auto& k : casos) {
    prueba::sqlite(db,
                   "DELETE FROM comprobantes_historicos;"
                   "CREATE TEMP TABLE ids (id); INSERT INTO ids VALUES (" +
                       k.ids +
                       ");"
                       "INSERT INTO comprobantes_historicos (id, cliente, cuit_emisor, imp_total, "
                       "notificado) SELECT id, 'RARO', '30999999990', 1, 0 FROM ids;");
    EXPECT_EQ(texto(calcular_novedades()), k.esperado) << k.ids;
  }
}

namespace {

// Un comprobante del archivo de "Mis Comprobantes", con el encabezado.
std::string archivo_con(const std::string& cuit) {
  return "Fecha;Tipo;Punto de Venta;N\xfamero Desde;N\xfamero Hasta;Cod. Autorizaci\xf3n;Tipo Doc. "
         "Emisor;Nro. Doc. Emisor;Denominaci\xf3n Emisor;Tipo Cambio;Moneda;Imp. Neto "
         "Gravado;Imp. Neto No Gravado;Imp. Op. Exentas;Otros Tributos;IVA;Imp. Total\n"
         "01/03/2024;1;3;1234;1234;74123456789012;CUIT;" +
         cuit + ";EMISOR;1,00;$;1,00;0,00;0,00;0,00;0,21;1,21\n";
}

}  // namespace

class PanelNovedades : public Novedades {
 protected:
  std::string panel() {
    auto r = servicio->cliente().Get("/novedades");
    EXPECT_TRUE(r);
    return r ? r->body : "";
  }
  // El panel, en cuanto dice `texto` (o el último visto, pasado un minuto).
  std::string panel_cuando_diga(const std::string& texto) {
    std::string p;
    for (int i = 0; i < 600; ++i) {
      p = panel();
      if (p.find(texto) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return p;
  }
  std::string auditar(const std::string& cliente, const std::string& archivo) {
    httplib::Client cli = servicio->cliente();
    cli.set_read_timeout(30);
    auto r = cli.Post("/auditar", prueba::formulario({{"cliente", cliente}}, {{"file", archivo}}));
    EXPECT_TRUE(r);
    return r ? r->body : "";
  }
};

// Una pasada que no pudo leer el historial lo dice en el panel, con el motivo, en vez de dejar lo
// de antes; y se vuelve a intentar sola, sin que nadie pida nada, hasta que puede.
TEST_F(PanelNovedades, UnaPasadaQueFallaLoDiceYSeReintentaSola) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  pedir_revision_novedades();
  ASSERT_NE(panel_cuando_diga("GAMA").find("ACME"), std::string::npos);
  {
    prueba::sqlite_abierto otro(db);
    otro.correr("BEGIN EXCLUSIVE; UPDATE configuracion SET valor = valor;");
    // La auditoría falla por el bloqueo, y pide la pasada igual: también falla.
    auto p = auditar("ACME", archivo_con("20123456789"));
    EXPECT_NE(p.find("La base está ocupada por otro programa"), std::string::npos) << p;
    const auto fallido = panel_cuando_diga("⚠️ No se pudo revisar el historial:");
    EXPECT_NE(fallido.find("⚠️ No se pudo revisar el historial: La base está ocupada por otro "
                           "programa; vuelva a intentar."),
              std::string::npos)
        << fallido;
    EXPECT_EQ(fallido.find("ACME"), std::string::npos) << fallido;
    EXPECT_EQ(fallido.find("Sin novedades"), std::string::npos) << fallido;
    otro.correr("ROLLBACK;");
  }
  const auto repuesto = panel_cuando_diga("GAMA");
  EXPECT_NE(repuesto.find("ACME"), std::string::npos) << repuesto;
  EXPECT_EQ(repuesto.find("No se pudo revisar"), std::string::npos) << repuesto;
}

// Una auditoría que guardó sus comprobantes y después falló (aquí, al marcarlos notificados) pide
// la pasada igual: el panel nombra al cliente cuyos comprobantes quedaron pendientes.
TEST_F(PanelNovedades, UnaAuditoriaQueFallaTrasGuardarPideLaPasada) {
  SALTAR_CON_BASE_COMPARTIDA("la falla se provoca con un disparador de SQLite");
  pedir_revision_novedades();
  ASSERT_EQ(panel_cuando_diga("GAMA").find("NUEVO"), std::string::npos);
  prueba::sqlite(db,
                 "CREATE TRIGGER falla_al_marcar BEFORE UPDATE OF notificado ON "
                 "comprobantes_historicos BEGIN SELECT RAISE(ABORT, 'falla de prueba'); END;");
  auto p = auditar("NUEVO", archivo_con("30999999990"));
  EXPECT_NE(p.find("falla de prueba"), std::string::npos) << p;
  EXPECT_EQ(prueba::sqlite(db,
                           "SELECT notificado FROM comprobantes_historicos WHERE cliente = "
                           "'NUEVO';"),
            "0\n");
  const auto despues = panel_cuando_diga("NUEVO");
  EXPECT_NE(despues.find("NUEVO"), std::string::npos) << despues;
  prueba::sqlite(db, "DROP TRIGGER falla_al_marcar;");
}

// Tras una auditoría, el panel deja de nombrar a su cliente (ya no tiene pendientes en el padrón) y
// conserva a los demás; si otro programa cambió el padrón entretanto, la pasada de tras la
// auditoría siguiente ve también lo que ese cambio toca en otros clientes (una pasada que solo
// rehiciera al cliente auditado no lo vería).
TEST_F(PanelNovedades, TrasUnaAuditoriaSuClienteYUnPadronCambiadoPorOtroPrograma) {
  const auto novedades_cuando = [](const std::string& esperado) {
    estado_novedades e;
    for (int i = 0; i < 600; ++i) {
      e = leer_novedades();
      if (!e.revisando && texto(e.clientes) == esperado) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return texto(e.clientes);
  };
  pedir_revision_novedades();
  ASSERT_EQ(novedades_cuando("ACME:2:121.000000\nGAMA:1:2.500000\nacme:1:1.000000\n"),
            "ACME:2:121.000000\nGAMA:1:2.500000\nacme:1:1.000000\n");
  auditar("ACME", archivo_con("20123456789"));
  EXPECT_EQ(novedades_cuando("GAMA:1:2.500000\nacme:1:1.000000\n"),
            "GAMA:1:2.500000\nacme:1:1.000000\n");
  // El emisor de BETA entra al padrón por otro programa.
  prueba::sqlite(db, "INSERT INTO base_apoc VALUES ('27000000001', '04/01/2024');");
  auditar("GAMA", archivo_con("30999999990"));
  EXPECT_EQ(novedades_cuando("BETA:1:10.000000\nacme:1:1.000000\n"),
            "BETA:1:10.000000\nacme:1:1.000000\n");
}
