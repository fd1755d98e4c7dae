// El almacén del programa: un único archivo SQLite con el padrón APOC, el historial de
// comprobantes y la configuración. Ofrece la ruta del archivo, el paso de esquema (init_db) y el
// tipo de conexión que impone las reglas de todo acceso:
// modo defensivo y sin confianza en el esquema guardado, espera de 5 s ante un bloqueo, transacción
// abierta antes del primer cambio y descartada si la conexión se cierra sin confirmar. También la
// lectura de un archivo ajeno sin correr nada de su SQL y la copia de un archivo entero sobre otro
// por los bloqueos del propio motor, el contador de cambios de la cabecera del archivo y el aviso
// de cada confirmación que lo cambia, y la regla de quien muestra un valor sin esperar
// (leer_o_ultimo_visto). Las operaciones de cada tabla están en su archivo (padron.h, historial.h,
// configuracion.h): fuera del almacén nadie escribe una sentencia. No sabe nada de HTTP ni de
// páginas.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "plataforma/sistema.h"

// Los tipos del motor, solo nombrados: únicamente base_datos.cpp incluye su cabecera.
struct sqlite3;
struct sqlite3_stmt;

namespace brenvia::almacen {

namespace compartida {
class sesion;
// Cerrar una sesión devuelve su conexión al fondo común.
struct cierre_sesion {
  void operator()(sesion* s) const;
};
}  // namespace compartida

// La clase de una falla del motor, para quien debe explicarla con sus propias palabras.
enum class clase_falla {
  no_es_base,        // el archivo no es una base de datos
  danada,            // la base está dañada
  demasiado_grande,  // un valor o una sentencia pasa del tope
  clave_repetida,    // una restricción (clave única) no se cumple
  error_sql,         // error genérico del motor (tabla o columna que falta, sintaxis)
  interrumpida,      // se pasó del tope de tiempo dado con acotar_hasta
  otra,
};

// Falla del motor de base de datos; what() es el mensaje del propio motor.
class error_base_datos : public std::runtime_error {
 public:
  error_base_datos(int codigo, const std::string& mensaje, bool contador_agotado = false)
      : std::runtime_error(mensaje), codigo_(codigo), contador_agotado_(contador_agotado) {}
  // Una falla con su propia frase para el usuario (la de la base compartida), que
  // mensaje_para_usuario da tal cual.
  static error_base_datos con_frase(int codigo, const std::string& mensaje, std::string frase) {
    error_base_datos e(codigo, mensaje);
    e.frase_ = std::move(frase);
    return e;
  }
  const std::string& frase() const { return frase_; }
  int codigo() const { return codigo_; }
  clase_falla clase() const;
  // true si la falla es un bloqueo de otra conexión u otro programa (vale reintentar).
  bool por_bloqueo() const;
  // true si el motor dijo "lleno" porque el contador de id del historial llegó al entero mayor
  // (AUTOINCREMENT no vuelve a empezar), no porque falte disco.
  bool contador_agotado() const { return contador_agotado_; }

