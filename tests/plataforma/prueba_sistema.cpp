// La plataforma vista desde afuera, con las trampas de Windows a la vista (corren también en
// Linux, donde dan lo mismo o lo que allí corresponde): reemplazar un archivo que existe o que
// otro tiene abierto, bytes que ida y vuelta no cambian (ni los fines de línea ni el fin de texto
// de DOS), carpetas con letras que la página de códigos ANSI no tiene ("日本"), y el archivo de
// trabajo del libro con la carpeta temporal en una de ellas.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "almacen/base_datos.h"
#include "comun/ayuda.h"
#include "comun/con_servicio.h"
#include "mantenimiento/mantenimiento.h"
#include "plataforma/sistema.h"
#include "web/servicio_web.h"

namespace fs = std::filesystem;
namespace plataforma = brenvia::plataforma;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

#ifdef _WIN32
constexpr bool EN_WINDOWS = true;
#else
constexpr bool EN_WINDOWS = false;
#endif

// Todos los valores de un byte, y después los que el modo texto de Windows cambiaría o tomaría
// como fin del archivo.
std::string bytes_trampa() {
  std::string b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
  return b + "\r\n\n\r\x1a\0fin\n"s;
}

// La variable de entorno con otro valor mientras dure el objeto.
struct entorno_cambiado {
  entorno_cambiado(const char* nombre, const std::string& valor)
      : nombre(nombre), antes(plataforma::variable_entorno(nombre)) {
    plataforma::fijar_variable_entorno(nombre, valor);
  }
  ~entorno_cambiado() { plataforma::fijar_variable_entorno(nombre, antes); }
  const char* nombre;
  std::optional<std::string> antes;
};

// El texto UTF-8 de la carpeta con el nombre dado debajo.
std::string debajo(const fs::path& carpeta, const std::string& nombre) {
  return plataforma::utf8_de_ruta(carpeta) + static_cast<char>(fs::path::preferred_separator) +
         nombre;
}

}  // namespace

// En Windows un archivo abierto por otro (sin compartir el borrado, como lo abre la biblioteca de
// C) no se puede reemplazar: el reemplazo reintenta un momento, como ante un antivirus, y si no se
// suelta falla dejando los dos archivos como estaban. En POSIX rename lo reemplaza igual.
TEST(Reemplazo, SobreUnArchivoQueExisteOQueOtroTieneAbierto) {
  enum class lector { ninguno, un_momento, siempre };
  struct caso {
    const char* nombre;
    bool existe;
    lector abierto;
    bool reemplaza;
  } casos[] = {
      {"destino nuevo", false, lector::ninguno, true},
      {"destino que existe", true, lector::ninguno, true},
      {"abierto por otro 300 ms", true, lector::un_momento, true},
      {"abierto por otro todo el tiempo", true, lector::siempre, !EN_WINDOWS},
  };
  const std::string nuevo = bytes_trampa();
  for (const auto& k : casos) {
    prueba::carpeta_temporal c;
    const auto origen = c.ruta / "nuevo.tmp", destino = c.ruta / "apoc_estudio.db";
    prueba::escribir(origen, nuevo);
    if (k.existe) prueba::escribir(destino, "viejo");
    std::optional<std::ifstream> otro;
    if (k.abierto != lector::ninguno) otro.emplace(destino, std::ios::binary);
    std::thread soltar;
    if (k.abierto == lector::un_momento)
      soltar = std::thread([&otro] {
        std::this_thread::sleep_for(300ms);
        otro->close();
      });
    std::error_code ec;
    plataforma::reemplazar_archivo(origen, destino, ec);
    if (soltar.joinable()) soltar.join();
    otro.reset();
    EXPECT_EQ(!ec, k.reemplaza) << k.nombre << ": " << ec.message();
    EXPECT_EQ(prueba::leer(destino) == nuevo, k.reemplaza) << k.nombre;
    EXPECT_EQ(fs::exists(origen), !k.reemplaza) << k.nombre;
    if (!k.reemplaza) {
      EXPECT_EQ(prueba::leer(destino), "viejo") << k.nombre;
      EXPECT_EQ(prueba::leer(origen), nuevo) << k.nombre;
    }
  }
}

