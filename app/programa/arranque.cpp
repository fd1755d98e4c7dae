// Secuencia de arranque. El toolkit se prepara primero, en el hilo principal y antes de cualquier
// otro hilo, para poder mostrar un cuadro de error nativo si algo falla y para saber si hay
// pantalla. Sin pantalla (o con BRENVIA_SIN_VENTANA=1) el programa sigue sirviendo hasta que el
// sistema pide el fin.
#include "programa/arranque.h"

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
#include "lista/sincronizacion.h"
#include "mantenimiento/mantenimiento.h"
#include "plataforma/sistema.h"
#include "plataforma/ventana.h"
#include "programa/rutas.h"
#include "programa/tareas_de_fondo.h"
#include "web/constantes.h"
#include "web/servicio_web.h"

namespace brenvia::aplicacion {

namespace {

namespace ventana = plataforma::ventana;

// Cuánto se reintenta tomar el puerto cuando ninguna otra copia del programa lo tiene.
constexpr int ESPERA_PUERTO_MS = 10000;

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
  return frase + " (" + plataforma::texto_de_falla(ec) + ").";
}

int fallar_arranque(bool con_pantalla, const std::string& mensaje) {
  plataforma::anotar(std::cerr, mensaje);
  if (con_pantalla) ventana::mostrar_error(mensaje);
  return 1;
}

// La carpeta de datos: APPDATA si la variable existe (vacía: la carpeta relativa BRENVIA), si no
// la carpeta personal del usuario; en ambos casos más "BRENVIA".
std::filesystem::path carpeta_datos_del_entorno() {
  return plataforma::carpeta_de_datos_del_usuario() / "BRENVIA";
}

// El diálogo de guardado de la ventana, para el backup.
std::optional<std::filesystem::path> dialogo_de_la_ventana(
    const std::string& nombre, const std::vector<std::string>& filtros) {
  const auto abiertas = ventana::ventanas();
  if (abiertas.empty()) return std::nullopt;
  return ventana::dialogo_guardar(abiertas.front(), nombre, filtros);
}

// La carpeta de datos, la base en ella y su esquema, y el estado inicial. Devuelve el mensaje
// para el usuario si algo de eso falla.
std::optional<std::string> preparar_datos() {
  const auto carpeta = carpeta_datos_del_entorno();
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec || !std::filesystem::is_directory(carpeta))
    return "No se pudo crear la carpeta de datos " + plataforma::utf8_de_ruta(carpeta) + ": " +
           causa_en_castellano(ec);
  almacen::arrancar_almacen(carpeta / "apoc_estudio.db");
  // Solo para el usuario: la carpeta, y la base y su diario que ya estaban (una base nueva ya nace
  // así, y el motor da a cada diario los permisos de la base). Si no se puede, se sigue: los datos
  // siguen ahí, con los permisos de antes.
  for (const auto& ruta :
       {carpeta, almacen::DB_NAME(), std::filesystem::path(almacen::DB_NAME()) += "-journal"}) {
    if (!std::filesystem::exists(ruta, ec)) continue;
    plataforma::reservar_al_dueno(ruta, ec);
    if (ec)
      plataforma::anotar(std::cerr, "No se pudieron dejar solo para el usuario los permisos de " +
                                        plataforma::utf8_de_ruta(ruta) + ": " +
                                        causa_en_castellano(ec));
  }
  // Una restauración o un backup cortados a mitad dejan sus archivos temporales: no son la base,
  // se descartan.
  mantenimiento::descartar_restauracion_interrumpida();
  lista::escribir_estado_sincro("Verificando ARCA...");
  try {
    // Un archivo dañado no impide arrancar: la página de inicio ofrece restaurar un backup.
    if (auto danada = almacen::preparar_base())
      std::cerr << "La base de datos " << plataforma::utf8_de_ruta(almacen::DB_NAME())
                << " no se puede leer; Brenvia arranca para restaurar un backup. "
                << almacen::mensaje_para_usuario(*danada) << std::endl;
  } catch (const almacen::error_base_datos& e) {
    // Con la base compartida la frase ya nombra el servidor y la base (y nunca la contraseña).
    if (almacen::base_compartida()) return almacen::mensaje_para_usuario(e);
    return "No se pudo abrir la base de datos " + plataforma::utf8_de_ruta(almacen::DB_NAME()) +
           ". " + almacen::mensaje_para_usuario(e);
  } catch (const std::exception& e) {
    return "No se pudo abrir la base de datos " + plataforma::utf8_de_ruta(almacen::DB_NAME()) +
           ": " + e.what();
  }
  return std::nullopt;
}

