// Todo lo que el programa pide al sistema operativo, detrás de una sola interfaz: rutas y texto,
// variables de entorno y carpetas del usuario, escrituras durables y reemplazo de archivos, fechas
// de archivo, el archivo de trabajo del libro, los sockets del servicio, la copia única del
// programa, la espera del fin, la hora local y la memoria. Lo implementan sistema_posix.cpp
// (Linux) y sistema_windows.cpp (Windows); ningún otro archivo del programa incluye cabeceras del
// sistema. Sin estado visible; cada función vale desde cualquier hilo salvo donde se dice.
//
// Las fallas de archivo siguen la forma de std::filesystem: un std::error_code de salida, vacío
// si todo anduvo; para mostrarlo, texto_de_falla (no message(), que en Windows sale en la página
// de códigos ANSI).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace brenvia::plataforma {

// --- Rutas y texto ------------------------------------------------------------------------------

// La ruta de un texto UTF-8, y el texto UTF-8 de una ruta. En Windows std::filesystem::path
// construye desde std::string con la página de códigos ANSI: toda ruta que venga de un texto del
// programa (la base, un formulario, SQLite) o vaya hacia uno pasa por aquí.
std::filesystem::path ruta_de_utf8(std::string_view texto);
std::string utf8_de_ruta(const std::filesystem::path& ruta);

// Un texto que dio el sistema o una biblioteca (curl, por ejemplo), en UTF-8: si ya es UTF-8
// válido queda igual; si no, se lo lee en la página de códigos ANSI en Windows y como Latin-1 en
// POSIX. El resultado siempre es UTF-8 válido.
std::string utf8_de_texto_del_sistema(std::string_view texto);

// El texto del sistema para una falla, en UTF-8, para ponerlo después de la frase en castellano
// del programa. En Windows, el de FormatMessageW en el idioma del usuario para los códigos del
// sistema (el de std::error_code::message sale de la página de códigos ANSI); en POSIX, el de
// strerror. Nunca vacío para un ec con falla.
std::string texto_de_falla(const std::error_code& ec);

// --- Entorno y carpetas -------------------------------------------------------------------------

// El valor de una variable de entorno en UTF-8 (en Windows leído como texto ancho), o nada si no
// existe. Una variable presente y vacía da "".
std::optional<std::string> variable_entorno(const char* nombre);

// Pone (o quita, con nada) una variable de entorno del proceso, con su valor en UTF-8. Para las
// pruebas y para preparar el entorno antes de crear hilos; no es segura junto a otros hilos.
void fijar_variable_entorno(const char* nombre, const std::optional<std::string>& valor);

// Dónde vive la carpeta de datos del programa: el valor de APPDATA si la variable existe (vacía:
// la ruta relativa vacía, es decir la carpeta de trabajo), si no la carpeta personal del usuario:
// HOME, o la que da la base de usuarios si HOME falta; en Windows, la del perfil (USERPROFILE).
// Vacía si no hay ninguna.
std::filesystem::path carpeta_de_datos_del_usuario();

// --- Archivos -----------------------------------------------------------------------------------

// Cómo se abre un archivo_salida: creándolo o vaciando el que haya, o solo si no existe (si
// existe, la apertura falla con std::errc::file_exists). solo_nuevo nunca sigue un enlace
// simbólico plantado en la ruta: un enlace, aun roto, cuenta como archivo que existe.
enum class apertura { crear_o_vaciar, solo_nuevo };

// Un archivo abierto para escribirlo desde cero, por partes: los bytes van tal cual (nunca en
// modo texto), sin búfer propio, y se cierra al destruirse. Un archivo nuevo nace con permisos de
// lectura y escritura solo para el dueño. No se copia ni se mueve.
class archivo_salida {
 public:
  // Si no se puede abrir, ec lo dice y abierto() da false.
  archivo_salida(const std::filesystem::path& ruta, std::error_code& ec,
                 apertura modo = apertura::crear_o_vaciar);
  ~archivo_salida();
  archivo_salida(const archivo_salida&) = delete;
  archivo_salida& operator=(const archivo_salida&) = delete;

  bool abierto() const { return nativo_ != -1; }
  // Escribe todos los bytes, o deja la falla en ec.
  void escribir(std::string_view bytes, std::error_code& ec);
  // Deja en el disco lo escrito (fsync / FlushFileBuffers).
  void guardar_en_disco(std::error_code& ec);
  // Vacía el archivo abierto y vuelve a escribir desde su comienzo, sin abrirlo otra vez por su
  // ruta (que otro pudo cambiar entretanto).
  void vaciar(std::error_code& ec);

 private:
  std::intptr_t nativo_ = -1;  // el descriptor en POSIX; el HANDLE en Windows
};

// Crea o vacía el archivo, escribe esos bytes y los deja en el disco antes de volver: un
// archivo_salida entero de una vez.
void escribir_archivo(const std::filesystem::path& ruta, std::string_view bytes,
                      std::error_code& ec);

