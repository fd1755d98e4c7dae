// Lo que un cliente descuidado u hostil puede mandar: cuerpos cortados, multipart roto, archivos
// de bytes al azar, texto UTF-8 inválido, nombres enormes, NUL en la consulta, métodos
// desconocidos, un segundo pedido en la misma conexión y cabeceras sin fin. Cada uno recibe una
// respuesta clara, el servicio sigue atendiendo y la base no cambia donde no debe.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comun/ayuda.h"
#include "comun/con_servicio.h"

namespace {

std::string al_azar(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Un pedido de la consulta de estado con esas cabeceras y `relleno` líneas "X-Relleno-N: a" más.
// Con `total`, las de relleno se alargan (hasta 8000 bytes cada una, bajo el tope por línea de la
// biblioteca) para que el bloque entero, línea de pedido y línea vacía incluidas, mida `total`.
std::string pedido_con_relleno(const std::string& cabeceras, int relleno, std::size_t total = 0) {
  std::string p = "GET /estado-arca HTTP/1.1\r\n" + cabeceras;
  for (int i = 0; i < relleno; ++i) {
    const std::string nombre = "X-Relleno-" + std::to_string(i) + ": ";
    // Lo que falta para `total` si esta fuera la última línea (4: su salto y la línea vacía).
    const std::size_t ocupado = p.size() + nombre.size() + 4;
    const std::size_t falta = total > ocupado ? total - ocupado : 1;
    p += nombre + std::string(total ? std::min<std::size_t>(8000, falta) : 1, 'a') + "\r\n";
  }
  return p + "\r\n";
}

}  // namespace

class EntradasHostiles : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    prueba::sqlite(db,
                   "INSERT INTO base_apoc VALUES ('20123456789','x');"
                   "INSERT INTO comprobantes_historicos (cliente, cuit_emisor) VALUES "
                   "('ACME','20123456789');");
    antes = prueba::sqlite(db, ".dump");
    // Los pedidos crudos llevan la clave: lo que se prueba aquí es lo que viene después.
    host = "Host: 127.0.0.1:" + std::to_string(servicio->puerto()) +
           "\r\nCookie: " + servicio->cookie() + "\r\n";
  }
  void sigue_atendiendo() {
    auto r = servicio->cliente().Get("/estado-arca");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  std::string antes, host;
};

TEST_F(EntradasHostiles, CuerpoCortadoNoLlegaAlManejador) {
  const std::string cuerpo =
      "--XYZ\r\nContent-Disposition: form-data; name=\"cliente\"\r\n\r\nACME\r\n--XYZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\n\r\n"
      "01/03/2024;30999999990;X;1;1;1\r\n";
  for (const char* camino : {"/auditar", "/cargar-base-manual", "/restaurar-backup"}) {
    prueba::crudo(
        servicio->puerto(),
        std::string("POST ") + camino + " HTTP/1.1\r\n" + host +
            "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: 100000\r\n\r\n" +
            cuerpo,
        true);
    sigue_atendiendo();
    EXPECT_EQ(prueba::sqlite(db, ".dump"), antes) << camino;
  }
}

TEST_F(EntradasHostiles, MultipartRotoSeNiega) {
  struct caso {
    std::string tipo;
    std::string cuerpo;
  } casos[] = {
      {"multipart/form-data; boundary=OTRO",
       "--XYZ\r\nContent-Disposition: form-data; name=\"file_backup\"; filename=\"a\"\r\n\r\nx\r\n"
       "--XYZ--\r\n"},
      {"multipart/form-data", "--XYZ\r\n\r\n"},
      {"multipart/form-data; boundary=XYZ", "basura sin partes"},
      {"multipart/form-data; boundary=XYZ",
       "--XYZ\r\nContent-Disposition: form-data; name=\"file_backup\"; filename=\"a\"\r\n\r\nx"},
  };
  for (const auto& k : casos) {
    auto r = servicio->cliente().Post("/restaurar-backup", k.cuerpo, k.tipo);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 400 || r->status == 422) << r->status;
    EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);
  }
  sigue_atendiendo();
}