// Sin pantalla: el servicio sigue hasta que el sistema pide el fin.
[[noreturn]] void atender_sin_pantalla(const std::string& clave) {
  // La clave solo aparece aquí: quien ve la consola abre la dirección en un navegador, que la
  // guarda como credencial de este origen y nunca la manda a otro puerto.
  std::cout << "No se pudo abrir la ventana (no hay pantalla); Brenvia sigue atendiendo en "
            << direccion_con_credenciales(PUERTO_SERVICIO, clave)
            << " (si el navegador pide usuario y contraseña: " << USUARIO_ACCESO << " y " << clave
            << ")" << std::endl;
  plataforma::esperar_fin();
  std::cout.flush();
  std::_Exit(0);
}

// La ventana hasta que se cierra, o hasta que el sistema pide el fin, que la cierra.
[[noreturn]] void atender_con_ventana(const std::string& clave) {
  std::thread([] {
    plataforma::esperar_fin();
    ventana::pedir_cierre();
  }).detach();
  ventana::crear_ventana(std::string("Brenvia v") + VERSION_APP + " - Auditoría Fiscal",
                         {.ventana = direccion_de_entrada(PUERTO_SERVICIO, clave),
                          .navegador = direccion_con_credenciales(PUERTO_SERVICIO, clave)},
                         ANCHO_VENTANA, ALTO_VENTANA);
  ventana::ejecutar_bucle();
  // Un backup que se está copiando a la carpeta del usuario termina antes (cortado dejaría un
  // temporal a medias y ningún backup); ninguno nuevo empieza.
  plataforma::esperar_escrituras_sin_corte();
  // Cerrar la ventana termina el programa sin esperar a los demás hilos; el diario de SQLite
  // mantiene el archivo entero si quedaba una transacción a medias.
  std::cout.flush();
  std::_Exit(0);
}

// Sin ventana si se pide con BRENVIA_SIN_VENTANA=1 (las pruebas, donde no hay navegador) o si
// el toolkit no halla pantalla.
bool abrir_toolkit() {
  if (plataforma::variable_entorno("BRENVIA_SIN_VENTANA") == "1") return false;
  return ventana::iniciar_toolkit();
}

}  // namespace

int arranque() {
  plataforma::atender_pedidos_de_fin();
  plataforma::preparar_consola();
  // Textos del sistema en el idioma del usuario, pero números siempre con punto decimal.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  const bool con_pantalla = abrir_toolkit();
  // Antes de tocar los datos: una segunda copia descartaría la restauración en curso de la primera.
  if (!plataforma::tomar_copia_unica())
    return fallar_arranque(con_pantalla, "Brenvia ya está abierto");
  if (auto falla = preparar_datos()) return fallar_arranque(con_pantalla, *falla);
  // Sin ventana no hay diálogo: el backup se descarga en el navegador común.
  completar_tabla_rutas(con_pantalla ? ventana::dialogo_de_guardado(dialogo_de_la_ventana)
                                     : ventana::dialogo_de_guardado());
  arrancar_tareas_de_fondo();

  std::string clave;
  std::unique_ptr<servidor_local> servidor;
  try {
    clave = generar_clave_acceso();
    plataforma::ocultar_en_registro(clave);
    // La cookie de la dirección de entrada solo la recibe la ventana propia; sin ella, un
    // navegador común entra con la autenticación HTTP. Donde la copia única se sabe (Windows),
    // ya es de este proceso: un puerto tomado no es de otro Brenvia sino, lo más probable, de
    // conexiones de la copia anterior que el sistema todavía retiene; se espera a que lo suelte.
    const auto espera_puerto = plataforma::copia_unica_comprobada()
                                   ? std::chrono::milliseconds(ESPERA_PUERTO_MS)
                                   : std::chrono::milliseconds(0);
    servidor = std::make_unique<servidor_local>(
        PUERTO_SERVICIO, clave, con_pantalla ? acceso::ventana_propia : acceso::navegador,
        espera_puerto);
  } catch (const std::exception& e) {
    return fallar_arranque(con_pantalla, std::string("Brenvia no puede iniciar: ") + e.what() +
                                             ". ¿Ya hay otra copia del programa abierta?");
  }
  std::thread([&servidor] { servidor->escuchar(); }).detach();
  std::thread(lista::auto_actualizar_arca_al_arrancar).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (!con_pantalla) atender_sin_pantalla(clave);
  atender_con_ventana(clave);
}

}  // namespace brenvia::aplicacion
