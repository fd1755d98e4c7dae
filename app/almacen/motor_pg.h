// La base compartida de varios puestos: una envoltura delgada sobre libpq (el cliente de
// PostgreSQL) con las reglas del programa. Abre la base que dice BRENVIA_BASE (una cadena de
// conexión de libpq o una URI), la describe como "{host}/{base}" sin mostrar nunca la contraseña,
// corre sentencias siempre con parámetros, abre transacciones que se descartan si no se confirman,
// espera a lo sumo 5 s un bloqueo de otro puesto, serializa a los puestos por cliente con un
// bloqueo de aviso, manda y recibe avisos de cambio (LISTEN/NOTIFY), vuelve a conectar en la
// operación que sigue a una conexión perdida y prepara el esquema en una base vacía. Es la única
// unidad que conoce libpq; no sabe nada de HTTP ni de páginas.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Los tipos de libpq, solo nombrados: únicamente motor_pg.cpp incluye su cabecera.
struct pg_conn;
struct pg_result;

namespace brenvia::almacen::pg {

// La variable de entorno con la cadena de conexión de la base compartida.
inline constexpr const char* VARIABLE_BASE = "BRENVIA_BASE";

// Lo que espera una sentencia el bloqueo de otro puesto antes de rendirse: lo mismo que el
// archivo local.
inline constexpr std::chrono::seconds ESPERA_BLOQUEO{5};

enum class clase_falla {
  conexion,         // no se pudo conectar, o la conexión se perdió en medio de la operación
  ocupada,          // un bloqueo de otro puesto no se soltó a tiempo (o un interbloqueo)
  esquema_ajeno,    // la base tiene tablas con nuestros nombres y otras columnas
  cadena_invalida,  // BRENVIA_BASE no es una cadena de conexión que libpq entienda
  clave_repetida,   // una clave única no se cumple
  otra,
};

// Una falla de la base compartida. what() es la frase en castellano para el usuario, sin la
// contraseña; motivo() es lo que dijo el servidor o libpq (también sin ella).
class error_pg : public std::runtime_error {
 public:
  error_pg(clase_falla clase, const std::string& mensaje, std::string motivo = {},
           std::string estado_sql = {})
      : std::runtime_error(mensaje),
        clase_(clase),
        motivo_(std::move(motivo)),
        estado_sql_(std::move(estado_sql)) {}
  clase_falla clase() const { return clase_; }
  const std::string& motivo() const { return motivo_; }
  // El código SQLSTATE del servidor ("55P03"…), vacío si la falla no vino de él.
  const std::string& estado_sql() const { return estado_sql_; }

 private:
  clase_falla clase_;
  std::string motivo_;
  std::string estado_sql_;
};

// La frase de una espera por el bloqueo de otro puesto que pasó del tope.
inline constexpr const char* MENSAJE_OCUPADA =
    "La base está ocupada por otro puesto; vuelva a intentar.";

// La cadena de conexión de BRENVIA_BASE; nada si la variable no existe o está en blanco (entonces
// el programa usa el archivo local).
std::optional<std::string> cadena_del_entorno();

// La cadena de conexión (de palabras clave o URI) con el valor de cada contraseña (password,
// sslpassword, y la de la parte de usuario de una URI) cambiado por "****", para mostrarla.
std::string enmascarar(std::string_view cadena);

// El texto (un mensaje de libpq o del servidor) sin ninguna forma de las contraseñas de `cadena`:
// libpq repite en algunos mensajes partes de la cadena que no entendió.
std::string sin_clave(std::string_view texto, std::string_view cadena);

// "{host}/{base}" de la cadena, sin conectar: el host (o hostaddr) y la base que usaría libpq, con
// sus valores por omisión y los del entorno (PGHOST, PGDATABASE…). Una cadena que no se entiende
// da "?".
std::string describir(std::string_view cadena);

// El valor de un parámetro: texto, número, entero o NULL. Viaja como texto y el servidor lo
// convierte al tipo que pide la sentencia.
class valor {
 public:
  valor(std::nullopt_t) {}
  valor(std::string_view texto) : texto_(std::string(texto)) {}
  valor(const char* texto) : texto_(std::string(texto)) {}
  valor(const std::string& texto) : texto_(texto) {}
  valor(const std::optional<std::string>& texto) : texto_(texto) {}
  valor(double numero);
  valor(std::int64_t entero) : texto_(std::to_string(entero)) {}
  valor(int entero) : texto_(std::to_string(entero)) {}
  const std::optional<std::string>& texto() const { return texto_; }

