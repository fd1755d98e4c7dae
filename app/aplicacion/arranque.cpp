// Secuencia de arranque. El toolkit se prepara primero, en el hilo principal y antes de cualquier
// otro hilo, para poder mostrar un cuadro de error nativo si algo falla y para saber si hay
// pantalla. Sin pantalla el programa sigue sirviendo hasta SIGINT o SIGTERM.
#include "aplicacion/arranque.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "almacen/base_datos.h"
#include "aplicacion/constantes.h"
#include "aplicacion/rutas.h"
#include "aplicacion/servicio_web.h"
#include "aplicacion/ventana.h"
#include "lista/sincronizacion.h"
#include "mantenimiento/mantenimiento.h"

namespace brenvia::aplicacion {

namespace {

std::filesystem::path carpeta_personal() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// La causa de una falla del sistema: una frase en castellano y, entre paréntesis, el texto del
// sistema, que puede venir en otro idioma.
std::string causa_en_castellano(std::error_code ec) {
  std::string frase;
  if (ec == std::errc::not_a_directory || ec == std::errc::file_exists)
    frase = "un archivo ocupa el lugar de una de sus carpetas";
  else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    frase = "no hay permiso para escribir ahí";
  else if (ec == std::errc::no_space_on_device)
    frase = "no queda espacio en el disco";
  else if (ec == std::errc::read_only_file_system)
    frase = "el disco es de solo lectura";
  else
    frase = "el sistema no lo permitió";
  if (!ec) return frase + ".";
  return frase + " (" + ec.message() + ").";
}

int fallar_arranque(bool con_pantalla, const std::string& mensaje) {
  std::cerr << mensaje << std::endl;
  if (con_pantalla) ventana::mostrar_error(mensaje);
  return 1;
}

}  // namespace

namespace {

// El manejador solo escribe un byte en un caño; quien espera la señal lo lee.
int cano_de_fin[2] = {-1, -1};

void al_recibir_fin(int) {
  const char uno = 1;
  [[maybe_unused]] auto n = write(cano_de_fin[1], &uno, 1);
}

void esperar_senal() {
  char byte;
  while (read(cano_de_fin[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

// La carpeta de datos: APPDATA si la variable existe (vacía: la carpeta relativa BRENVIA), si no
// la carpeta personal del usuario; en ambos casos más "BRENVIA".
std::filesystem::path carpeta_datos_del_entorno() {
  if (const char* appdata = std::getenv("APPDATA"))
    return std::filesystem::path(appdata) / "BRENVIA";
  return carpeta_personal() / "BRENVIA";
}

// El diálogo de guardado de la ventana, para el backup.
std::optional<std::filesystem::path> dialogo_de_la_ventana(
    const std::string& nombre, const std::vector<std::string>& filtros) {
  const auto abiertas = ventana::ventanas();
  if (abiertas.empty()) return std::nullopt;
  auto elegida = ventana::dialogo_guardar(abiertas.front(), nombre, filtros);
  if (!elegida) return std::nullopt;
  return std::filesystem::path(*elegida);
}

// La carpeta de datos, la base en ella y su esquema, y el estado inicial. Devuelve el mensaje
// para el usuario si algo de eso falla.
std::optional<std::string> preparar_datos() {
  const auto carpeta = carpeta_datos_del_entorno();
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec || !std::filesystem::is_directory(carpeta))
    return "No se pudo crear la carpeta de datos " + carpeta.string() + ": " +
           causa_en_castellano(ec);
  almacen::fijar_db_name(carpeta / "apoc_estudio.db");
  // Una restauración cortada a mitad deja su archivo temporal: no es la base, se descarta.
  mantenimiento::descartar_restauracion_interrumpida();
  lista::escribir_estado_sincro("Verificando ARCA...");
  try {
    almacen::init_db();
  } catch (const almacen::error_base_datos& e) {
    return "No se pudo abrir la base de datos " + almacen::DB_NAME().string() + ". " +
           almacen::mensaje_para_usuario(e);
  } catch (const std::exception& e) {
    return "No se pudo abrir la base de datos " + almacen::DB_NAME().string() + ": " + e.what();
  }
  return std::nullopt;
}

// Sin pantalla: el servicio sigue hasta una señal de fin.
[[noreturn]] void atender_sin_pantalla(const std::string& entrada) {
  // La dirección completa, con la clave, solo aparece aquí: quien ve la consola la abre.
  std::cout << "No se pudo abrir la ventana (no hay pantalla); Brenvia sigue atendiendo en "
            << entrada << std::endl;
  esperar_senal();
  std::cout.flush();
  std::_Exit(0);
}

// La ventana hasta que se cierra, o hasta una señal de fin, que la cierra.
[[noreturn]] void atender_con_ventana(const std::string& entrada) {
  std::thread([] {
    esperar_senal();
    ventana::pedir_cierre();
  }).detach();
  ventana::crear_ventana(std::string("Brenvia v") + VERSION_APP + " - Auditoría Fiscal", entrada,
                         ANCHO_VENTANA, ALTO_VENTANA);
  ventana::ejecutar_bucle();
  // Cerrar la ventana termina el programa sin esperar a los hilos; el diario de SQLite mantiene
  // el archivo entero si quedaba una transacción a medias.
  std::cout.flush();
  std::_Exit(0);
}

}  // namespace

void atender_senales_de_fin() {
  if (cano_de_fin[0] >= 0 || pipe(cano_de_fin) != 0) return;
  struct sigaction accion {};
  accion.sa_handler = al_recibir_fin;
  sigemptyset(&accion.sa_mask);
  accion.sa_flags = SA_RESTART;
  sigaction(SIGINT, &accion, nullptr);
  sigaction(SIGTERM, &accion, nullptr);
}

int arranque() {
  atender_senales_de_fin();
  // Textos del sistema en el idioma del usuario, pero números siempre con punto decimal.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  const bool con_pantalla = ventana::iniciar_toolkit();
  if (auto falla = preparar_datos()) return fallar_arranque(con_pantalla, *falla);
  completar_tabla_rutas(dialogo_de_la_ventana);

  std::string clave;
  std::unique_ptr<servidor_local> servidor;
  try {
    clave = generar_clave_acceso();
    servidor = std::make_unique<servidor_local>(PUERTO_SERVICIO, clave);
  } catch (const std::exception& e) {
    return fallar_arranque(con_pantalla, std::string("Brenvia no puede iniciar: ") + e.what() +
                                             ". ¿Ya hay otra copia del programa abierta?");
  }
  const std::string entrada = direccion_de_entrada(PUERTO_SERVICIO, clave);
  std::thread([&servidor] { servidor->escuchar(); }).detach();
  std::thread(lista::auto_actualizar_arca_al_arrancar).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (!con_pantalla) atender_sin_pantalla(entrada);
  atender_con_ventana(entrada);
}

}  // namespace brenvia::aplicacion