TEST_F(EntradasHostiles, ArchivosAlAzarEnCadaSubida) {
  auto cli = servicio->cliente();
  for (unsigned semilla = 1; semilla <= 5; ++semilla) {
    auto bytes = al_azar(20000, semilla);
    antes = prueba::sqlite(db, ".dump");
    auto restaurar =
        cli.Post("/restaurar-backup", prueba::formulario({}, {{"file_backup", bytes}}));
    ASSERT_TRUE(restaurar);
    EXPECT_NE(restaurar->body.find("❌ ERROR AL RESTAURAR"), std::string::npos);
    EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);

    auto cargar = cli.Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", bytes}}));
    ASSERT_TRUE(cargar);
    EXPECT_NE(cargar->body.find("window.location.href"), std::string::npos);

    auto auditar =
        cli.Post("/auditar", prueba::formulario({{"cliente", "AZAR"}}, {{"file", bytes}}));
    ASSERT_TRUE(auditar);
    EXPECT_EQ(auditar->status, 200);
    EXPECT_NE(auditar->body.find("</html>"), std::string::npos);
    // Un ZIP con la primera entrada dañada: la auditoría muestra su falla y no guarda nada.
    auto zip = prueba::armar_zip({{"a.csv", bytes, true, false, true}});
    auto roto = cli.Post("/auditar", prueba::formulario({{"cliente", "ZIPROTO"}}, {{"file", zip}}));
    EXPECT_NE(roto->body.find("ERROR AL PROCESAR"), std::string::npos);
    EXPECT_EQ(prueba::sqlite(db,
                             "SELECT COUNT(*) FROM comprobantes_historicos WHERE "
                             "cliente='ZIPROTO';"),
              "0\n");
  }
  sigue_atendiendo();
}

TEST_F(EntradasHostiles, TextoInvalidoNombreEnormeYNul) {
  auto cli = servicio->cliente();
  // UTF-8 inválido en el nombre: se guarda con el carácter de reemplazo, nunca bytes sueltos.
  auto r = cli.Post("/auditar", prueba::formulario({{"cliente",
                                                     "a\xff\xfe"
                                                     "b"}},
                                                   {{"file", "01/03/2024;20123456789;X;1\n"}}));
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("A\xef\xbf\xbd\xef\xbf\xbd"
                         "B"),
            std::string::npos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT cliente FROM comprobantes_historicos WHERE id=2;"),
            "A\xef\xbf\xbd\xef\xbf\xbd"
            "B\n");
  auto borrar = cli.Post("/eliminar-cliente", httplib::Params{{"cliente_eliminar", "\xff"}});
  EXPECT_EQ(borrar->status, 200);

  const std::string enorme(1 << 20, 'n');
  auto grande = cli.Post("/auditar", prueba::formulario({{"cliente", enorme}}, {{"file", ""}}));
  ASSERT_TRUE(grande);
  EXPECT_NE(grande->body.find("¡SIN NOVEDADES APÓCRIFAS!"), std::string::npos);

  auto nul = cli.Get("/consultar-cuit-individual?cuit=20%00123456789");
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->status, 200);
  EXPECT_NE(nul->body.find("CUIT ENCONTRADO"), std::string::npos);
  auto mala = cli.Get("/consultar-cuit-individual?cuit=%ff%fe%c3");
  EXPECT_EQ(mala->status, 200);
  EXPECT_NE(mala->body.find("⚠️ CUIT NO VÁLIDO"), std::string::npos);
  sigue_atendiendo();
}

