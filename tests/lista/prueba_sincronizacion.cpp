// La sincronización contra un servidor HTTPS local con un certificado descartable: cada fila de
// la tabla de fallas da su estado y deja la lista como corresponde. Y las rutas de estado,
// actualización y carga manual por HTTP.
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <iomanip>
#include <regex>
#include <sstream>

#include "comun/ayuda.h"
#include "comun/motor_de_prueba.h"
#include "entrada/comprimido_por_partes.h"
#include "entrada/texto_subido.h"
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

// Un servidor HTTPS de prueba en un puerto libre de 127.0.0.1. Solo donde la biblioteca HTTP trae
// TLS (en Linux, con OpenSSL); sin él, las pruebas que lo usan no se compilan.
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
struct servidor_https {
  explicit servidor_https(const prueba::certificado& c) : svr(c.cert.c_str(), c.clave.c_str()) {}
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

// Un servidor TLS de una sola conexión, escrito sobre OpenSSL, que contesta con los bytes dados y
// cierra con close_notify o cortando el TCP sin él: lo que un servidor común no deja elegir.
class servidor_tls_crudo {
 public:
  servidor_tls_crudo(const prueba::certificado& c, std::string respuesta, bool cierre_limpio)
      : respuesta_(std::move(respuesta)), limpio_(cierre_limpio) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, c.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, c.clave.c_str(), SSL_FILETYPE_PEM);
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    ::listen(escucha_, 1);
    socklen_t largo = sizeof dir;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto = ntohs(dir.sin_port);
    hilo_ = std::thread([this] { atender(); });
  }
  ~servidor_tls_crudo() {
    ::shutdown(escucha_, SHUT_RDWR);
    ::close(escucha_);
    hilo_.join();
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(puerto) + "/"; }
  int puerto = 0;

 private:
  void atender() {
    const int s = ::accept(escucha_, nullptr, nullptr);
    if (s < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, s);
    if (SSL_accept(ssl) == 1) {
      char pedido[8192];
      SSL_read(ssl, pedido, sizeof pedido);
      SSL_write(ssl, respuesta_.data(), static_cast<int>(respuesta_.size()));
      if (limpio_) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(s);
  }
  std::string respuesta_;
  bool limpio_;
  SSL_CTX* ctx_ = nullptr;
  int escucha_ = -1;
  std::thread hilo_;
};
#endif

// 136.770 renglones de 23 bytes: 3.145.710 bytes, 3,0 MiB con una decimal.
const std::string& lista_de_3_mib() {
  static const std::string lista = [] {
    std::string l;
    for (int i = 0; i < 136770; ++i) l += "20000000001;01/01/2025\n";
    return l;
  }();
  return lista;
}

// Si el estado es el esperado. Un esperado que termina en "(…)" pide ahí el detalle de curl, que
// cambia con la biblioteca TLS: cualquier texto no vacío entre los paréntesis.
::testing::AssertionResult es_estado(const std::string& estado, const std::string& esperado) {
  const std::string comodin = "(…)";
  if (esperado.size() < comodin.size() ||
      esperado.compare(esperado.size() - comodin.size(), comodin.size(), comodin) != 0) {
    if (estado == esperado) return ::testing::AssertionSuccess();
  } else {
    const std::string inicio = esperado.substr(0, esperado.size() - comodin.size() + 1);
    if (estado.size() > inicio.size() + 1 && estado.compare(0, inicio.size(), inicio) == 0 &&
        estado.back() == ')')
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "estado \"" << estado << "\", se esperaba \"" << esperado << "\"";
}

}  // namespace

