// Qué clientes toca el padrón: la pasada por los pendientes del historial, directa y pedida en
// segundo plano por una carga del padrón por HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "auditoria/novedades.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"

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
