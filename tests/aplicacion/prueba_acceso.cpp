// Quién llega al servicio: la clave de acceso de cada ejecución, un pedido escondido en el cuerpo
// de uno negado (que nunca se atiende) y los clientes que mandan sus cabeceras de a gotas.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "aplicacion/servicio_web.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"

namespace {

const char* AVISO_SIN_CLAVE =
    "Abra Brenvia desde su ventana o con la dirección completa que muestra la consola.";

std::size_t cuantas_respuestas(const std::string& r) {
  std::size_t n = 0;
  for (auto i = r.find("HTTP/1.1 "); i != std::string::npos; i = r.find("HTTP/1.1 ", i + 1)) ++n;
  return n;
}

}  // namespace

class Acceso : public prueba::con_servicio {
 protected:
  void SetUp() override {
    con_servicio::SetUp();
    prueba::sqlite(db,
                   "INSERT INTO comprobantes_historicos (cliente, cuit_emisor) VALUES "
                   "('ACME','20123456789');");
    antes = prueba::sqlite(db, ".dump");
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(servicio->puerto()); }
  std::string antes;
};

TEST_F(Acceso, SinClaveONiUnaRutaAtiende) {
  struct caso {
    const char* metodo;
    const char* camino;
  } rutas[] = {{"GET", "/"},
               {"POST", "/aceptar-terminos"},
               {"GET", "/estado-arca"},
               {"GET", "/actualizar-arca"},
               {"POST", "/cargar-base-manual"},
               {"GET", "/consultar-cuit-individual?cuit=20123456789"},
               {"POST", "/auditar"},
               {"GET", "/exportar-excel"},
               {"GET", "/ejecutar-backup"},
               {"POST", "/restaurar-backup"},
               {"POST", "/eliminar-cliente"},
               {"GET", "/recursos/tailwind.js"},
               {"GET", "/no-existe"}};
  const std::string cookies[] = {
      "",
      "brenvia_clave=" + std::string(32, '0'),
      "brenvia_clave=" + servicio->clave().substr(0, 31),
      "brenvia_clave=" + servicio->clave() + "x",
      "otra=" + servicio->clave(),
  };
  for (const auto& cookie : cookies) {
    for (const auto& r : rutas) {
      httplib::Headers cabeceras;
      if (!cookie.empty()) cabeceras.emplace("Cookie", cookie);
      auto cli = servicio->cliente_sin_clave();
      auto res = std::string(r.metodo) == "GET"
                     ? cli.Get(r.camino, cabeceras)
                     : cli.Post(r.camino, cabeceras, "cliente_eliminar=ACME",
                                "application/x-www-form-urlencoded");
      ASSERT_TRUE(res) << r.camino;
      EXPECT_EQ(res->status, 403) << r.metodo << ' ' << r.camino << " con [" << cookie << "]";
      EXPECT_NE(res->body.find(AVISO_SIN_CLAVE), std::string::npos) << r.camino;
      EXPECT_EQ(res->body.find(servicio->clave()), std::string::npos);
    }
  }
  EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);
}

TEST_F(Acceso, LaDireccionDeEntradaDejaLaCookieYLlevaAlInicio) {
  auto cli = servicio->cliente_sin_clave();
  auto entrada = cli.Get("/?clave=" + servicio->clave());
  ASSERT_TRUE(entrada);
  EXPECT_EQ(entrada->status, 303);
  EXPECT_EQ(entrada->get_header_value("Location"), "/");
  const auto cookie = entrada->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, servicio->cookie() + "; Path=/; HttpOnly; SameSite=Strict");

  // Con la cookie que dejó, el inicio es la página de términos (todavía no aceptados).
  auto inicio = cli.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(inicio);
  EXPECT_EQ(inicio->status, 200);
  EXPECT_NE(inicio->body.find("<title>Términos y Condiciones</title>"), std::string::npos);

  for (const std::string mala : {std::string(""), std::string(32, 'f'), servicio->clave() + "0"}) {
    auto r = cli.Get("/?clave=" + mala);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << mala;
    EXPECT_FALSE(r->has_header("Set-Cookie"));
  }
}

TEST_F(Acceso, ClavesDeCadaEjecucionDistintasYLargas) {
  const auto a = brenvia::aplicacion::generar_clave_acceso();
  const auto b = brenvia::aplicacion::generar_clave_acceso();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(brenvia::aplicacion::direccion_de_entrada(8000, a),
            "http://127.0.0.1:8000/?clave=" + a);
}