class Sincronizacion : public ::testing::Test {
 protected:
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  static void SetUpTestSuite() {
    certs = new prueba::carpeta_temporal();
    bueno = prueba::crear_certificado(certs->ruta, "bueno");
    ajeno = prueba::crear_certificado(certs->ruta, "ajeno");
    https = new servidor_https(bueno);
    auto& s = https->svr;
    s.Get("/zip", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(prueba::armar_zip({{ "apoc.csv", LISTA_5_3 }}), "application/zip");
    });
    s.Get("/503", [](const httplib::Request&, httplib::Response& r) {
      r.status = 503;
      r.set_content("20000000001;x", "text/plain");
    });
    s.Get("/html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body>Mantenimiento</body></html>", "text/html");
    });
    // Páginas de mantenimiento con una fecha y hora de once cifras, que parecen un CUIT.
    s.Get("/aviso", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("Volv\xe9 a intentar despu\xe9s del 1/02/2023 10:00", "text/plain");
    });
    s.Get("/html-con-fecha", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(" \r\n<html><p>Vuelva el 1/02/2023 10:00</p></html>", "text/html");
    });
    s.Get("/sin-cuit", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("CUIT;Fecha\n", "text/csv");
    });
    s.Get("/dos", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("20000000001;a\n20000000002;b\n20000000001;c\n", "text/csv");
    });
    s.Get("/vacio", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(prueba::armar_zip({}), "application/zip");
    });
    s.Get("/redirige",
          [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/zip"); });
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
    // Una lista de unos 3 MiB en trozos de 256 KiB, con una pausa antes de cada uno; sin comprimir
    // (el servidor comprime el texto y mandaría varios trozos juntos).
    s.Get("/por-partes", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider(
          "application/octet-stream",
          [enviados = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
            const std::string& lista = lista_de_3_mib();
            if (enviados == lista.size()) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(50ms);
            const std::size_t n = std::min<std::size_t>(256 << 10, lista.size() - enviados);
            enviados += n;
            return sink.write(lista.data() + enviados - n, n);
          });
    });
    s.Get("/pausado", [](const httplib::Request&, httplib::Response& r) {
      std::this_thread::sleep_for(1500ms);
      r.set_content(LISTA_5_3, "text/csv");
    });
    // Un cuerpo sin fin, de a 1 MiB.
    s.Get("/sin-fin", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        static const std::string bloque(1 << 20, '\n');
        return sink.write(bloque.data(), bloque.size());
      });
    });
    // Un largo anunciado que pasa el tope.
    s.Get("/anunciado", [](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(TOPE_DESCARGA + 1, "text/plain",
                             [](size_t, size_t largo, httplib::DataSink& sink) {
                               std::string parte(std::min<size_t>(largo, 1 << 16), '\n');
                               return sink.write(parte.data(), parte.size());
                             });
    });
    // Un byte cada 200 ms, sin fin: nunca pasa la espera sin datos.
    s.Get("/goteo", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(200ms);
        return sink.write("\n", 1);
      });
    });
    // Bombas gzip: unos cientos de KiB que se descomprimen pasando el tope por 1 MiB, o por
    // debajo de él con una lista de un CUIT al principio.
    static const std::string bomba =
        prueba::gzip_por_partes(prueba::partes_repetidas("\n", TOPE_DESCARGA + (1 << 20)));
    static const std::string bomba_chica =
        prueba::gzip_por_partes([resto = prueba::partes_repetidas("\n", 100 << 20),
                                 primero = true](std::string& parte) mutable {
          if (primero) parte = "20000000001;01/01/2025\n";
          primero = false;
          return resto(parte);
        });
    for (auto [camino, cuerpo] : {std::pair{"/bomba", &bomba}, { "/bomba-chica", &bomba_chica }})
      s.Get(camino, [cuerpo](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(*cuerpo, "application/octet-stream");
      });
    https->arrancar();
  }
  static void TearDownTestSuite() {
    delete https;
    delete certs;
  }
#endif
  void SetUp() override {
    db = prueba::base_nueva(carpeta);
    prueba::sqlite(db, "INSERT INTO base_apoc VALUES ('11111111111','previa');");
  }
  ajustes_descarga ajustes(const std::string& camino) const {
    ajustes_descarga a;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    a.url = https->url(camino);
    a.certificados = bueno.cert.string();
#else
    a.url = "https://127.0.0.1:1" + camino;  // sin servidor HTTPS de prueba: nadie atiende
#endif
    a.espera_s = 2;
    a.pausa_inicial = 0ms;
    return a;
  }
  std::string lista() const {
    return prueba::sqlite(db, "SELECT cuit FROM base_apoc ORDER BY cuit;");
  }
  // La fecha de la última carga buena tal como quedó en la base.
  std::string fecha_anotada() const {
    auto f =
        prueba::sqlite(db, "SELECT valor FROM configuracion WHERE clave = 'ultima_carga_apoc';");
    return f.empty() ? f : f.substr(0, f.size() - 1);
  }
  // "AAAA-MM-DD HH:MM" en hora local, como instante.
  static std::time_t a_tiempo(const std::string& fecha) {
    std::tm t{};
    std::istringstream(fecha) >> std::get_time(&t, "%Y-%m-%d %H:%M");
    t.tm_isdst = -1;
    return std::mktime(&t);
  }

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  static prueba::carpeta_temporal* certs;
  static prueba::certificado bueno, ajeno;
  static servidor_https* https;
