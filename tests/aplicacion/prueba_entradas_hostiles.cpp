// Lo que un cliente descuidado u hostil puede mandar: cuerpos cortados, multipart roto, archivos
// de bytes al azar, texto UTF-8 inválido, nombres enormes, NUL en la consulta, métodos
// desconocidos y un segundo pedido tras una negativa. Cada uno recibe una respuesta clara, el
// servicio sigue atendiendo y la base no cambia donde no debe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "comun/ayuda.h"
#include "comun/con_servicio.h"

namespace {

// Un socket conectado al servicio, que espera a lo sumo 3 s cada lectura.
int conectar(int puerto) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  timeval espera{3, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  return s;
}

// Manda bytes crudos y devuelve todo lo que llega hasta que el servidor cierra (o 3 s).
std::string crudo(int puerto, const std::string& pedido, bool cerrar_escritura = false) {
  int s = conectar(puerto);
  send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL);
  if (cerrar_escritura) shutdown(s, SHUT_WR);
  std::string r;
  char b[4096];
  ssize_t n;
  while ((n = recv(s, b, sizeof b, 0)) > 0) r.append(b, static_cast<std::size_t>(n));
  close(s);
  return r;
}

// Dos pedidos seguidos en una misma conexión: el segundo sale cuando llegó entera la primera
// respuesta (como hace un navegador con keep-alive). Devuelve ambas respuestas juntas.
std::string dos_en_una_conexion(int puerto, const std::string& primero, const std::string& segundo) {
  int s = conectar(puerto);
  std::string r;
  char b[4096];
  ssize_t n;
  send(s, primero.data(), primero.size(), MSG_NOSIGNAL);
  // La primera respuesta termina con su cuerpo de largo anunciado.
  while ((n = recv(s, b, sizeof b, 0)) > 0) {
    r.append(b, static_cast<std::size_t>(n));
    auto fin = r.find("\r\n\r\n");
    auto largo = r.find("Content-Length: ");
    if (fin != std::string::npos && largo != std::string::npos &&
        r.size() >= fin + 4 + std::stoul(r.substr(largo + 16)))
      break;
  }
  send(s, segundo.data(), segundo.size(), MSG_NOSIGNAL);
  while ((n = recv(s, b, sizeof b, 0)) > 0) r.append(b, static_cast<std::size_t>(n));
  close(s);
  return r;
}

std::string al_azar(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

}  // namespace

class EntradasHostiles : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    prueba::sqlite(db, "INSERT INTO base_apoc VALUES ('20123456789','x');"
                       "INSERT INTO comprobantes_historicos (cliente, cuit_emisor) VALUES "
                       "('ACME','20123456789');");
    antes = prueba::sqlite(db, ".dump");
    host = "Host: 127.0.0.1:" + std::to_string(servicio->puerto()) + "\r\n";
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
    crudo(servicio->puerto(),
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
    auto restaurar = cli.Post("/restaurar-backup", prueba::formulario({}, {{"file_backup", bytes}}));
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
    EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos WHERE "
                                 "cliente='ZIPROTO';"),
              "0\n");
  }
  sigue_atendiendo();
}

TEST_F(EntradasHostiles, TextoInvalidoNombreEnormeYNul) {
  auto cli = servicio->cliente();
  // UTF-8 inválido en el nombre: se guarda con el carácter de reemplazo, nunca bytes sueltos.
  auto r = cli.Post("/auditar", prueba::formulario({{"cliente", "a\xff\xfe" "b"}},
                                                   {{"file", "01/03/2024;20123456789;X;1\n"}}));
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("A\xef\xbf\xbd\xef\xbf\xbd" "B"), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT cliente FROM comprobantes_historicos WHERE id=2;"),
            "A\xef\xbf\xbd\xef\xbf\xbd" "B\n");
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
  EXPECT_NE(mala->body.find("¡CUIT LIMPIO!"), std::string::npos);
  sigue_atendiendo();
}

TEST_F(EntradasHostiles, MetodosDesconocidosYSegundoPedidoEnLaMismaConexion) {
  for (const char* metodo : {"BREW", "DELETE", "PUT", "OPTIONS", "HEAD"}) {
    auto r = crudo(servicio->puerto(), std::string(metodo) + " / HTTP/1.1\r\n" + host +
                                           "Connection: close\r\n\r\n");
    EXPECT_TRUE(r.rfind("HTTP/1.1 4", 0) == 0) << metodo << ": " << r.substr(0, 40);
  }
  auto dos = dos_en_una_conexion(servicio->puerto(), "GET /no-existe HTTP/1.1\r\n" + host + "\r\n",
                                 "GET /estado-arca HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(dos.rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_NE(dos.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(dos.find("\"version\":\"1.0\""), std::string::npos);
  auto tras_403 = dos_en_una_conexion(
      servicio->puerto(),
      "POST /aceptar-terminos HTTP/1.1\r\n" + host +
          "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
      "GET /estado-arca HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(tras_403.rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_NE(tras_403.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(prueba::sqlite(db, "SELECT valor FROM configuracion;"), "0\n");
  sigue_atendiendo();
}