TEST_F(EntradasHostiles, MetodosDesconocidosYSegundoPedidoEnLaMismaConexion) {
  for (const char* metodo : {"BREW", "DELETE", "PUT", "OPTIONS", "HEAD"}) {
    auto r = prueba::crudo(servicio->puerto(), std::string(metodo) + " / HTTP/1.1\r\n" + host +
                                                   "Connection: close\r\n\r\n");
    EXPECT_TRUE(r.rfind("HTTP/1.1 4", 0) == 0) << metodo << ": " << r.substr(0, 40);
  }
  // Cada conexión atiende un solo pedido, aunque el primero haya salido bien: el segundo nunca
  // se lee como pedido.
  auto dos = prueba::crudo(servicio->puerto(), "GET /estado-arca HTTP/1.1\r\n" + host + "\r\n" +
                                                   "POST /aceptar-terminos HTTP/1.1\r\n" + host +
                                                   "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(dos.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(dos.find("Connection: close"), std::string::npos);
  EXPECT_EQ(dos.find("HTTP/1.1", 1), std::string::npos) << dos;
  EXPECT_EQ(prueba::sqlite(db, "SELECT valor FROM configuracion;"), "0\n");
  sigue_atendiendo();
}

// El bloque de cabeceras tiene tope (100 líneas además de la de pedido, 64 KiB contando todo): lo
// que lo pasa, aunque sea por un byte o una línea, recibe 431 antes de que se mire la clave, y lo
// que cabe justo se atiende como siempre.
TEST_F(EntradasHostiles, CabecerasDeMasSeNieganAntesDeLaClave) {
  const std::string solo_host = "Host: 127.0.0.1:" + std::to_string(servicio->puerto()) + "\r\n";
  // `host` trae dos líneas (Host y la cookie).
  struct caso {
    const char* nombre;
    std::string pedido;
    int estado;
  } casos[] = {
      {"100 líneas", pedido_con_relleno(host, 98), 200},
      {"101 líneas sin clave", pedido_con_relleno(solo_host, 100), 431},
      {"101 líneas con clave", pedido_con_relleno(host, 99), 431},
      {"64 KiB justos", pedido_con_relleno(host, 9, 64 * 1024), 200},
      {"un byte de más sin clave", pedido_con_relleno(solo_host, 9, 64 * 1024 + 1), 431},
      {"una cabecera de 70 KB sin clave",
       "GET / HTTP/1.1\r\n" + solo_host + "X-Grande: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  ASSERT_EQ(casos[3].pedido.size(), 64u * 1024);
  ASSERT_EQ(casos[4].pedido.size(), 64u * 1024 + 1);
  for (const auto& k : casos) {
    auto r = prueba::crudo(servicio->puerto(), k.pedido);
    EXPECT_EQ(r.rfind("HTTP/1.1 " + std::to_string(k.estado), 0), 0u)
        << k.nombre << ": " << r.substr(0, 60);
    EXPECT_EQ(r.find("HTTP/1.1", 1), std::string::npos) << k.nombre;  // una sola respuesta
    if (k.estado == 431) {
      EXPECT_EQ(r.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u);
      EXPECT_NE(r.find("\r\n\r\nPedido no válido: las cabeceras superan el máximo de 100 líneas "
                       "o 64 KiB."),
                std::string::npos)
          << k.nombre;
    } else {
      EXPECT_NE(r.find("\"total_apoc\""), std::string::npos) << k.nombre;
    }
  }
  sigue_atendiendo();
}

// Muchas conexiones a la vez mandan cabeceras de más sin esperar respuesta: cada una recibe su
// 431 y el servicio sigue atendiendo.
TEST_F(EntradasHostiles, InundacionDeCabecerasNoTumbaElServicio) {
  const std::string inicio =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(servicio->puerto()) + "\r\n";
  std::string inundacion = inicio;
  for (int i = 0; inundacion.size() < 512 * 1024; ++i)
    inundacion += "X-" + std::to_string(i) + ": 1\r\n";
  std::vector<std::string> respuestas(16);
  std::vector<std::thread> hilos;
  for (auto& r : respuestas)
    hilos.emplace_back([&, this] { r = prueba::crudo(servicio->puerto(), inundacion); });
  for (auto& h : hilos) h.join();
  for (const auto& r : respuestas) EXPECT_EQ(r.rfind("HTTP/1.1 431 ", 0), 0u) << r.substr(0, 60);
  sigue_atendiendo();
}