 private:
  int codigo_;
  bool contador_agotado_;
  std::string frase_;
};

// El texto de una falla para el usuario: una frase en castellano ("La base está ocupada por otro
// programa; vuelva a intentar." ante un bloqueo; un contador de id agotado nunca se llama disco
// lleno) y, entre paréntesis, el mensaje del motor.
std::string mensaje_para_usuario(const error_base_datos& e);

// Dónde están los datos: nada con el archivo local (lo de siempre); con la base compartida de
// BRENVIA_BASE, "{host}/{base}" (sin la contraseña). Las conexiones abren entonces esa base, y las
// operaciones propias del archivo (leer sus bytes, adjuntar otro archivo, copiarlo entero) fallan
// con una frase que lo dice.
std::optional<std::string> base_compartida();
// La línea de estado que dice dónde están los datos ("Base compartida: {host}/{base}"), vacía con
// el archivo local.
std::string linea_base_compartida();
// Fija la base compartida (nada: el archivo local) en lugar de lo que diga BRENVIA_BASE, y olvida
// las conexiones guardadas. Para las pruebas, sin conexiones abiertas.
void usar_base_compartida(std::optional<std::string> cadena);

// El arranque del almacén: recibe la ruta del archivo de base de datos (DB_NAME). La entrega el
// arranque del programa una sola vez, antes de crear hilos, y desde entonces no cambia: cada
// conexión la lee sin tomar bloqueo. Las pruebas y las mediciones la entregan de nuevo entre un
// caso y otro, sin conexiones abiertas ni hilos que las abran.
void arrancar_almacen(const std::filesystem::path& ruta);
// La ruta que recibió arrancar_almacen (vacía antes).
const std::filesystem::path& DB_NAME();

// El archivo DB_NAME no se puede leer: el motor dijo que está dañado o que no es una base de datos.
// Desde la primera vez que lo dice sobre DB_NAME (en cualquier conexión), toda conexión con guarda
// se niega a abrirlo y lanza esa misma falla: así nada escribe en el archivo dañado. Solo la
// restauración lo reemplaza, y entonces llama a olvidar_base_danada. Devuelve la falla guardada si
// es la de la ruta vigente de DB_NAME.
std::optional<error_base_datos> base_danada();
void olvidar_base_danada();

// init_db sobre DB_NAME al arrancar, sin lanzar si el archivo no se puede leer: devuelve entonces
// esa falla (y base_danada ya la da), para que el programa arranque y ofrezca restaurar un backup.
// Cualquier otra falla lanza error_base_datos.
std::optional<error_base_datos> preparar_base();

// Guarda de todo el proceso sobre el archivo: cada conexión a DB_NAME la toma compartida mientras
// vive; quien reemplaza el archivo entero (la restauración) la toma exclusiva. No se toma dos veces
// en un mismo hilo.
std::shared_mutex& guarda_archivo();

class sentencia;

// Lo que dice si un archivo de base cambió: el contador de cambios de su cabecera, su tamaño y su
// identidad en el disco. Otro archivo puesto en su lugar con el mismo contador tiene otra
// identidad, o (copiado encima del mismo) casi siempre otro tamaño.
struct huella_archivo {
  std::uint32_t contador = 0;
  std::int64_t tamano = 0;
  plataforma::identidad_archivo identidad;
  bool operator==(const huella_archivo&) const = default;
};

// Lo que se avisa de una confirmación que cambió un archivo: su ruta y su huella antes y después
// (la de antes, tomada con la escritura ya en curso, puede tener otro tamaño que la del último
// estado confirmado: el motor pudo escribir páginas antes de confirmar). Corre dentro de la
// confirmación, con el bloqueo compartido del archivo todavía tomado: ningún otro escritor (de este
// programa o de otro) confirma hasta que termina, así que los avisos llegan en el orden de las
// confirmaciones. Debe ser breve y no lanzar, ni tocar la base.
using aviso_confirmacion = std::function<void(
    const std::filesystem::path& ruta, const huella_archivo& antes, const huella_archivo& despues)>;

// Fija a quién se avisa de cada confirmación de este programa que cambia un archivo (una sola vez,
// antes de crear hilos). Las copias de copiar_a no se avisan.
void observar_confirmaciones(aviso_confirmacion observador);

// Una conexión con las reglas del programa. Vive para una operación, en un solo hilo.
// Una sentencia que cambia datos abre una transacción si no hay una abierta; dura hasta
// confirmar(). El destructor descarta lo no confirmado y cierra.
class conexion {
 public:
  // Abre DB_NAME (creándolo si falta), con la guarda compartida. Lanza error_base_datos si no
  // puede abrirlo, o la falla de base_danada si el archivo está dañado.
  conexion();
  // Abre el archivo dado sin tomar la guarda: otro archivo (una restauración a medio preparar), o
  // DB_NAME cuando quien llama ya tiene la guarda exclusiva. Lanza error_base_datos.
  static conexion sin_guarda(const std::filesystem::path& ruta);
  // Abre ruta (DB_NAME, tal como era cuando quien llama empezó a mirar) para leer un estado que se
  // muestra, con la guarda compartida, sin mirar base_danada (una lectura que falla lo dice sola).
  // Con esperar = false no espera a nadie: nullptr si la restauración tiene la guarda, y desde ya
  // como tras sin_esperar_bloqueos. Lanza error_base_datos.
  static std::unique_ptr<conexion> para_mirar(const std::filesystem::path& ruta, bool esperar);
  ~conexion();
  conexion(const conexion&) = delete;
  conexion& operator=(const conexion&) = delete;