#endif
  prueba::carpeta_temporal carpeta;
  std::filesystem::path db;
};
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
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
      {"/html", false, "Base Local activa (ARCA respondió sin la base)", previa},
      {"/vacio", false, "Modo Offline (Base Local activa)", previa},
      {"/cortado", false,
       "Modo Offline (Base Local activa): la conexión se cortó durante la respuesta (…)", previa},
      {"/lento", false, "Modo Offline (Base Local activa): el servidor no respondió a tiempo (…)",
       previa},
      {"/zip", true,
       "Modo Offline (Base Local activa): no se pudo verificar el certificado del servidor (…)",
       previa},
  };
  for (const auto& k : casos) {
    SetUp();
    auto a = ajustes(k.camino);
    if (k.ca_ajena) a.certificados = ajeno.cert.string();
    sincronizar(a);
    EXPECT_TRUE(es_estado(leer_estado_sincro(), k.estado)) << k.camino;
    EXPECT_EQ(lista(), k.lista) << k.camino;
  }
}

// Un cuerpo sin largo ni trozos termina con la conexión: solo un cierre TLS limpio dice que llegó
// entero. Cortado sin close_notify (o con el largo o los trozos sin terminar), la lista guardada
// queda y el estado dice que no hubo respuesta completa.
TEST_F(Sincronizacion, UnCuerpoQueNoSeSabeEnteroNoSeCarga) {
  const std::string cuits = "20123456789;01/01/2024\n27111111110;01/01/2024\n";
  const std::string sin_largo = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + cuits;
  struct caso {
    const char* nombre;
    std::string respuesta;
    bool cierre_limpio;
    bool carga;
  } casos[] = {
      {"sin largo, con close_notify", sin_largo, true, true},
      {"sin largo, TCP cortado sin close_notify", sin_largo, false, false},
      {"largo anunciado sin alcanzar", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + cuits,
       true, false},
      {"trozos sin el último",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(1, "0123456789abcdef"[cuits.size() / 16]) +
           "0123456789abcdef"[cuits.size() % 16] + "\r\n" + cuits + "\r\n",
       true, false},
      {"largo alcanzado, TCP cortado",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cuits.size()) + "\r\n\r\n" + cuits,
       false, true},
  };
  for (const auto& k : casos) {
    SetUp();
    servidor_tls_crudo servidor(bueno, k.respuesta, k.cierre_limpio);
    auto a = ajustes("/");
    a.url = servidor.url();
    sincronizar(a);
    EXPECT_TRUE(es_estado(leer_estado_sincro(),
                          k.carga ? "Base ARCA al día (2 CUITs)"
                                  : "Modo Offline (Base Local activa): la conexión se cortó "
                                    "durante la respuesta (…)"))
        << k.nombre;
    EXPECT_EQ(lista(), k.carga ? "20123456789\n27111111110\n" : "11111111111\n") << k.nombre;
  }
}

// Mientras llega la lista, el estado dice los megabytes recibidos, que solo suben, hasta la lista
// entera; después, lo cargado.
TEST_F(Sincronizacion, ElEstadoDiceLoRecibidoMientrasDescarga) {
  std::vector<std::string> vistos;
  std::atomic<bool> termino = false;
  std::thread mirar([&] {
    while (!termino) {
      const std::string estado = leer_estado_sincro();
      if (vistos.empty() || vistos.back() != estado) vistos.push_back(estado);
      std::this_thread::sleep_for(2ms);
    }
  });
  sincronizar(ajustes("/por-partes"));
  termino = true;
  mirar.join();
  if (vistos.back() != leer_estado_sincro()) vistos.push_back(leer_estado_sincro());
  std::vector<double> megas;
  const std::regex descargando(R"(Descargando padrón de ARCA… (\d+),(\d) MB)");
  for (const auto& v : vistos) {
    std::smatch m;
    if (std::regex_match(v, m, descargando))
      megas.push_back(std::stod(m[1].str() + "." + m[2].str()));
  }
  std::string todos;
  for (const auto& v : vistos) todos += v + " | ";
  ASSERT_GE(megas.size(), 5u) << todos;
  for (std::size_t i = 1; i < megas.size(); ++i) EXPECT_LT(megas[i - 1], megas[i]) << todos;
  EXPECT_EQ(vistos.back(), "Base ARCA al día (136770 CUITs)") << todos;
  EXPECT_EQ(vistos.end()[-2], "Descargando padrón de ARCA… 3,0 MB") << todos;
  EXPECT_EQ(lista(), "20000000001\n");
}