 private:
  std::optional<std::string> texto_;
};

// Las filas de una sentencia, en texto. Filas y columnas numeradas desde 0.
class resultado {
 public:
  explicit resultado(pg_result* r) : r_(r) {}
  resultado(resultado&& otro) noexcept : r_(otro.r_) { otro.r_ = nullptr; }
  resultado& operator=(resultado&&) = delete;
  resultado(const resultado&) = delete;
  ~resultado();

  int filas() const;
  int columnas() const;
  bool es_nulo(int fila, int col) const;
  // El texto del valor; vacío si es NULL. Vale mientras viva el resultado.
  std::string_view vista(int fila, int col) const;
  std::optional<std::string> texto(int fila, int col) const;
  std::optional<double> real(int fila, int col) const;
  // 0 si es NULL.
  std::int64_t entero(int fila, int col) const;
  // La etiqueta de la sentencia que dio el servidor ("INSERT 0 1", "COMMIT", "ROLLBACK"…).
  std::string_view etiqueta() const;
  // Cuántas filas insertó, cambió o borró la sentencia.
  std::int64_t cambios() const;

 private:
  pg_result* r_;
};

// Un aviso de cambio recibido (NOTIFY).
struct aviso {
  std::string canal;
  std::string carga;
  bool propio = false;  // lo mandó esta misma conexión
};

class transaccion;

// Una conexión con la base compartida, usada por un solo hilo.
class conexion {
 public:
  // Conecta con la cadena. Lanza error_pg: "No se pudo conectar con la base compartida
  // {host}/{base}: {motivo}" si el servidor no responde o rechaza el acceso, o la de una cadena
  // inválida.
  explicit conexion(std::string cadena);
  ~conexion();
  conexion(const conexion&) = delete;
  conexion& operator=(const conexion&) = delete;

  // "{host}/{base}" de la conexión (el host en uso, si la cadena daba varios).
  std::string describir() const;

  // Corre una sentencia (una sola) con sus parámetros ($1, $2…). Lanza error_pg.
  resultado ejecutar(std::string_view sql, std::initializer_list<valor> parametros = {});
  resultado ejecutar(std::string_view sql, std::span<const valor> parametros);
  // Lo mismo con una sentencia preparada en el servidor con ese nombre la primera vez que se usa
  // (y otra vez tras reconectar): para las que se repiten muchas veces.
  resultado ejecutar_preparada(const std::string& nombre, std::string_view sql,
                               std::span<const valor> parametros);
  resultado ejecutar_preparada(const std::string& nombre, std::string_view sql,
                               std::initializer_list<valor> parametros);

  // Corre una sentencia COPY … FROM STDIN con los datos dados, ya en el formato de texto de COPY
  // (la manera más rápida de insertar muchas filas). Lanza error_pg; un texto con un nulo también.
  void copiar(std::string_view sql, std::string_view datos);
  // Lo mismo de a partes: empezar_copia manda la sentencia, enviar_copia los datos que vayan
  // saliendo (el servidor los va guardando mientras quien llama prepara los siguientes) y
  // terminar_copia espera que el servidor los acepte. Mientras tanto la conexión no corre otra
  // sentencia; descartar la transacción cancela la copia abierta.
  void empezar_copia(std::string_view sql);
  void enviar_copia(std::string_view datos);
  void terminar_copia();
  bool copiando() const { return copiando_; }