  // Prepara una sentencia. Lanza error_base_datos si el texto no compila.
  sentencia preparar(std::string_view sql);
  // Ejecuta una sentencia sin parámetros ni filas de resultado.
  void ejecutar(std::string_view sql);
  // Ejecuta una sentencia de ajuste (PRAGMA) sin abrir transacción: algunas no pueden correr
  // dentro de una.
  void ajustar(std::string_view sql);
  // Abre ya una transacción que toma el bloqueo de escritura (BEGIN IMMEDIATE), para leer y luego
  // escribir sin que otro escritor confirme en medio.
  void comenzar_escritura();
  // Abre ya una transacción de lectura (BEGIN diferido): todo lo leído hasta cerrarla ve un mismo
  // estado, y ningún otro escritor confirma en medio. Sin esperar a otros escritores: si después
  // se escribe y hay otro escritor activo, el cambio falla en el acto con una falla por_bloqueo();
  // quien llama descarta y vuelve a empezar con comenzar_escritura().
  void comenzar_lectura();
  // Desde ahora, una sentencia que encuentra el archivo bloqueado por otro falla en el acto (con
  // una falla por_bloqueo()) en vez de esperar: para quien tiene otra salida que esperar.
  void sin_esperar_bloqueos();
  // Abre una transacción de lectura y lee ya la cabecera del archivo (sin el esquema): el bloqueo
  // compartido del archivo se toma con la primera lectura, no con BEGIN. Hasta cerrarla ningún
  // otro escritor confirma, así que el archivo en disco no cambia (lo que necesita quien lo copia
  // byte a byte).
  void fijar_archivo();
  // Lee los bytes del archivo de la base tal como están en disco, desde `desde`, hasta llenar
  // `destino` o llegar al final; devuelve cuántos leyó. Lee por el mismo descriptor que usa el
  // motor: abrir otro sobre el archivo y cerrarlo soltaría, en POSIX, todos los bloqueos que el
  // proceso tiene en él. Dentro de fijar_archivo lee una foto fija. Lanza error_base_datos.
  std::size_t leer_archivo(std::int64_t desde, std::span<char> destino);
  // Confirma la transacción abierta, si la hay. Si cambió el archivo, avisa primero a quien se dio
  // con avisar_al_confirmar y después al observador de observar_confirmaciones.
  void confirmar();
  // Quien se entera de la próxima confirmación de esta conexión si cambia el archivo; se olvida al
  // confirmar o descartar.
  void avisar_al_confirmar(aviso_confirmacion aviso);
  // El contador de cambios de la cabecera del archivo (el motor lo sube en cada confirmación que lo
  // cambia, la de otro programa incluida), leído del disco. Es el de lo confirmado mientras esta
  // conexión tenga una transacción con algo ya leído; fuera de una puede cambiar en cualquier
  // momento. Un archivo vacío da 0.
  std::uint32_t contador_cambios();
  // La huella del archivo: contador_cambios, el tamaño leído por el descriptor del motor y la
  // identidad de la ruta. Lo mismo que contador_cambios sobre cuándo vale.
  huella_archivo huella();
  // Descarta la transacción abierta, si la hay.
  void descartar();
  // El id de la última fila insertada por esta conexión.
  std::int64_t ultimo_id() const;
  // Cuántas filas cambió la última sentencia que insertó, modificó o borró.
  std::int64_t cambios() const;

  // Adjunta un archivo ajeno (una subida) como el esquema `alias`, solo para leerlo, sin bloqueos
  // ni diario: el archivo no debe cambiar mientras esté adjunto. Desde ese momento esta conexión no
  // corre disparadores ni vistas, no evalúa restricciones CHECK (ni al comprobar la integridad) y
  // ninguna sentencia pasa de 1 MiB, así que nada del SQL guardado en el archivo corre. Un valor
  // puede ser tan grande como los que el programa guarda (el tope del motor, 10^9 bytes). Lanza
  // error_base_datos (por ejemplo, el archivo no es una base de datos).
  void adjuntar_ajeno(const std::filesystem::path& archivo, std::string_view alias);

  // Desde ahora, toda sentencia de esta conexión que sigue corriendo pasado `limite` se corta y
  // lanza error_base_datos de clase interrumpida. El motor mira la hora cada tantos pasos de su
  // máquina: una sola función cara no se corta en medio.
  void acotar_hasta(std::chrono::steady_clock::time_point limite);