TEST_F(Sincronizacion, RespuestaQueNoEsLaListaNoSeCarga) {
  // Una página, un contenido sin CUIT o un aviso en prosa cuya fecha y hora parecen un CUIT: la
  // lista queda. Una lista de verdad se carga aunque sea más corta que la guardada, y el estado
  // dice cuántas filas había antes.
  const std::string cuatro =
      "INSERT INTO base_apoc VALUES ('11111111112',''), ('11111111113',''), ('11111111114','');";
  const std::string cinco = cuatro + "INSERT INTO base_apoc VALUES ('11111111115','');";
  struct caso {
    std::string camino;
    std::string antes;  // SQL sobre la lista de una fila del comienzo
    std::string estado;
    std::string lista;
  } casos[] = {
      {"/html-con-fecha", "", "Base Local activa (ARCA respondió sin la base)", "11111111111\n"},
      {"/html", "DELETE FROM base_apoc;", "Base Local vacía (ARCA respondió sin la base)", ""},
      {"/aviso", "DELETE FROM base_apoc;", "Base Local vacía (ARCA respondió sin la base)", ""},
      {"/aviso", cuatro, "Base Local activa (ARCA respondió sin la base)",
       "11111111111\n11111111112\n11111111113\n11111111114\n"},
      {"/aviso", "", "Base Local activa (ARCA respondió sin la base)", "11111111111\n"},
      {"/dos", cuatro, "Base ARCA al día (3 CUITs; antes 4)", "20000000001\n20000000002\n"},
      {"/dos", cinco, "Base ARCA al día (3 CUITs; antes 5)", "20000000001\n20000000002\n"},
      {"/dos", "", "Base ARCA al día (3 CUITs)", "20000000001\n20000000002\n"},
      {"/sin-cuit", "DELETE FROM base_apoc;", "Base Local vacía (ARCA respondió sin la base)", ""},
      {"/sin-cuit", "", "Base Local activa (ARCA respondió sin la base)", "11111111111\n"},
  };
  for (const auto& k : casos) {
    SetUp();
    if (!k.antes.empty()) prueba::sqlite(db, k.antes);
    sincronizar(ajustes(k.camino));
    EXPECT_EQ(leer_estado_sincro(), k.estado) << k.camino << " " << k.antes;
    EXPECT_EQ(lista(), k.lista) << k.camino << " " << k.antes;
  }
}

TEST_F(Sincronizacion, TopesDeLaDescarga) {
  // Sobre el tope de tamaño (ya decodificado) o de tiempo, la descarga se corta y la lista queda.
  struct caso {
    std::string camino;
    std::chrono::seconds duracion;
    std::string estado;
    std::string lista;
  } casos[] = {
      {"/sin-fin", 600s, "Modo Offline (Base Local activa): la lista pasa del tope de tamaño (…)",
       "11111111111\n"},
      {"/anunciado", 600s, "Modo Offline (Base Local activa): la lista pasa del tope de tamaño (…)",
       "11111111111\n"},
      {"/bomba", 600s, "Modo Offline (Base Local activa): la lista pasa del tope de tamaño (…)",
       "11111111111\n"},
      {"/goteo", 3s, "Modo Offline (Base Local activa): el servidor no respondió a tiempo (…)",
       "11111111111\n"},
      {"/bomba-chica", 600s, "Base ARCA al día (1 CUITs)", "20000000001\n"},
  };
  for (const auto& k : casos) {
    SetUp();
    auto a = ajustes(k.camino);
    a.duracion_maxima = k.duracion;
    ASSERT_EQ(a.tope_bytes, TOPE_DESCARGA);
    sincronizar(a);
    EXPECT_TRUE(es_estado(leer_estado_sincro(), k.estado)) << k.camino;
    EXPECT_EQ(lista(), k.lista) << k.camino;
  }
}