// Pone el archivo `origen` en lugar de `destino`, que puede existir: rename en POSIX; en Windows
// MoveFileExW con reemplazo y escritura inmediata, que reintenta por un momento mientras otro
// programa (un antivirus, un indexador) tenga el destino abierto sin compartirlo. Si falla, el
// origen queda donde estaba.
void reemplazar_archivo(const std::filesystem::path& origen, const std::filesystem::path& destino,
                        std::error_code& ec);

// Deja la carpeta (0700) o el archivo (0600) solo para su dueño, quitando los permisos de grupo y
// de otros que dio la máscara de siempre. En Windows no hace nada: la carpeta de datos está en el
// perfil del usuario, cuyos permisos ya son solo suyos.
void reservar_al_dueno(const std::filesystem::path& ruta, std::error_code& ec);

// Deja en el disco las entradas de la carpeta (un rename recién hecho). En Windows no hay nada
// que hacer (una carpeta no se puede abrir así) y no falla nunca.
void sincronizar_carpeta(const std::filesystem::path& carpeta, std::error_code& ec);

// Las fechas de último acceso y de última modificación de un archivo, en nanosegundos desde el
// 1 de enero de 1970 UTC (Windows las guarda de a 100 ns: los nanosegundos de menos se pierden).
struct fechas_archivo {
  std::int64_t acceso_ns = 0;
  std::int64_t modificacion_ns = 0;
};

fechas_archivo leer_fechas(const std::filesystem::path& ruta, std::error_code& ec);
void poner_fechas(const std::filesystem::path& ruta, const fechas_archivo& fechas,
                  std::error_code& ec);

// Lo que distingue a un archivo de cualquier otro del sistema mientras existe: el dispositivo y el
// inodo; en Windows, el número de serie del volumen y el índice del archivo. Un archivo puesto en
// lugar de otro (renombrado encima, o borrado y creado de nuevo) tiene otra identidad aunque su
// ruta sea la misma.
struct identidad_archivo {
  std::uint64_t volumen = 0;
  std::uint64_t indice = 0;
  bool operator==(const identidad_archivo&) const = default;
};

identidad_archivo identidad_de(const std::filesystem::path& ruta, std::error_code& ec);

// --- Archivo de trabajo del libro ---------------------------------------------------------------

// Un archivo para una biblioteca de C que solo sabe escribir a una ruta que abre con fopen, y
// una carpeta para sus propios temporales. En Linux es un archivo anónimo en memoria (memfd, por
// su ruta /proc/self/fd/N) con /dev/shm como carpeta: nada se escribe al disco. En Windows es un
// archivo nuevo de nombre único en %TEMP% (de cualquier largo, también de más de MAX_PATH), con
// una ruta que fopen entiende (en UTF-8, la página de códigos de Brenvia.exe por su manifiesto; la
// corta 8.3 si la larga no cabe en la página o pasa de MAX_PATH), que se borra al destruirse el
// objeto.
// No se copia ni se mueve. El constructor lanza std::system_error si no puede crearlo.
class archivo_de_trabajo {
 public:
  archivo_de_trabajo();
  ~archivo_de_trabajo();
  archivo_de_trabajo(const archivo_de_trabajo&) = delete;
  archivo_de_trabajo& operator=(const archivo_de_trabajo&) = delete;

  // La ruta a dar a la biblioteca, en la codificación que espera su fopen.
  const std::string& ruta() const { return ruta_; }
  // La carpeta para los temporales de la biblioteca; vacía si debe usar la suya.
  const std::string& carpeta_temporales() const { return carpeta_; }
  // Todo lo que la biblioteca escribió, desde el principio. Lanza std::system_error si no puede.
  std::string leer() const;

 private:
  std::string ruta_;
  std::string carpeta_;
  std::intptr_t nativo_ = -1;  // el descriptor del memfd en Linux; sin uso en Windows
};

// --- Sockets del servicio -----------------------------------------------------------------------

// Un socket tal como lo da la biblioteca HTTP (int en POSIX, SOCKET en Windows).
using socket_nativo = std::uintptr_t;

// Opciones del socket de escucha antes del bind, para que ningún otro proceso pueda tomar el mismo
// puerto: SO_REUSEADDR en POSIX (sin SO_REUSEPORT); SO_EXCLUSIVEADDRUSE en Windows, donde
// SO_REUSEADDR dejaría a un segundo proceso escuchar en el mismo puerto.
void preparar_socket_de_escucha(socket_nativo s);

// Agranda la cola de conexiones por aceptar de un socket que ya escucha. La biblioteca HTTP de
// Linux (compilada aparte) la deja en 5: con muchas conexiones cortas a la vez, las que no entran
// esperan un segundo entero para reintentar. En Windows la biblioteca es solo cabecera y toma la
// cola al compilarse (CPPHTTPLIB_LISTEN_BACKLOG), así que aquí no hace nada.
void ampliar_cola_de_escucha(socket_nativo s);

enum class evento_socket { lectura, escritura };

// Espera hasta plazo_ms milisegundos a que el socket esté listo para el evento. true si lo está
// (o si el otro lado cerró: la lectura lo dirá).
bool esperar_socket(socket_nativo s, evento_socket evento, int plazo_ms);