// Bytes escritos y leídos tal cual, y una base que pasa por la escritura durable, el reemplazo y
// la copia del backup sin cambiar un byte: la CLI la sigue leyendo entera.
TEST(Archivos, IdaYVueltaBinariaDeUnaBase) {
  prueba::carpeta_temporal c;
  std::error_code ec;
  plataforma::escribir_archivo(c.ruta / "todos.bin", bytes_trampa(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(prueba::leer(c.ruta / "todos.bin"), bytes_trampa());

  const auto db = prueba::base_nueva(c);
  prueba::sqlite(db,
                 "CREATE TABLE t (b BLOB, x TEXT);"
                 "INSERT INTO t VALUES (x'0d0a1a000a0d', 'uno' || char(13, 10) || 'dos' || "
                 "char(10) || 'fin' || char(26));"
                 "INSERT INTO comprobantes_historicos (cliente) VALUES ('JOSÉ 日本');");
  const std::string original = prueba::leer(db);
  const std::string contenido = "ok\n0D0A1A000A0D|756E6F0D0A646F730A66696E1A\nJOSÉ 日本\n";
  const std::string consulta =
      "PRAGMA integrity_check; SELECT hex(b), hex(x) FROM t; SELECT cliente FROM "
      "comprobantes_historicos;";
  ASSERT_EQ(prueba::sqlite(db, consulta), contenido);

  const auto copia = c.ruta / "copia.db", temporal = c.ruta / "copia.tmp";
  prueba::escribir(copia, "lo que había");
  plataforma::escribir_archivo(temporal, original, ec);
  ASSERT_FALSE(ec) << ec.message();
  plataforma::reemplazar_archivo(temporal, copia, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(prueba::leer(copia), original);
  EXPECT_EQ(prueba::sqlite(copia, consulta), contenido);

  const auto respaldo = c.ruta / "respaldo.db";
  brenvia::mantenimiento::copiar_base(respaldo);
  EXPECT_EQ(prueba::leer(respaldo), original);
  EXPECT_EQ(prueba::sqlite(respaldo, consulta), contenido);
}

// Un archivo nuevo en exclusiva nunca sigue lo que ya ocupa su ruta (un archivo, un enlace a otro
// archivo, un enlace roto), y se vacía por su manija para escribirlo otra vez desde el comienzo.
TEST(Archivos, SoloNuevoNoSigueLoPlantadoYSeVaciaPorSuManija) {
  prueba::carpeta_temporal c;
  const auto victima = c.ruta / "victima.txt";
  prueba::escribir(victima, "no tocar");
  prueba::escribir(c.ruta / "ocupado", "ya estaba");
  std::vector<std::string> plantados = {"ocupado"};
  std::error_code ec;
  if (!EN_WINDOWS) {  // en Windows un enlace simbólico pide permisos de administrador
    fs::create_symlink(victima, c.ruta / "enlace", ec);
    fs::create_symlink(c.ruta / "no-existe", c.ruta / "enlace-roto", ec);
    plantados.insert(plantados.end(), {"enlace", "enlace-roto"});
  }
  for (const auto& nombre : plantados) {
    plataforma::archivo_salida f(c.ruta / nombre, ec, plataforma::apertura::solo_nuevo);
    EXPECT_EQ(ec, std::errc::file_exists) << nombre << ": " << ec.message();
    EXPECT_FALSE(f.abierto()) << nombre;
  }
  EXPECT_EQ(prueba::leer(victima), "no tocar");
  EXPECT_FALSE(fs::exists(c.ruta / "no-existe"));

  {
    plataforma::archivo_salida f(c.ruta / "nuevo", ec, plataforma::apertura::solo_nuevo);
    ASSERT_FALSE(ec) << ec.message();
    f.escribir("primera vuelta, más larga", ec);
    f.vaciar(ec);
    ASSERT_FALSE(ec) << ec.message();
    f.escribir("otra", ec);
  }
  EXPECT_EQ(prueba::leer(c.ruta / "nuevo"), "otra");
}

// La carpeta de datos y la base, solo para el dueño aunque la máscara de siempre las haya dejado
// legibles para otros (en Windows no hay nada que cambiar).
TEST(Archivos, ReservarAlDuenoUnaCarpetaYUnArchivo) {
  prueba::carpeta_temporal c;
  const auto carpeta = c.ruta / "BRENVIA", base = carpeta / "apoc_estudio.db";
  fs::create_directory(carpeta);
  prueba::escribir(base, "x");
  fs::permissions(carpeta, fs::perms(0755));
  fs::permissions(base, fs::perms(0644));
  std::error_code ec;
  plataforma::reservar_al_dueno(carpeta, ec);
  EXPECT_FALSE(ec) << ec.message();
  plataforma::reservar_al_dueno(base, ec);
  EXPECT_FALSE(ec) << ec.message();
  if (!EN_WINDOWS) {
    EXPECT_EQ(fs::status(carpeta).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(base).permissions(), fs::perms(0600));
  }
  EXPECT_EQ(prueba::leer(base), "x");
  plataforma::reservar_al_dueno(carpeta / "no-existe", ec);
  EXPECT_EQ(static_cast<bool>(ec), !EN_WINDOWS);
}

// APPDATA con letras de la página ANSI ("José") y sin lugar en ella ("日本"): se lee como texto
// ancho, la base se crea con ese nombre (SQLite lo recibe en UTF-8), y la ruta que devolvería el
// diálogo de guardado con esas letras recibe el backup.
TEST(RutasUnicode, AppdataYRutaDelDialogo) {
  prueba::carpeta_temporal c;
  const std::string appdata = debajo(c.ruta / fs::path(u8"José"), "日本");
  entorno_cambiado cambio("APPDATA", appdata);
  EXPECT_EQ(plataforma::variable_entorno("APPDATA"), appdata);
  const fs::path datos = plataforma::carpeta_de_datos_del_usuario();
  EXPECT_EQ(datos, c.ruta / fs::path(u8"José") / fs::path(u8"日本"));
  EXPECT_EQ(plataforma::utf8_de_ruta(datos), appdata);
  EXPECT_EQ(plataforma::ruta_de_utf8(appdata), datos);

  fs::create_directories(datos / "BRENVIA");
  brenvia::almacen::arrancar_almacen(
      plataforma::ruta_de_utf8(debajo(datos / "BRENVIA", "apoc_estudio.db")));
  brenvia::almacen::init_db();
  const fs::path db =
      c.ruta / fs::path(u8"José") / fs::path(u8"日本") / "BRENVIA" / "apoc_estudio.db";
  ASSERT_TRUE(fs::exists(db));
  EXPECT_EQ(prueba::sqlite(db, "SELECT * FROM configuracion;"), "terminos_aceptados|0\n");

  const fs::path elegida = plataforma::ruta_de_utf8(debajo(c.ruta, "Backup José 日本.db"));
  brenvia::mantenimiento::copiar_base(elegida);
  EXPECT_EQ(prueba::leer(c.ruta / fs::path(u8"Backup José 日本.db")), prueba::leer(db));
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(c.ruta))
    nombres.push_back(prueba::utf8(e.path().filename()));
  std::sort(nombres.begin(), nombres.end());
  EXPECT_EQ(nombres, (std::vector<std::string>{"Backup José 日本.db", "José"}));
}

// El libro se arma en un archivo de trabajo; con la carpeta temporal en "José 日本" la biblioteca
// de C igual lo abre con fopen, sus bytes vuelven enteros y al terminar no queda nada en ella.
class ArchivoDeTrabajo : public prueba::con_servicio {};

TEST_F(ArchivoDeTrabajo, ConLaCarpetaTemporalFueraDeLaPaginaAnsi) {
  const fs::path temporal = carpeta.ruta / fs::path(u8"José 日本");
  fs::create_directory(temporal);
  entorno_cambiado tmp("TMP", plataforma::utf8_de_ruta(temporal));
  entorno_cambiado temp("TEMP", plataforma::utf8_de_ruta(temporal));
  std::string ruta;
  {
    plataforma::archivo_de_trabajo t;
    ruta = t.ruta();
    FILE* f = std::fopen(t.ruta().c_str(), "wb");
    ASSERT_NE(f, nullptr) << t.ruta();
    const std::string bytes = bytes_trampa();
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    EXPECT_EQ(t.leer(), bytes);
    if (!t.carpeta_temporales().empty()) EXPECT_TRUE(fs::is_directory(t.carpeta_temporales()));
  }
  if (EN_WINDOWS) EXPECT_FALSE(fs::exists(ruta)) << ruta;

  // El libro entero por HTTP, con esa carpeta temporal.
  auto cli = servicio->cliente();
  cli.Post("/aceptar-terminos", "", "text/plain");
  cli.Post("/cargar-base-manual",
           prueba::formulario({}, {{"file_apoc", "20123456789;01/01/2024\n"}}));
  cli.Post("/auditar",
           prueba::formulario({{"cliente", "josé"}},
                              {{"file", "01/03/2024;20123456789;EMISOR;1,00;0,21;1,21\n"}}));
  auto r = cli.Get("/exportar-excel");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.substr(0, 4), "PK\x03\x04");
  EXPECT_TRUE(fs::is_empty(temporal));
}

// Con la carpeta temporal a más de 260 caracteres (MAX_PATH), con y sin letras fuera de la página
// ANSI, el archivo de trabajo se crea igual, la biblioteca de C lo abre con fopen, el libro sale
// entero por HTTP y no queda nada en la carpeta; el backup va también a una ruta así de larga.
TEST_F(ArchivoDeTrabajo, ConLaCarpetaTemporalDeMasDe260Caracteres) {
  const std::string tramo(60, 'x');
  struct caso {
    const char* nombre;
    fs::path carpeta;
  } casos[] = {
      {"solo ASCII", carpeta.ruta / "largo" / tramo / tramo / tramo / tramo / tramo},
      {"con José 日本", carpeta.ruta / fs::path(u8"José 日本") / tramo / tramo / tramo / tramo /
                            (fs::path(u8"日本 ") += tramo)},
  };
  auto cli = servicio->cliente();
  cli.Post("/aceptar-terminos", "", "text/plain");
  cli.Post("/cargar-base-manual",
           prueba::formulario({}, {{"file_apoc", "20123456789;01/01/2024\n"}}));
  cli.Post("/auditar",
           prueba::formulario({{"cliente", "josé"}},
                              {{"file", "01/03/2024;20123456789;EMISOR;1,00;0,21;1,21\n"}}));
  // Vacía si se puede borrar (y se la vuelve a crear): con MinGW, directory_iterator no abre una
  // carpeta de más de MAX_PATH caracteres.
  auto vacia = [](const fs::path& carpeta) {
    std::error_code ec;
    const bool borrada = fs::remove(carpeta, ec);
    fs::create_directory(carpeta);
    return borrada;
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    ASSERT_GT(k.carpeta.native().size(), 260u);
    fs::create_directories(k.carpeta);
    entorno_cambiado tmp("TMP", plataforma::utf8_de_ruta(k.carpeta));
    entorno_cambiado temp("TEMP", plataforma::utf8_de_ruta(k.carpeta));
    {
      plataforma::archivo_de_trabajo t;
      FILE* f = std::fopen(t.ruta().c_str(), "wb");
      ASSERT_NE(f, nullptr) << t.ruta();
      const std::string bytes = bytes_trampa();
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
      EXPECT_EQ(t.leer(), bytes);
    }
    EXPECT_TRUE(vacia(k.carpeta));

    auto r = cli.Get("/exportar-excel");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body.substr(0, 4), "PK\x03\x04");
    EXPECT_TRUE(vacia(k.carpeta));

    const fs::path destino = k.carpeta / "Backup_Brenvia.db";
    brenvia::mantenimiento::copiar_base(destino);
    EXPECT_EQ(prueba::leer(destino), prueba::leer(db));
    fs::remove(destino);
    EXPECT_TRUE(vacia(k.carpeta));
  }
}

