// Quién llega al servicio: la clave de acceso de cada ejecución (como cookie de la ventana propia
// o como autenticación HTTP de un navegador común), un pedido escondido en el cuerpo de uno negado
// (que nunca se atiende), las subidas cortadas y los clientes que mandan sus cabeceras de a gotas.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "web/servicio_web.h"

namespace {

const char* AVISO_SIN_CLAVE =
    "Abra Brenvia desde su ventana o con la dirección completa que muestra la consola (usuario "
    "«brenvia», y la clave como contraseña).";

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
               {"GET", "/clientes"},
               {"GET", "/novedades"},
               {"GET", "/actualizar-arca"},
               {"POST", "/cargar-base-manual"},
               {"GET", "/consultar-cuit-individual?cuit=20123456789"},
               {"POST", "/auditar"},
               {"GET", "/exportar-excel"},
               {"GET", "/ejecutar-backup"},
               {"GET", "/descargar-backup"},
               {"POST", "/restaurar-backup"},
               {"POST", "/eliminar-cliente"},
               {"GET", "/recursos/tailwind.js"},
               {"GET", "/no-existe"}};
  const std::string clave = servicio->clave();
  // El valor de Authorization que arma la biblioteca para ese usuario y contraseña.
  const auto basica = [](const std::string& usuario, const std::string& contrasena) {
    return httplib::make_basic_authentication_header(usuario, contrasena).second;
  };
  const std::pair<const char*, std::string> credenciales[] = {
      {"Cookie", ""},
      {"Cookie", "brenvia_clave=" + std::string(32, '0')},
      {"Cookie", "brenvia_clave=" + clave.substr(0, 31)},
      {"Cookie", "brenvia_clave=" + clave + "x"},
      {"Cookie", "otra=" + clave},
      {"Authorization", basica("brenvia", std::string(32, '0'))},
      {"Authorization", basica("otro", clave)},
      {"Authorization", basica("brenvia", clave + "x")},
      {"Authorization", basica("", clave)},
      {"Authorization", basica("brenvia", "")},
      {"Authorization", "Bearer " + clave},
      {"Authorization", "Basic " + clave},
  };
  for (const auto& [cabecera, valor] : credenciales) {
    for (const auto& r : rutas) {
      httplib::Headers cabeceras;
      if (!valor.empty()) cabeceras.emplace(cabecera, valor);
      auto cli = servicio->cliente_sin_clave();
      auto res = std::string(r.metodo) == "GET"
                     ? cli.Get(r.camino, cabeceras)
                     : cli.Post(r.camino, cabeceras, "cliente_eliminar=ACME",
                                "application/x-www-form-urlencoded");
      ASSERT_TRUE(res) << r.camino;
      EXPECT_EQ(res->status, 401) << r.metodo << ' ' << r.camino << " con " << cabecera << ": ["
                                  << valor << "]";
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"),
                "Basic realm=\"Brenvia\", charset=\"UTF-8\"");
      EXPECT_NE(res->body.find(AVISO_SIN_CLAVE), std::string::npos) << r.camino;
      EXPECT_EQ(res->body.find(clave), std::string::npos);
    }
  }
  EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);
}