// Lee o escribe lo que el socket acepte sin esperar más: los bytes pasados, 0 si el otro lado
// cerró (solo al leer), -1 ante una falla. Escribir a un socket cerrado nunca mata al proceso.
std::int64_t recibir(socket_nativo s, char* datos, std::size_t largo);
std::int64_t enviar(socket_nativo s, const char* datos, std::size_t largo);

// Deja de escribir en el socket (el otro lado ve el fin) y, aparte, lo cierra.
void cerrar_escritura(socket_nativo s);
void cerrar_socket(socket_nativo s);

// La dirección IP (como texto) y el puerto del otro extremo o del propio. Sin cambios si falla.
void extremo_remoto(socket_nativo s, std::string& ip, int& puerto);
void extremo_local(socket_nativo s, std::string& ip, int& puerto);

// --- Copia única y consola ----------------------------------------------------------------------

// Reserva para este proceso la copia única del programa en la sesión del usuario y la conserva
// hasta que termina. false si otra copia ya la tiene. En Windows es un mutex con nombre; en
// POSIX siempre da true: allí la segunda copia se entera al no poder tomar el puerto.
bool tomar_copia_unica();

// Si tomar_copia_unica sabe de verdad si hay otra copia: true en Windows; false en POSIX, donde
// un puerto tomado puede ser de otra copia del programa.
bool copia_unica_comprobada();

// Deja la consola lista para escribir texto UTF-8: en Windows, la de quien lanzó el programa si
// la salida no fue redirigida, con la página de códigos UTF-8. En POSIX no hace nada.
void preparar_consola();

// --- Registro -----------------------------------------------------------------------------------

// Tope del archivo de registro: al pasarlo, el archivo pasa a ser el anterior y empieza otro.
inline constexpr std::uint64_t TOPE_REGISTRO = 1u << 20;

// Anota una línea (UTF-8, sin salto final) en el registro del programa. En Windows, donde
// Brenvia.exe no tiene consola, es %LOCALAPPDATA%\BRENVIA\registro.txt, con la fecha y hora local
// delante de cada línea; cuando pasa de TOPE_REGISTRO bytes queda como registro.txt.1 (en lugar
// del anterior) y la línea va a un registro.txt nuevo. Sin LOCALAPPDATA no se anota nada. En POSIX
// no hace nada: la consola ya lo muestra. Nunca lanza: si no se puede escribir, la línea se
// pierde. Quien llama cuida que la línea no lleve la clave de acceso ni una contraseña; además,
// todo texto dado a ocultar_en_registro se reemplaza por "[oculto]".
void anotar_en_registro(std::string_view linea);

// La línea en la consola dada (std::cout o std::cerr, con su salto y vaciada en el acto) y en el
// registro.
void anotar(std::ostream& consola, std::string_view linea);

// Un texto que nunca debe llegar al registro (la clave de acceso de la ejecución).
void ocultar_en_registro(std::string secreto);

// --- Fin del programa ---------------------------------------------------------------------------

// Hace que el pedido de fin del sistema (SIGINT y SIGTERM en POSIX; en Windows Ctrl+C, el cierre
// de la consola, el cierre de sesión o el apagado) despierte a esperar_fin() en vez de matar al
// proceso. En POSIX es un manejador de todo el proceso, no una máscara: conviene instalarlo antes
// de que se carguen bibliotecas que crean hilos propios. Idempotente.
void atender_pedidos_de_fin();

// Bloquea el hilo que llama hasta que llega un pedido de fin. atender_pedidos_de_fin() debe
// haberse llamado antes.
void esperar_fin();

// Una escritura que un fin a mitad dejaría rota en la carpeta del usuario (la copia de un backup):
// mientras viva un objeto de estos, esperar_escrituras_sin_corte no vuelve. Si esa espera ya
// empezó (el programa está terminando), el constructor lanza std::runtime_error y no debe
// escribirse nada. No se copia.
class escritura_sin_corte {
 public:
  escritura_sin_corte();
  ~escritura_sin_corte();
  escritura_sin_corte(const escritura_sin_corte&) = delete;
  escritura_sin_corte& operator=(const escritura_sin_corte&) = delete;
};

// Desde ahora no empieza ninguna escritura_sin_corte, y espera a que terminen las que están en
// curso. La llama quien va a terminar el proceso, antes de terminarlo (en Windows, la ventana al
// cerrarse o al llegar el pedido de fin).
void esperar_escrituras_sin_corte();

// --- Hora local ---------------------------------------------------------------------------------

// La hora local actual, desglosada (localtime_r / localtime_s).
std::tm hora_local_actual();

// La hora local actual con el formato de strftime dado (un resultado de hasta 63 bytes).
std::string sello_hora_local(const char* formato);

// --- Memoria ------------------------------------------------------------------------------------

// Umbrales fijos para los bloques grandes de malloc, para que una subida grande no deje memoria
// retenida en la zona de cada hilo. Solo con glibc; en los demás casos no hace nada. Una vez.
void fijar_umbrales_de_memoria();

// Devuelve al sistema la memoria libre que malloc retiene. Solo con glibc.
void devolver_memoria();

}  // namespace brenvia::plataforma
