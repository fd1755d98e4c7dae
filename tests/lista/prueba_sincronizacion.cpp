// La sincronización contra un servidor HTTPS local con un certificado descartable: cada fila de
// la tabla de fallas da su estado y deja la lista como corresponde. Y las rutas de estado,
// actualización y carga manual por HTTP.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>

#include "comun/ayuda.h"
#include "lista/sincronizacion.h"

using namespace brenvia::lista;
using namespace std::chrono_literals;

namespace {

const char* LISTA_5_3 =
    "CUIT;Fecha Condicion;Fecha Publicacion;Descripcion\n"
    "20123456789,01/03/2023,15/03/2023,FACTURAS APOCRIFAS\n"
    "27111111110,02/05/2024,03/05/2024,X\n"
    "30999999990,01/01/2020,02/01/2020,Y\n"
    "20123456789,01/03/2023,16/03/2023,Z\n"
    "27111111110,02/05/2024,04/05/2024,W\n";

// Un servidor HTTPS de prueba en un puerto libre de 127.0.0.1.
struct servidor_https {
  explicit servidor_https(const prueba::certificado& c)
      : svr(c.cert.c_str(), c.clave.c_str()) {}
  void arrancar() {
    puerto = svr.bind_to_any_port("127.0.0.1");
    hilo = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~servidor_https() {
    svr.stop();
    if (hilo.joinable()) hilo.join();
  }
  std::string url(const std::string& camino) const {
    return "https://127.0.0.1:" + std::to_string(puerto) + camino;
  }
  httplib::SSLServer svr;
  int puerto = 0;
  std::thread hilo;
};

}  // namespace

class Sincronizacion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs = new prueba::carpeta_temporal();
    bueno = prueba::crear_certificado(certs->ruta, "bueno");
    ajeno = prueba::crear_certificado(certs->ruta, "ajeno");
    https = new servidor_https(bueno);
    auto& s = https->svr;
    s.Get("/zip", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(prueba::armar_zip({{"apoc.csv", LISTA_5_3}}), "application/zip");
    });
    s.Get("/503", [](const httplib::Request&, httplib::Response& r) {
      r.status = 503;
      r.set_content("20000000001;x", "text/plain");
    });
    s.Get("/html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body>Mantenimiento</body></html>", "text/html");
    });
    s.Get("/vacio", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(prueba::armar_zip({}), "application/zip");
    });
    s.Get("/redirige", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("/zip");
    });
    s.Get("/cortado", [](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(100000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        std::string parte = "20000000001;01/01/2025\n";
        sink.write(parte.data(), parte.size());
        return false;  // corta la conexión a mitad del cuerpo
      });
    });
    s.Get("/lento", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(5s);
        sink.done();
        return true;
      });
    });
    s.Get("/pausado", [](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(1500ms);
      r.set_content(LISTA_5_3, "text/csv");
    });
    https->arrancar();
  }
  static void TearDownTestSuite() {
    delete https;
    delete certs;
  }
  void SetUp() override {
    db = prueba::base_nueva(carpeta);
    prueba::sqlite(db, "INSERT INTO base_apoc VALUES ('11111111111','previa');");
  }
  ajustes_descarga ajustes(const std::string& camino) const {
    ajustes_descarga a;
    a.url = https->url(camino);
    a.certificados = bueno.cert.string();
    a.espera_s = 2;
    a.pausa_inicial = 0ms;
    return a;
  }
  std::string lista() const {
    return prueba::sqlite(db, "SELECT cuit FROM base_apoc ORDER BY cuit;");
  }

  static prueba::carpeta_temporal* certs;
  static prueba::certificado bueno, ajeno;
  static servidor_https* https;
  prueba::carpeta_temporal carpeta;
  std::filesystem::path db;
};
prueba::carpeta_temporal* Sincronizacion::certs = nullptr;
prueba::certificado Sincronizacion::bueno, Sincronizacion::ajeno;
servidor_https* Sincronizacion::https = nullptr;

TEST_F(Sincronizacion, CadaRespuestaDaSuEstado) {
  const std::string previa = "11111111111\n";
  const std::string nueva = "20123456789\n27111111110\n30999999990\n";
  struct caso {
    std::string camino;
    bool ca_ajena;
    std::string estado;
    std::string lista;
  } casos[] = {
      {"/zip", false, "Base ARCA al día (5 CUITs)", nueva},
      {"/redirige", false, "Base ARCA al día (5 CUITs)", nueva},
      {"/503", false, "Base Local activa (ARCA no respondió)", previa},
      {"/html", false, "Base ARCA al día (0 CUITs)", previa},
      {"/vacio", false, "Modo Offline (Base Local activa)", previa},
      {"/cortado", false, "Modo Offline (Base Local activa)", previa},
      {"/lento", false, "Modo Offline (Base Local activa)", previa},
      {"/zip", true, "Modo Offline (Base Local activa)", previa},
  };
  for (const auto& k : casos) {
    SetUp();
    auto a = ajustes(k.camino);
    if (k.ca_ajena) a.certificados = ajeno.cert.string();
    sincronizar(a);
    EXPECT_EQ(leer_estado_sincro(), k.estado) << k.camino;
    EXPECT_EQ(lista(), k.lista) << k.camino;
  }
}