  // Dentro de una transacción, espera (hasta ESPERA_BLOQUEO) a ser el único puesto que trabaja con
  // ese cliente hasta confirmar o descartar; el nombre llega ya normalizado. Otro cliente no
  // espera.
  void bloquear_cliente(std::string_view cliente_normalizado);
  // Una auditoría, desde que lee el historial hasta que marca lo informado (dos transacciones),
  // tiene el historial tomado en común con las demás: espera (hasta ESPERA_BLOQUEO) a una
  // restauración en curso, y la restauración la espera a ella. Dura hasta soltar_historial o hasta
  // cerrar la conexión.
  void tomar_historial();
  void soltar_historial();
  // Para reemplazar el historial entero, dentro de una transacción: espera a que termine toda
  // auditoría en curso en cualquier puesto (que leyó el historial de antes y guardaría o marcaría
  // por id sobre el nuevo) y no deja empezar otra hasta confirmar o descartar.
  void bloquear_historial();
  // Lo mismo para la carga del padrón: dos cargas a la vez van una después de la otra.
  void bloquear_padron();

  // Recibe desde ahora los avisos del canal (también tras reconectar).
  void escuchar(std::string_view canal);
  // Manda un aviso al canal: dentro de una transacción llega a los demás al confirmar, y no llega
  // si se descarta.
  void avisar(std::string_view canal, std::string_view carga = {});
  // Los avisos que ya llegaron, sin esperar. Lanza error_pg si la conexión se perdió (los avisos de
  // mientras tanto se perdieron: quien escucha debe volver a leer lo que le importa).
  std::vector<aviso> avisos();
  // El próximo aviso, esperando hasta `espera`; nada si no llegó.
  std::optional<aviso> esperar_aviso(std::chrono::milliseconds espera);
  // Cuántas veces volvió a conectar: si cambió, pudieron perderse avisos.
  std::uint64_t reconexiones() const { return reconexiones_; }

  // Crea las tablas del programa en una base vacía (y la columna que falte de una versión vieja,
  // y la fila de términos), en una transacción y con un bloqueo para que dos puestos que arrancan
  // a la vez no choquen. Lanza error_pg de clase esquema_ajeno si la base tiene una tabla con uno
  // de nuestros nombres y otras columnas, o con otros tipos.
  void preparar_esquema();

 private:
  friend class transaccion;
  static void al_recibir_aviso(void* yo, const pg_result* r);
  bool sigue_abierta();
  void conectar_de_nuevo();
  void al_conectar();
  void asegurar();
  resultado revisar(pg_result* r);
  void bloquear(int espacio, std::int32_t clave);
  [[noreturn]] void perdida(const std::string& motivo);
  void cancelar_copia();

  std::string cadena_;
  pg_conn* cx_ = nullptr;
  bool en_transaccion_ = false;
  bool copiando_ = false;
  bool cerrada_ = false;  // el servidor avisó que cierra la conexión
  std::uint64_t reconexiones_ = 0;
  std::set<std::string> canales_;
  std::set<std::string> preparadas_;
  std::deque<aviso> pendientes_;
};

// Una transacción sobre la conexión. Confirmar es explícito; el destructor descarta lo no
// confirmado. Si la conexión se perdió en medio, el servidor ya la descartó entera.
class transaccion {
 public:
  explicit transaccion(conexion& cx);
  ~transaccion();
  transaccion(const transaccion&) = delete;
  transaccion& operator=(const transaccion&) = delete;
  // Lanza error_pg si el servidor no la confirmó (entonces no quedó nada de ella).
  void confirmar();
  void descartar();

 private:
  conexion& cx_;
  std::uint64_t reconexiones_;
  bool abierta_ = true;
};

}  // namespace brenvia::almacen::pg
