// El servicio sobre HTTP real: las negativas antes de cualquier trabajo (otro host, otro sitio,
// camino, método, datos ausentes), las cabeceras de las respuestas, la falla no atrapada, cómo se
// cierran las conexiones y la espera por un puerto tomado.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "comun/programas.h"
#include "web/marco_pagina.h"

using namespace brenvia::aplicacion;

class Servicio : public prueba::con_servicio {
 protected:
  std::string propio() const { return "http://127.0.0.1:" + std::to_string(servicio->puerto()); }
  std::string terminos() const { return prueba::sqlite(db, "SELECT valor FROM configuracion;"); }
};

TEST_F(Servicio, HostAjenoSeNiega) {
  auto cli = servicio->cliente();
  const std::string puerto = std::to_string(servicio->puerto());
  struct caso {
    std::string host;
    int estado;
  } casos[] = {{"127.0.0.1:" + puerto, 200},
               {"localhost:" + puerto, 200},
               {"evil.example:" + puerto, 403},
               {"127.0.0.1:1", 403},
               {"127.0.0.1", 403}};
  for (const auto& k : casos) {
    auto r = cli.Get("/", {{"Host", k.host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.estado) << k.host;
  }
}

TEST_F(Servicio, PedidosDeOtroSitioSeNieganYLosPropiosPasan) {
  auto cli = servicio->cliente();
  const std::string puerto = std::to_string(servicio->puerto());
  struct caso {
    httplib::Headers cabeceras;
    int estado;
  } casos[] = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://localhost:" + puerto}}, 403},  // el Host es 127.0.0.1
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Origin", propio()}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},
      {{{"Origin", propio()}, {"Sec-Fetch-Site", "same-origin"}}, 200},
  };
  for (const auto& k : casos) {
    prueba::sqlite(db, "UPDATE configuracion SET valor='0';");
    auto r = cli.Post("/aceptar-terminos", k.cabeceras, "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.estado);
    EXPECT_EQ(terminos(), k.estado == 200 ? "1\n" : "0\n");
  }
  // Abierto como localhost, su propio origen es el de localhost.
  prueba::sqlite(db, "UPDATE configuracion SET valor='0';");
  auto r = cli.Post("/aceptar-terminos",
                    {{"Host", "localhost:" + puerto}, {"Origin", "http://localhost:" + puerto}}, "",
                    "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"status\":\"ok\"}");
}

TEST_F(Servicio, GetQueIniciaTrabajoSeNiegaAOtroSitio) {
  auto cli = servicio->cliente();
  for (const char* camino :
       {"/actualizar-arca", "/ejecutar-backup", "/descargar-backup", "/exportar-excel"}) {
    auto r = cli.Get(camino, {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << camino;
  }
  auto r = cli.Get("/estado-arca", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(Servicio, CaminoMetodoYDatosAusentes) {
  auto cli = servicio->cliente();
  EXPECT_EQ(cli.Get("/no-existe")->status, 404);
  EXPECT_EQ(cli.Post("/estado-arca", "", "text/plain")->status, 405);
  EXPECT_EQ(cli.Get("/auditar")->status, 405);
  EXPECT_EQ(cli.Get("/consultar-cuit-individual")->status, 422);
  EXPECT_EQ(cli.Post("/eliminar-cliente", "", "application/x-www-form-urlencoded")->status, 422);
  prueba::sqlite(db, "INSERT INTO comprobantes_historicos (cliente) VALUES ('ACME');");
  auto sin_archivo = cli.Post("/auditar", prueba::formulario({{"cliente", "ACME"}}, {}));
  EXPECT_EQ(sin_archivo->status, 422);
  EXPECT_NE(sin_archivo->body.find("file"), std::string::npos);
  auto sin_cliente = cli.Post("/auditar", prueba::formulario({}, {{"file", "x"}}));
  EXPECT_EQ(sin_cliente->status, 422);
  EXPECT_EQ(cli.Post("/cargar-base-manual", prueba::formulario({{"otro", "x"}}, {}))->status, 422);
  EXPECT_EQ(cli.Post("/restaurar-backup", prueba::formulario({{"otro", "x"}}, {}))->status, 422);
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos;"), "1\n");
  // Un campo vacío cuenta como presente.
  auto vacio =
      cli.Post("/eliminar-cliente", "cliente_eliminar=", "application/x-www-form-urlencoded");
  EXPECT_EQ(vacio->status, 200);
  EXPECT_EQ(prueba::sqlite(db, "SELECT COUNT(*) FROM comprobantes_historicos;"), "1\n");
}

TEST_F(Servicio, RespuestasConTipoYProteccionDeMarcos) {
  auto cli = servicio->cliente();
  auto pagina = cli.Get("/");
  EXPECT_EQ(pagina->status, 200);
  EXPECT_EQ(pagina->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(pagina->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(pagina->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  auto json = cli.Get("/estado-arca");
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
}

// Las páginas piden el script de estilos al propio programa: sale con su huella de integridad
// (la que exige la página) y para guardar un año, y nada de la página apunta a internet.
TEST_F(Servicio, ElScriptDeEstilosSaleDelPrograma) {
  auto cli = servicio->cliente();
  auto r = cli.Get("/recursos/tailwind.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  auto script = carpeta.ruta / "tailwind.js";
  prueba::escribir(script, r->body);
  auto guion = carpeta.ruta / "huella.py";
  prueba::escribir(guion,
                   "import base64, hashlib, sys\n"
                   "print('sha384-' + base64.b64encode(hashlib.sha384(open(sys.argv[1], "
                   "'rb').read()).digest()).decode(), end='')\n");
  EXPECT_EQ(prueba::correr_sh("/usr/bin/python3 huella.py tailwind.js", carpeta.ruta).salida,
            INTEGRIDAD_TAILWIND);

  auto pagina = cli.Get("/")->body;
  EXPECT_NE(pagina.find("<script src=\"/recursos/tailwind.js\" integrity=\"" +
                        std::string(INTEGRIDAD_TAILWIND) + "\" crossorigin=\"anonymous\">"),
            std::string::npos);
  EXPECT_EQ(pagina.find("https://"), std::string::npos);
}

// El navegador pide /favicon.ico por su cuenta: el programa da su icono (un .ico de cuatro
// tamaños) en vez de un 404, con la clave como todo lo demás.
TEST_F(Servicio, ElIconoDelProgramaEsElFavicon) {
  auto r = servicio->cliente().Get("/favicon.ico");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/x-icon");
  ASSERT_GE(r->body.size(), 6u);
  EXPECT_EQ(r->body.substr(0, 6), std::string("\0\0\1\0\4\0", 6)) << "cabecera ICO con 4 imágenes";
  auto sin_clave = servicio->cliente_sin_clave().Get("/favicon.ico");
  ASSERT_TRUE(sin_clave);
  EXPECT_EQ(sin_clave->status, 401);
}

TEST_F(Servicio, FallaNoAtrapadaDaErrorGenericoYElServicioSigue) {
  auto cli = servicio->cliente();
  prueba::escribir(db, std::string(4096, 'x'));
  auto r = cli.Get("/estado-arca");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body.find("file is not a database"), std::string::npos);
  // Una página del marco, con salida al inicio: la ventana no tiene botón de volver.
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r->body.find("<h1 class=\"text-xl font-bold text-red-400 mb-2\">❌ ERROR INTERNO</h1>"),
            std::string::npos);
  EXPECT_NE(r->body.find("<a href=\"/\""), std::string::npos);
  EXPECT_NE(r->body.find("⬅️ Volver al Inicio"), std::string::npos);
  db = prueba::base_nueva(carpeta, "otra.db");
  EXPECT_EQ(cli.Get("/estado-arca")->status, 200);
}

// Cada respuesta sale con "Connection: close" y el servicio deja que el cliente cierre primero:
// las conexiones cerradas quedan en TIME_WAIT del lado de cada cliente y no se juntan en el puerto
// del servicio (en Windows, con el puerto en exclusiva, le negarían el puerto a un arranque nuevo).
// Doce pedidos (con clave, sin clave, de curl como un navegador) y se cuentan con ss.
TEST(CierreDeConexiones, ElPuertoDelServicioNoJuntaConexionesEnTimeWait) {
#ifdef _WIN32
  GTEST_SKIP() << "ss es de Linux; bajo Wine los sockets los tiene el wineserver";
#else
  prueba::carpeta_temporal carpeta;
  prueba::base_nueva(carpeta);
  prueba::servicio_en_marcha servicio;
  const std::string puerto = std::to_string(servicio.puerto());
  for (int i = 0; i < 4; ++i) {
    auto r = servicio.cliente().Get("/estado-arca");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Connection"), "close");
    auto negado = servicio.cliente_sin_clave().Get("/");
    ASSERT_TRUE(negado);
    EXPECT_EQ(negado->status, 401);
  }
  const auto curl = prueba::correr_sh(
      "for i in 1 2 3 4; do curl -s -o /dev/null -w '%{http_code} ' -b '" + servicio.cookie() +
          "' http://127.0.0.1:" + puerto + "/estado-arca; done",
      carpeta.ruta);
  EXPECT_EQ(curl.salida, "200 200 200 200 ");
  const auto ss =
      prueba::correr_sh("ss -Htan state time-wait '( sport = :" + puerto + " )'", carpeta.ruta);
  EXPECT_EQ(ss.codigo, 0);
  EXPECT_EQ(ss.salida, "") << "conexiones del servicio en TIME_WAIT";
#endif
}

// Un puerto tomado se reintenta durante la espera pedida: se toma en cuanto el otro lo suelta.
// Sin espera, la negativa es inmediata.
TEST(PuertoDelServicio, UnPuertoTomadoSeTomaCuandoElOtroLoSuelta) {
  using namespace std::chrono_literals;
  prueba::carpeta_temporal carpeta;
  prueba::base_nueva(carpeta);
  std::optional<prueba::servicio_en_marcha> primero(std::in_place);
  const int puerto = primero->puerto();
  const std::string clave(32, '7');
  EXPECT_THROW(servidor_local(puerto, clave), std::runtime_error);
  auto segundo = std::async(std::launch::async, [&] {
    return std::make_unique<servidor_local>(puerto, clave, acceso::navegador, 10s);
  });
  std::this_thread::sleep_for(1s);  // el segundo ya está reintentando
  primero.reset();
  auto servidor = segundo.get();
  ASSERT_EQ(servidor->puerto(), puerto);
  std::thread hilo([&] { servidor->escuchar(); });
  httplib::Client cli("127.0.0.1", puerto);
  cli.set_basic_auth(USUARIO_ACCESO, clave);
  int estado = 0;
  for (int i = 0; i < 200 && estado == 0; ++i) {
    if (auto r = cli.Get("/estado-arca"))
      estado = r->status;
    else
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(estado, 200);
  servidor->detener();
  hilo.join();
}

TEST(MarcoPagina, Escape) {
  struct caso {
    const char* entrada;
    const char* salida;
  } casos[] = {{"", ""},
               {"sin nada", "sin nada"},
               {"A & B", "A &amp; B"},
               {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
               {"O'Brien", "O&#x27;Brien"},
               {"&amp;", "&amp;amp;"},
               {"Ñandú ✓", "Ñandú ✓"}};
  for (const auto& k : casos) EXPECT_EQ(escapar_html(k.entrada), k.salida);
}

TEST(MarcoPagina, CascaronesYTarjeta) {
  auto simple = pagina_simple("<p>x</p>");
  EXPECT_EQ(simple.rfind("<!DOCTYPE html><html lang=\"es\"><head>", 0), 0u);
  EXPECT_NE(simple.find("<body class=\"bg-slate-900 p-8 text-slate-100\"><p>x</p></body></html>"),
            std::string::npos);
  EXPECT_NE(simple.find(std::string("src=\"") + std::string(URL_TAILWIND) + "\" integrity=\"" +
                        std::string(INTEGRIDAD_TAILWIND) + "\" crossorigin=\"anonymous\""),
            std::string::npos);
  EXPECT_EQ(simple.find("<meta charset"), std::string::npos);

  auto titulada = pagina_titulada("Brenvia", "var a=1;", "c");
  EXPECT_NE(titulada.find("<meta charset=\"UTF-8\"><title>Brenvia</title>"), std::string::npos);
  EXPECT_NE(titulada.find("<script>var a=1;</script></head>"), std::string::npos);
  EXPECT_NE(titulada.find("class=\"bg-slate-900 font-sans p-8 select-none text-slate-100\""),
            std::string::npos);

  estilo_tarjeta e{"max-w-md", "p-6", "border-red-500/40", true, false, "t1", "l1"};
  auto tarjeta = pagina_mensaje(e, "<div>🎉</div>", "Título", {"<p>a</p>", "<p>b</p>"}, "Volver");
  EXPECT_NE(tarjeta.find("<div class=\"mx-auto bg-slate-800 rounded-xl border max-w-md p-6 "
                         "border-red-500/40 text-center\"><div>🎉</div><h1 class=\"t1\">Título"
                         "</h1><p>a</p><p>b</p><a href=\"/\" class=\"l1\">Volver</a></div>"),
            std::string::npos);

  EXPECT_NE(pagina_redireccion().find("<script>window.location.href=\"/\";</script>"),
            std::string::npos);
}