TEST_F(Acceso, LaDireccionDeEntradaDejaLaCookieYLlevaAlInicio) {
  auto cli = servicio->cliente_sin_clave();
  auto entrada = cli.Get("/?clave=" + servicio->clave());
  ASSERT_TRUE(entrada);
  EXPECT_EQ(entrada->status, 303);
  EXPECT_EQ(entrada->get_header_value("Location"), "http://" + host() + "/");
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
    EXPECT_EQ(r->status, 401) << mala;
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
      {"sin clave", "POST /aceptar-terminos", "Host: " + host() + "\r\n", "", 401},
      {"clave equivocada", "POST /aceptar-terminos",
       "Host: " + host() + "\r\nCookie: brenvia_clave=" + std::string(32, 'a') + "\r\n", "", 401},
      {"dos Host", "POST /aceptar-terminos",
       "Host: " + host() + "\r\nHost: evil.example\r\n" + clave, "", 400},
      {"dos Host iguales", "POST /aceptar-terminos",
       "Host: " + host() + "\r\nHost: " + host() + "\r\n" + clave, "", 400},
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

// Una subida de respaldo que no llega entera (la conexión se corta, o el cuerpo termina sin
// cerrar el multipart) no deja su archivo parcial en la carpeta de datos.
TEST_F(Acceso, UnaSubidaDeRespaldoFallidaNoDejaSuArchivo) {
  const std::string clave = "Cookie: " + servicio->cookie() + "\r\n";
  const std::string inicio =
      "--XYZ\r\nContent-Disposition: form-data; name=\"file_backup\"; filename=\"r.db\"\r\n\r\n" +
      std::string(1 << 20, 'x');
  const auto pedido = [&](std::size_t largo) {
    return "POST /restaurar-backup HTTP/1.1\r\nHost: " + host() + "\r\n" + clave +
           "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
           std::to_string(largo) + "\r\n\r\n" + inicio;
  };
  const auto sobrantes = [&] {
    std::vector<std::string> hallados;
    for (const auto& e : std::filesystem::directory_iterator(carpeta.ruta))
      if (e.path().filename().string().find(".subida") != std::string::npos)
        hallados.push_back(e.path().filename().string());
    return hallados;
  };
  struct caso {
    const char* nombre;
    std::string bytes;
  } casos[] = {
      {"conexión cortada a mitad del archivo", pedido(inicio.size() + 4096)},
      {"cuerpo entero sin el cierre del multipart", pedido(inicio.size())},
  };
  for (const auto& k : casos) {
    {
      prueba::conexion_cruda s(servicio->puerto());
      s.enviar(k.bytes);
      s.cerrar_escritura();
      s.recibir_todo();
    }
    // El servicio termina con la conexión poco después de que se corta; se espera a que lo haga.
    for (int i = 0; i < 100 && !sobrantes().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sobrantes(), std::vector<std::string>{}) << k.nombre;
  }
  EXPECT_EQ(prueba::sqlite(db, ".dump"), antes);
}

#ifndef _WIN32
// Un disco que se llena mientras se guarda una subida: lo dice, no atiende lo que no llegó entero y
// no deja ningún archivo a medias, ya falle al juntar tramos, al escribir el último pendiente al
// cerrar, o al terminar un archivo del lote antes del siguiente (que sí se atiende). El disco lleno
// se simula con un tope al tamaño de archivo del proceso.
TEST_F(Acceso, UnDiscoLlenoAlGuardarLaSubidaLoDiceYNoDejaNada) {
  constexpr rlim_t TOPE = 150 * 1024;
  struct rlimit antes_tope {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes_tope), 0);
  const auto senal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tope = antes_tope;
  tope.rlim_cur = TOPE;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tope), 0);
  struct reponer {
    rlimit r;
    decltype(senal) s;
    ~reponer() {
      setrlimit(RLIMIT_FSIZE, &r);
      std::signal(SIGXFSZ, s);
    }
  } al_salir{antes_tope, senal};

  const std::string FALLA =
      "No se pudo guardar el archivo subido (¿disco lleno?): no se cambió nada.";
  auto cli = servicio->cliente();
  struct caso {
    const char* nombre;
    std::size_t largo;
  } casos[] = {
      {"más que un tramo: falla al escribir", 3u << 20},
      {"menos que un tramo: falla al cerrar", 200u << 10},
  };
  for (const auto& k : casos) {
    auto r = cli.Post("/restaurar-backup",
                      prueba::formulario({}, {{"file_backup", std::string(k.largo, 'x')}}));
    ASSERT_TRUE(r) << k.nombre;
    EXPECT_NE(r->body.find(FALLA), std::string::npos) << k.nombre << "\n" << r->body;
  }
  const std::string chico =
      "01/03/2024;1;3;1;1;7;CUIT;20123456789;EMISOR;1,00;$;1,00;0,00;0,00;"
      "0,00;0,21;1,21\n";
  auto r = cli.Post("/auditar-lote",
                    httplib::MultipartFormDataItems{
                        {"archivo_0", std::string(200u << 10, 'x'), "grande.csv", "text/csv"},
                        {"archivo_1", chico, "chico.csv", "text/csv"}});
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("no se pudo guardar (¿disco lleno?)"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("chico"), std::string::npos) << r->body;
  for (const auto& e : std::filesystem::directory_iterator(carpeta.ruta))
    EXPECT_EQ(e.path().filename().string().find(".subida"), std::string::npos) << e.path();
  // Las restauraciones no cambiaron nada; el archivo chico del lote se auditó.
  EXPECT_EQ(prueba::sqlite(db, "SELECT cliente FROM comprobantes_historicos ORDER BY id;"),
            "ACME\nCHICO\n");
}
#endif