TEST_F(Sincronizacion, ConexionRechazadaEsModoOffline) {
  auto a = ajustes("/zip");
  a.url = "https://127.0.0.1:1/facturacion";
  sincronizar(a);
  EXPECT_EQ(leer_estado_sincro(), "Modo Offline (Base Local activa)");
  EXPECT_EQ(lista(), "11111111111\n");
}

TEST_F(Sincronizacion, BaseBloqueadaEsModoOffline) {
  sqlite3* otro = nullptr;
  sqlite3_open(db.c_str(), &otro);
  sqlite3_exec(otro, "BEGIN IMMEDIATE; DELETE FROM comprobantes_historicos;", nullptr, nullptr,
               nullptr);
  sincronizar(ajustes("/zip"));
  sqlite3_exec(otro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(otro);
  EXPECT_EQ(leer_estado_sincro(), "Modo Offline (Base Local activa)");
  EXPECT_EQ(lista(), "11111111111\n");
}

TEST_F(Sincronizacion, DosCorridasSuperpuestasCarganCadaUnaEnSuTurno) {
  auto a = ajustes("/pausado");
  auto primera = std::async(std::launch::async, [&] { sincronizar(a); });
  std::this_thread::sleep_for(300ms);
  auto segunda = std::async(std::launch::async, [&] { sincronizar(a); });
  primera.get();
  segunda.get();
  EXPECT_EQ(leer_estado_sincro(), "Base ARCA al día (5 CUITs)");
  EXPECT_EQ(lista(), "20123456789\n27111111110\n30999999990\n");
}

TEST_F(Sincronizacion, RutasDeEstadoActualizacionYCargaManual) {
  prueba::servicio_en_marcha servicio;
  auto cli = servicio.cliente();
  auto a = ajustes("/pausado");
  a.pausa_inicial = 1000ms;
  fijar_ajustes_programa(a);

  auto inicio = std::chrono::steady_clock::now();
  auto actualizar = std::async(std::launch::async, [&] {
    auto c = servicio.cliente();
    return c.Get("/actualizar-arca");
  });
  std::this_thread::sleep_for(300ms);
  auto estado = cli.Get("/estado-arca");
  ASSERT_TRUE(estado);
  EXPECT_EQ(estado->body,
            "{\"estado\":\"Sincronizando ARCA...\",\"total_apoc\":1,\"version\":\"1.0\"}");
  auto fin = actualizar.get();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->body, "{\"status\":\"ok\"}");
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 2400ms);
  EXPECT_EQ(cli.Get("/estado-arca")->body,
            "{\"estado\":\"Base ARCA al día (5 CUITs)\",\"total_apoc\":3,\"version\":\"1.0\"}");

  // Carga manual: archivo válido, vacío, y ZIP sin entradas (estado sin cambio, línea en consola).
  auto manual = cli.Post("/cargar-base-manual",
                         prueba::formulario({}, {{"file_apoc", "30000000007;01/01/2025\n"}}));
  EXPECT_EQ(manual->status, 200);
  EXPECT_NE(manual->body.find("window.location.href=\"/\""), std::string::npos);
  EXPECT_EQ(leer_estado_sincro(), "Base Local al día (1 CUITs)");
  EXPECT_EQ(lista(), "30000000007\n");
  cli.Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", ""}}));
  EXPECT_EQ(leer_estado_sincro(), "Base Local al día (0 CUITs)");
  EXPECT_EQ(lista(), "30000000007\n");
  testing::internal::CaptureStdout();
  auto mala = cli.Post("/cargar-base-manual",
                       prueba::formulario({}, {{"file_apoc", prueba::armar_zip({})}}));
  auto consola = testing::internal::GetCapturedStdout();
  EXPECT_NE(mala->body.find("window.location.href=\"/\""), std::string::npos);
  EXPECT_EQ(consola,
            "Error procesando APOC manual: El archivo ZIP no contiene ningún archivo.\n");
  EXPECT_EQ(leer_estado_sincro(), "Base Local al día (0 CUITs)");
  EXPECT_EQ(lista(), "30000000007\n");
}