// El texto del sistema de una falla, para ponerlo tras la frase en castellano: UTF-8 válido, sin
// el salto ni el punto final. En Windows sale de FormatMessageW en el idioma del usuario;
// message() lo da en la página de códigos ANSI ("Violaci\xF3n de recurso compartido"), que no es
// UTF-8. Bajo Wine corre también en castellano (LANG=es_AR.UTF-8, tests/CMakeLists.txt), que es
// donde se ve.
TEST(TextoDeFalla, EnUtf8SinElFinalDelSistema) {
  const std::error_code casos[] = {
      {32, std::system_category()},  // ERROR_SHARING_VIOLATION en Windows; EPIPE en POSIX
      {5, std::system_category()},   // ERROR_ACCESS_DENIED; EIO
      std::make_error_code(std::errc::no_space_on_device),
  };
  for (const auto& ec : casos) {
    const std::string texto = plataforma::texto_de_falla(ec);
    ASSERT_FALSE(texto.empty()) << ec.value();
    EXPECT_EQ(plataforma::utf8_de_texto_del_sistema(texto), texto) << "no es UTF-8: " << texto;
    EXPECT_NE(texto.back(), '\n') << texto;
    EXPECT_NE(texto.back(), '\r') << texto;
    // Wine en castellano da este texto (message() lo da con "\xF3").
    if (ec.value() == 32 && texto.rfind("Violaci", 0) == 0)
      EXPECT_EQ(texto, "Violación de recurso compartido");
  }
  // Lo que ya es UTF-8 queda igual; lo que no, se lee en la página del sistema (Latin-1 en POSIX).
  EXPECT_EQ(plataforma::utf8_de_texto_del_sistema("Violación"), "Violación");
  if (!EN_WINDOWS) EXPECT_EQ(plataforma::utf8_de_texto_del_sistema("Violaci\xF3n"), "Violación");
}