// Un navegador común entra solo con la autenticación HTTP, que no manda a otros puertos: la
// dirección de entrada no le deja cookie y una cookie con la clave no le vale. La ventana propia
// entra con la cookie y también con la autenticación (la del navegador predeterminado de Windows).
TEST(AccesoPorModo, CadaModoAceptaSusCredenciales) {
  using brenvia::aplicacion::acceso;
  prueba::carpeta_temporal carpeta;
  prueba::base_nueva(carpeta);
  for (const auto modo : {acceso::navegador, acceso::ventana_propia}) {
    prueba::servicio_en_marcha s(modo);
    const bool ventana = modo == acceso::ventana_propia;
    const std::string nombre = ventana ? "ventana propia" : "navegador";
    struct caso {
      const char* que;
      httplib::Client cli;
      int estado;
    } casos[] = {
        {"autenticación HTTP", s.cliente_autenticado(), 200},
        {"cookie de la clave", s.cliente(), ventana ? 200 : 401},
        {"nada", s.cliente_sin_clave(), 401},
    };
    for (auto& k : casos) {
      auto r = k.cli.Get("/estado-arca");
      ASSERT_TRUE(r) << nombre << ", " << k.que;
      EXPECT_EQ(r->status, k.estado) << nombre << ", " << k.que;
    }
    // La dirección de entrada: cookie solo en la ventana propia; con la autenticación hecha, un
    // navegador común solo vuelve al inicio, sin la clave en la dirección.
    auto entrada = s.cliente_sin_clave().Get("/?clave=" + s.clave());
    ASSERT_TRUE(entrada);
    EXPECT_EQ(entrada->has_header("Set-Cookie"), ventana) << nombre;
    const std::string inicio = "http://127.0.0.1:" + std::to_string(s.puerto()) + "/";
    for (const std::string camino : {"/?clave=" + s.clave(), std::string("/?entrar")}) {
      auto autenticada = s.cliente_autenticado().Get(camino);
      ASSERT_TRUE(autenticada);
      EXPECT_EQ(autenticada->status, 303) << nombre << ' ' << camino;
      EXPECT_EQ(autenticada->get_header_value("Location"), inicio) << nombre << ' ' << camino;
      EXPECT_EQ(autenticada->has_header("Set-Cookie"), ventana && camino != "/?entrar") << camino;
      auto sin_clave = s.cliente_sin_clave().Get(camino);
      ASSERT_TRUE(sin_clave);
      EXPECT_EQ(sin_clave->status, ventana && camino != "/?entrar" ? 303 : 401) << camino;
    }
  }
  EXPECT_EQ(brenvia::aplicacion::direccion_con_credenciales(8000, std::string(32, 'a')),
            "http://brenvia:" + std::string(32, 'a') + "@127.0.0.1:8000/?entrar");
}