TEST_F(Sincronizacion, ConListaVaciaElEstadoLoDice) {
  struct caso {
    std::string camino;
    std::string estado;
  } casos[] = {
      {"/503", "Base Local vacía (ARCA no respondió)"},
      {"/vacio", "Modo Offline (Base Local vacía)"},
      {"/goteo", "Modo Offline (Base Local vacía): el servidor no respondió a tiempo (…)"},
  };
  for (const auto& k : casos) {
    SetUp();
    prueba::sqlite(db, "DELETE FROM base_apoc;");
    auto a = ajustes(k.camino);
    a.duracion_maxima = 3s;
    sincronizar(a);
    EXPECT_TRUE(es_estado(leer_estado_sincro(), k.estado)) << k.camino;
    EXPECT_EQ(lista(), "") << k.camino;
  }
  auto a = ajustes("/zip");
  a.url = "https://127.0.0.1:1/facturacion";
  sincronizar(a);
  EXPECT_TRUE(
      es_estado(leer_estado_sincro(),
                "Modo Offline (Base Local vacía): no se pudo conectar con el servidor (…)"));
}

#endif

TEST_F(Sincronizacion, ConexionRechazadaEsModoOffline) {
  auto a = ajustes("/zip");
  a.url = "https://127.0.0.1:1/facturacion";
  sincronizar(a);
  EXPECT_TRUE(
      es_estado(leer_estado_sincro(),
                "Modo Offline (Base Local activa): no se pudo conectar con el servidor (…)"));
  EXPECT_EQ(lista(), "11111111111\n");
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TEST_F(Sincronizacion, BaseBloqueadaEsModoOffline) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  sqlite3* otro = nullptr;
  sqlite3_open(prueba::utf8(db).c_str(), &otro);
  sqlite3_exec(otro, "BEGIN IMMEDIATE; DELETE FROM comprobantes_historicos;", nullptr, nullptr,
               nullptr);
  sincronizar(ajustes("/zip"));
  sqlite3_exec(otro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(otro);
  EXPECT_EQ(leer_estado_sincro(), "Modo Offline (Base Local activa)");
  EXPECT_EQ(lista(), "11111111111\n");
}

#endif

// Con otro programa escribiendo, la carga manual falla y el estado lo dice en castellano antes del
// texto del motor.
TEST_F(Sincronizacion, CargaManualConLaBaseOcupadaLoDiceEnCastellano) {
  SALTAR_CON_BASE_COMPARTIDA("otro programa toma el archivo con la CLI sqlite3");
  prueba::servicio_en_marcha servicio;
  sqlite3* otro = nullptr;
  sqlite3_open(prueba::utf8(db).c_str(), &otro);
  sqlite3_exec(otro, "BEGIN IMMEDIATE; DELETE FROM comprobantes_historicos;", nullptr, nullptr,
               nullptr);
  auto r = servicio.cliente().Post(
      "/cargar-base-manual", prueba::formulario({}, {{"file_apoc", "20000000001;01/01/2025\n"}}));
  sqlite3_exec(otro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(otro);
  ASSERT_TRUE(r);
  EXPECT_EQ(leer_estado_sincro(),
            "Error en la carga manual: la base está ocupada por otro programa; vuelva a intentar. "
            "(database is locked). Sigue activa la base anterior (1 CUITs).");
  EXPECT_EQ(lista(), "11111111111\n");
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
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
  // Sin carga buena anotada, la fecha de la base es el texto vacío.
  EXPECT_EQ(estado->body,
            "{\"estado\":\"Sincronizando ARCA...\",\"total_apoc\":1,\"version\":\"1.0\","
            "\"actualizada\":\"\"}");
  auto fin = actualizar.get();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->body, "{\"status\":\"ok\"}");
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 2400ms);
  // La carga buena anota su hora local, la misma que se guarda en la base.
  const std::string anotada = fecha_anotada();
  EXPECT_TRUE(std::regex_match(anotada, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << anotada;
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), a_tiempo(anotada))), 120);
  EXPECT_EQ(cli.Get("/estado-arca")->body,
            "{\"estado\":\"Base ARCA al día (5 CUITs)\",\"total_apoc\":3,\"version\":\"1.0\","
            "\"actualizada\":\"" +
                anotada + "\"}");
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor = '2020-01-01 00:00' WHERE clave = "
                 "'ultima_carga_apoc';");

  // Carga manual: archivo válido, vacío, y ZIP sin entradas (estado sin cambio, línea en consola).
  auto manual = cli.Post("/cargar-base-manual",
                         prueba::formulario({}, {{"file_apoc", "30000000007;01/01/2025\n"}}));
  EXPECT_EQ(manual->status, 200);
  EXPECT_NE(manual->body.find("window.location.href=\"/\""), std::string::npos);
  EXPECT_EQ(leer_estado_sincro(), "Base Local al día (1 CUITs)");
  EXPECT_EQ(lista(), "30000000007\n");
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), a_tiempo(fecha_anotada()))), 120);
  // Las cargas que fallan no cambian la fecha de la última buena.
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor = '2020-01-01 00:00' WHERE clave = "
                 "'ultima_carga_apoc';");
  cli.Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", ""}}));
  EXPECT_EQ(leer_estado_sincro(),
            "Error en la carga manual: el archivo no tiene ningún CUIT. Sigue activa la base "
            "anterior (1 CUITs).");
  EXPECT_EQ(lista(), "30000000007\n");
  testing::internal::CaptureStdout();
  auto mala = cli.Post("/cargar-base-manual",
                       prueba::formulario({}, {{"file_apoc", prueba::armar_zip({})}}));
  auto consola = testing::internal::GetCapturedStdout();
  EXPECT_NE(mala->body.find("window.location.href=\"/\""), std::string::npos);
  EXPECT_EQ(consola, "Error procesando APOC manual: El archivo ZIP no contiene ningún archivo.\n");
  EXPECT_EQ(leer_estado_sincro(),
            "Error en la carga manual: el archivo ZIP no contiene ningún archivo. Sigue activa la "
            "base anterior (1 CUITs).");
  EXPECT_EQ(lista(), "30000000007\n");
  // Un ZIP de unos MiB que descomprimido pasa el tope.
  cli.Post("/cargar-base-manual",
           prueba::formulario(
               {}, {{"file_apoc", prueba::zip_repetido("apoc.csv", "20000000001;x\n",
                                                       brenvia::entrada::TOPE_ENTRADA_ZIP + 1)}}));
  EXPECT_EQ(leer_estado_sincro(),
            "Error en la carga manual: el contenido del ZIP supera el tamaño máximo de 512 MiB "
            "descomprimido: no se procesó nada. Sigue activa la base anterior (1 CUITs).");
  EXPECT_EQ(lista(), "30000000007\n");
  EXPECT_EQ(fecha_anotada(), "2020-01-01 00:00");
}