// En Windows, donde Brenvia.exe no tiene consola, cada línea anotada queda en
// %LOCALAPPDATA%\BRENVIA\registro.txt con su fecha y hora, sin la clave que se pidió ocultar;
// pasado el tope, el archivo queda como registro.txt.1 y las líneas siguen en uno nuevo. En POSIX
// no se escribe nada: la consola queda como estaba.
TEST(Registro, ConFechaSinLaClaveYAcotado) {
  prueba::carpeta_temporal c;
  const fs::path local = c.ruta / fs::path(u8"Local José");
  entorno_cambiado cambio("LOCALAPPDATA", plataforma::utf8_de_ruta(local));
  const std::string clave = "0123456789abcdef0123456789abcdef";
  plataforma::ocultar_en_registro(clave);
  plataforma::anotar_en_registro("Error en GET /auditar: una falla con ñ; clave " + clave);
  const fs::path carpeta = local / "BRENVIA";
  if (!EN_WINDOWS) {
    EXPECT_FALSE(fs::exists(local));
    return;
  }
  const std::string primera = prueba::leer(carpeta / "registro.txt");
  const std::string esperada = "Error en GET /auditar: una falla con ñ; clave [oculto]\r\n";
  ASSERT_EQ(primera.size(), 20 + esperada.size()) << primera;
  EXPECT_EQ(primera.substr(20), esperada);
  EXPECT_EQ(primera.substr(4, 1) + primera.substr(7, 1) + primera.substr(10, 1) +
                primera.substr(13, 1) + primera.substr(16, 1) + primera.substr(19, 1),
            "-- :: ");

  plataforma::anotar_en_registro(std::string(plataforma::TOPE_REGISTRO, 'x'));
  plataforma::anotar_en_registro("después del tope");
  const std::string anterior = prueba::leer(carpeta / "registro.txt.1");
  EXPECT_EQ(anterior.substr(0, primera.size()), primera);
  EXPECT_GT(anterior.size(), plataforma::TOPE_REGISTRO);
  const std::string nuevo = prueba::leer(carpeta / "registro.txt");
  EXPECT_EQ(nuevo.substr(20), "después del tope\r\n");
}

// Un segundo servicio no toma el puerto de uno que ya escucha, ni en el mismo proceso: en Windows
// SO_REUSEADDR se lo dejaría (y los pedidos irían a cualquiera de los dos); allí el socket se abre
// con SO_EXCLUSIVEADDRUSE. El primero sigue atendiendo. (Wine niega el segundo bind también con
// SO_REUSEADDR: bajo Wine esta prueba no distingue las dos opciones; en Windows, sí.)
class PuertoPropio : public prueba::con_servicio {};

TEST_F(PuertoPropio, OtroServicioNoTomaElMismoPuerto) {
  EXPECT_THROW(brenvia::aplicacion::servidor_local(servicio->puerto(), "otra clave"),
               std::runtime_error);
  auto r = servicio->cliente().Get("/estado-arca");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}