// Cada negativa con un cuerpo que es, entero, un segundo pedido con la clave buena: ese pedido
// nunca se atiende (una sola respuesta en la conexión) y la base no cambia.
TEST_F(Acceso, UnPedidoEscondidoEnElCuerpoDeUnoNegadoNuncaSeAtiende) {
  const std::string clave = "Cookie: " + servicio->cookie() + "\r\n";
  const std::string escondido = "POST /aceptar-terminos HTTP/1.1\r\nHost: " + host() + "\r\n" +
                                clave + "Content-Length: 0\r\n\r\n" +
                                "POST /eliminar-cliente HTTP/1.1\r\nHost: " + host() + "\r\n" +
                                clave +
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: 21\r\n\r\ncliente_eliminar=ACME";
  const std::string multipart = "Content-Type: multipart/form-data; boundary=XYZ\r\n";
  struct caso {
    std::string nombre;
    std::string linea;      // línea de pedido
    std::string cabeceras;  // además de Content-Length
    std::string antes_del_escondido;
    int estado;
  } casos[] = {
      {"origen ajeno", "POST /aceptar-terminos",
       "Host: " + host() + "\r\n" + clave + "Origin: http://evil.example\r\n", "", 403},
      {"host ajeno", "POST /aceptar-terminos", "Host: evil.example\r\n" + clave, "", 403},
      {"camino desconocido", "POST /no-existe", "Host: " + host() + "\r\n" + clave, "", 404},
      {"método equivocado", "PUT /auditar", "Host: " + host() + "\r\n" + clave, "", 405},
      {"GET con cuerpo a una ruta POST", "GET /aceptar-terminos",
       "Host: " + host() + "\r\n" + clave, "", 405},
      {"sin clave", "POST /aceptar-terminos", "Host: " + host() + "\r\n", "", 403},
      {"clave equivocada", "POST /aceptar-terminos",
       "Host: " + host() + "\r\nCookie: brenvia_clave=" + std::string(32, 'a') + "\r\n", "", 403},
      {"dato ausente", "POST /auditar", "Host: " + host() + "\r\n" + clave + multipart,
       "--XYZ\r\nContent-Disposition: form-data; name=\"cliente\"\r\n\r\nACME\r\n--XYZ--\r\n", 422},
      {"multipart mal formado", "POST /restaurar-backup",
       "Host: " + host() + "\r\n" + clave + multipart, "basura sin partes\r\n", 400},
  };
  for (const auto& k : casos) {
    const std::string cuerpo = k.antes_del_escondido + escondido;
    const std::string pedido = k.linea + " HTTP/1.1\r\n" + k.cabeceras +
                               "Content-Length: " + std::to_string(cuerpo.size()) + "\r\n\r\n" +
                               cuerpo;
    const auto r = prueba::crudo(servicio->puerto(), pedido);
    EXPECT_EQ(r.rfind("HTTP/1.1 " + std::to_string(k.estado), 0), 0u) << k.nombre << ": " << r;
    EXPECT_EQ(cuantas_respuestas(r), 1u) << k.nombre << ": " << r;
    EXPECT_EQ(prueba::sqlite(db, ".dump"), antes) << k.nombre;
  }
  // Sin cuerpo anunciado, el pedido que sigue en la misma conexión tampoco se atiende.
  const auto r = prueba::crudo(servicio->puerto(), "POST /no-existe HTTP/1.1\r\nHost: " + host() +
                                                       "\r\n" + clave + "\r\n" + escondido);
  EXPECT_EQ(cuantas_respuestas(r), 1u) << r;
  EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);
}

// Una subida que supera su tope se rechaza sin procesar nada, y lo que sigue a ese cuerpo
// tampoco se atiende.
TEST_F(Acceso, UnaSubidaSobreSuTopeSeRechazaYNadaDeLoQueSigueSeAtiende) {
  constexpr std::size_t TOPE = std::size_t{256} << 20;
  const std::string clave = "Cookie: " + servicio->cookie() + "\r\n";
  const std::string inicio =
      "--XYZ\r\nContent-Disposition: form-data; name=\"cliente\"\r\n\r\nACME\r\n--XYZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\n\r\n";
  const std::string fin = "\r\n--XYZ--\r\nPOST /aceptar-terminos HTTP/1.1\r\nHost: " + host() +
                          "\r\n" + clave + "Content-Length: 0\r\n\r\n";
  const std::size_t largo = inicio.size() + TOPE + 1 + fin.size();
  const std::string cabecera = "POST /auditar HTTP/1.1\r\nHost: " + host() + "\r\n" + clave +
                               "Content-Type: multipart/form-data; boundary=XYZ\r\n"
                               "Content-Length: " +
                               std::to_string(largo) + "\r\n\r\n";
  // Bajo Wine pasar 256 MiB por el socket puede llevar más de medio minuto.
  prueba::conexion_cruda s(servicio->puerto(), 120);
  std::thread emisor([&] {
    s.enviar(cabecera);
    s.enviar(inicio);
    // Líneas de factura válidas de un emisor del padrón, hasta pasar el tope por un byte.
    std::string trozo;
    while (trozo.size() < (1 << 20)) trozo += "01/03/2024;20123456789;X;1;1;1\n";
    trozo.resize(1 << 20);
    for (std::size_t enviados = 0; enviados < TOPE + 1;) {
      std::size_t n = std::min(trozo.size(), TOPE + 1 - enviados);
      if (!s.enviar(std::string_view(trozo).substr(0, n))) break;
      enviados += n;
    }
    s.enviar(fin);
  });
  const std::string r = s.recibir_todo();
  emisor.join();
  EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r.substr(0, 200);
  EXPECT_NE(r.find("El archivo supera el tamaño máximo de 256 MiB: no se procesó nada."),
            std::string::npos)
      << r.substr(0, 2000);
  EXPECT_EQ(cuantas_respuestas(r), 1u);
  EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);
}

// Conexiones que mandan una línea de cabecera cada tanto no dejan sin respuesta al tablero, y
// se cierran cuando se les acaba el tiempo total para las cabeceras.
TEST_F(Acceso, ClientesLentosNoTrabanElServicio) {
  std::vector<prueba::conexion_cruda> lentos;
  for (int i = 0; i < 40; ++i) {
    lentos.emplace_back(servicio->puerto());
    lentos.back().enviar("GET /estado-arca HTTP/1.1\r\nHost: " + host() + "\r\n");
  }
  bool cerrados = false;
  for (int vuelta = 0; vuelta < 30 && !cerrados; ++vuelta) {
    for (auto& s : lentos) s.enviar("X-Gota: 1\r\n");
    auto r = servicio->cliente().Get("/estado-arca");
    ASSERT_TRUE(r) << "sin respuesta en la vuelta " << vuelta;
    EXPECT_EQ(r->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cerrados = lentos.front().cerrada_por_el_servidor();
  }
  EXPECT_TRUE(cerrados) << "la conexión lenta siguió abierta";
}