  // Pone el contenido entero de esta base en `destino` con la copia en línea del motor: toma los
  // bloqueos de archivo de destino (esperando hasta 5 s) y escribe en una sola transacción con su
  // diario, así que otro proceso nunca ve el archivo a medias y un corte deja el contenido viejo.
  // Ninguna de las dos conexiones debe tener una transacción abierta. Lanza error_base_datos; ante
  // un bloqueo, con el código SQLITE_BUSY, y destino queda como estaba.
  void copiar_a(conexion& destino);

  // La sesión de la base compartida, o nullptr con el archivo local: para las operaciones de cada
  // tabla, que eligen con esto su versión.
  compartida::sesion* sesion_compartida() const { return sesion_.get(); }

 private:
  struct modo_compartido {};
  conexion(modo_compartido, std::shared_lock<std::shared_mutex> guarda);
  friend class sentencia;
  explicit conexion(const std::filesystem::path& ruta);
  conexion(const std::filesystem::path& ruta, std::shared_lock<std::shared_mutex> guarda);
  friend void init_db(const std::filesystem::path& ruta);
  void antes_de_cambiar(sqlite3_stmt* st);
  void confirmar_avisando();

  std::shared_lock<std::shared_mutex> guarda_;
  std::filesystem::path ruta_;
  sqlite3* db_ = nullptr;
  // Con la base compartida, la sesión en vez del archivo (db_ queda nulo).
  std::unique_ptr<compartida::sesion, compartida::cierre_sesion> sesion_;
  aviso_confirmacion aviso_;
  std::chrono::steady_clock::time_point limite_{};
};

// Una sentencia preparada sobre una conexión. Los valores van siempre como parámetros.
class sentencia {
 public:
  sentencia(sentencia&& otra) noexcept;
  ~sentencia();
  sentencia(const sentencia&) = delete;
  sentencia& operator=(const sentencia&) = delete;

  // Parámetros, numerados desde 1.
  sentencia& ligar(int i, std::string_view texto);
  // Como ligar, pero sin copia: el texto debe seguir vivo hasta el próximo paso o reinicio.
  sentencia& ligar_sin_copia(int i, std::string_view texto);
  sentencia& ligar(int i, double valor);
  sentencia& ligar(int i, std::int64_t valor);

  // Avanza una fila. Devuelve true si hay fila; false al terminar. Lanza error_base_datos.
  bool paso();
  // Deja la sentencia lista para volver a ejecutarse con otros parámetros.
  void reiniciar();

  // Columnas, numeradas desde 0. Un NULL da nullopt.
  std::optional<std::string> texto(int col) const;
  // El texto de la columna sin copiarlo (vacío si es NULL); vale hasta el próximo paso.
  std::string_view vista(int col) const;
  // Lo mismo, con NULL como nullopt.
  std::optional<std::string_view> vista_o_nulo(int col) const;
  std::optional<double> real(int col) const;
  std::int64_t entero(int col) const;
  bool es_nulo(int col) const;
  // true si el valor de la columna es texto (ni NULL, ni número, ni blob).
  bool es_texto(int col) const;

 private:
  friend class conexion;
  sentencia(conexion& cx, sqlite3_stmt* st) : cx_(&cx), st_(st) {}
  conexion* cx_;
  sqlite3_stmt* st_;
};

// Crea lo que falte del esquema en DB_NAME (o en la ruta dada), agrega la columna notificado a un
// historial antiguo que no la tiene y asegura la fila de términos. Idempotente. Lanza
// error_base_datos ante cualquier falla, la de agregar la columna incluida.
void init_db();
void init_db(const std::filesystem::path& ruta);

// Lee un valor para mostrarlo sin hacer esperar a nadie ni esperar a nadie: corre leer(cx) con
// una conexión de para_mirar(ruta, false); si el archivo está tomado (la restauración, o un
// escritor de este u otro programa), da lo que devuelve ultimo_visto() (un std::optional) y, si
// todavía no hay nada visto, espera y lee. Relanza cualquier otra falla.
template <class leer_t, class visto_t>
auto leer_o_ultimo_visto(const std::filesystem::path& ruta, leer_t&& leer, visto_t&& ultimo_visto)
    -> decltype(leer(std::declval<conexion&>())) {
  if (auto cx = conexion::para_mirar(ruta, false)) {
    try {
      return leer(*cx);
    } catch (const error_base_datos& e) {
      if (!e.por_bloqueo()) throw;
    }
  }
  if (auto visto = ultimo_visto()) return std::move(*visto);
  return leer(*conexion::para_mirar(ruta, true));
}

}  // namespace brenvia::almacen