#endif

// El estado guarda la cuenta del padrón mientras el padrón no cambie: lo que otro programa cambia
// en el padrón, o solo en la fecha de la última carga, se ve en la consulta siguiente, y lo que
// cambia en el historial no toca la cuenta.
TEST_F(Sincronizacion, ElEstadoVeLoQueOtroProgramaCambiaEnElPadron) {
  prueba::servicio_en_marcha servicio;
  auto cli = servicio.cliente();
  const auto estado = [&] {
    auto r = cli.Get("/estado-arca");
    EXPECT_TRUE(r);
    std::smatch m;
    const std::string cuerpo = r ? r->body : "";
    std::regex_search(cuerpo, m, std::regex(R"("total_apoc":(\d+),.*"actualizada":("[^"]*"))"));
    return m.size() == 3 ? m[1].str() + " " + m[2].str() : cuerpo;
  };
  EXPECT_EQ(estado(), "1 \"\"");
  struct caso {
    const char* sql;
    const char* esperado;
  } casos[] = {
      {"INSERT INTO base_apoc VALUES ('20123456789', '01/01/2024');", "2 \"\""},
      {"DELETE FROM configuracion WHERE clave = 'ultima_carga_apoc'; INSERT INTO configuracion "
       "VALUES ('ultima_carga_apoc', '2024-05-06 07:08');",
       "2 \"2024-05-06 07:08\""},
      {"INSERT INTO comprobantes_historicos (cliente, cuit_emisor, notificado) VALUES ('X', "
       "'20123456789', 0);",
       "2 \"2024-05-06 07:08\""},
      {"DELETE FROM base_apoc WHERE cuit = '11111111111';", "1 \"2024-05-06 07:08\""},
      {"UPDATE configuracion SET valor = '2025-01-02 03:04' WHERE clave = 'ultima_carga_apoc';",
       "1 \"2025-01-02 03:04\""},
      {"DELETE FROM base_apoc;", "0 \"2025-01-02 03:04\""},
  };
  for (const auto& k : casos) {
    prueba::sqlite(db, k.sql);
    EXPECT_EQ(estado(), k.esperado) << k.sql;
  }
}

TEST_F(Sincronizacion, CargaManualSobreElTopeNoTocaLaLista) {
  // Un archivo de un byte más que el tope, mandado de a partes: la lista queda, el estado dice por
  // qué y la ventana vuelve al tablero.
  prueba::servicio_en_marcha servicio;
  const std::size_t tope = brenvia::entrada::TOPE_SUBIDA;
  const std::string inicio =
      "--XYZ\r\nContent-Disposition: form-data; name=\"file_apoc\"; filename=\"a.csv\"\r\n\r\n";
  const std::string fin = "\r\n--XYZ--\r\n";
  const std::string cabecera =
      "POST /cargar-base-manual HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(servicio.puerto()) +
      "\r\nCookie: " + servicio.cookie() +
      "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
      std::to_string(inicio.size() + tope + 1 + fin.size()) + "\r\n\r\n";
  // Bajo Wine pasar 256 MiB por el socket puede llevar más de medio minuto.
  prueba::conexion_cruda s(servicio.puerto(), 120);
  std::thread emisor([&] {
    s.enviar(cabecera);
    s.enviar(inicio);
    std::string trozo;
    while (trozo.size() < (1 << 20)) trozo += "20000000001;01/01/2025\n";
    for (std::size_t enviados = 0; enviados < tope + 1;) {
      const std::size_t n = std::min(trozo.size(), tope + 1 - enviados);
      if (!s.enviar(std::string_view(trozo).substr(0, n))) break;
      enviados += n;
    }
    s.enviar(fin);
  });
  const std::string respuesta = s.recibir_todo();
  emisor.join();
  EXPECT_NE(respuesta.find("window.location.href=\"/\""), std::string::npos)
      << respuesta.substr(0, 500);
  EXPECT_EQ(leer_estado_sincro(),
            "Error en la carga manual: el archivo supera el tamaño máximo de 256 MiB: no se "
            "procesó nada. Sigue activa la base anterior (1 CUITs).");
  EXPECT_EQ(lista(), "11111111111\n");
}

// Una carga cuya fecha no se puede escribir no queda a medias: ni la lista nueva con la fecha de la
// anterior (el tablero diría "al día" sobre una fecha vieja) ni un estado "al día". Aquí la base
// rechaza la fecha con un disparador puesto por otro programa.
TEST_F(Sincronizacion, LaListaYSuFechaSeGuardanJuntas) {
  SALTAR_CON_BASE_COMPARTIDA("la falla se provoca con un disparador de SQLite");
  prueba::servicio_en_marcha servicio;
  auto cli = servicio.cliente();
  prueba::sqlite(db,
                 "INSERT INTO configuracion VALUES ('ultima_carga_apoc', '2020-01-01 00:00');"
                 "CREATE TRIGGER sin_fecha BEFORE INSERT ON configuracion WHEN NEW.clave = "
                 "'ultima_carga_apoc' BEGIN SELECT RAISE(ABORT, 'no se pudo escribir'); END;");
  struct caso {
    const char* que;
    std::function<void()> cargar;
  } casos[] = {
      {"carga manual",
       [&] {
         cli.Post("/cargar-base-manual",
                  prueba::formulario({}, {{"file_apoc", "30000000007;01/01/2025\n"}}));
       }},
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
      {"descarga", [&] { sincronizar(ajustes("/zip")); }},
#endif
  };
  for (const auto& k : casos) {
    k.cargar();
    EXPECT_EQ(lista(), "11111111111\n") << k.que;
    EXPECT_EQ(fecha_anotada(), "2020-01-01 00:00") << k.que;
    const auto estado = leer_estado_sincro();
    EXPECT_EQ(estado.find("al día"), std::string::npos) << k.que << ": " << estado;
  }
  prueba::sqlite(db, "DROP TRIGGER sin_fecha;");
  cli.Post("/cargar-base-manual",
           prueba::formulario({}, {{"file_apoc", "30000000007;01/01/2025\n"}}));
  EXPECT_EQ(lista(), "30000000007\n");
  EXPECT_NE(fecha_anotada(), "2020-01-01 00:00");
  EXPECT_EQ(leer_estado_sincro(), "Base Local al día (1 CUITs)");
}
