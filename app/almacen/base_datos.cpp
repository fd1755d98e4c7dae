// Conexiones SQLite con las reglas del programa. Toda la política de transacciones vive aquí:
// el motor confirma cada sentencia por su cuenta si no hay transacción abierta, así que antes de
// la primera sentencia que cambia datos se emite BEGIN, y el destructor hace ROLLBACK de lo que no
// se confirmó. El diario por defecto (rollback journal) mantiene el archivo entero ante un corte.
// Cada conexión abre en modo defensivo y sin confiar en el esquema guardado: un archivo no puede
// pedir funciones peligrosas desde sus vistas, disparadores o valores por defecto.
#include "almacen/base_datos.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "almacen/compartida.h"
#include "almacen/configuracion.h"
#include "almacen/esquema.h"
#include "plataforma/sistema.h"

namespace brenvia::almacen {

namespace {

// true si algún contador de AUTOINCREMENT (o el id mayor del historial) ya es el entero mayor: el
// motor da entonces SQLITE_FULL al insertar, aunque el disco tenga lugar.
bool contador_agotado(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "SELECT EXISTS (SELECT 1 FROM main.sqlite_sequence WHERE seq >= 9223372036854775807) OR "
      "(SELECT max(id) FROM main.comprobantes_historicos) >= 9223372036854775807";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  const bool agotado = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
  sqlite3_finalize(st);
  return agotado;
}

// La última falla de lectura de DB_NAME que dijo el motor, con la ruta que tenía entonces.
struct falla_de_lectura {
  std::filesystem::path ruta;
  int codigo;
  std::string mensaje;
};

// Los valores de todo el proceso que guarda el almacén, juntos, cada uno con su guarda (la lista
// de todos los del programa está en programa/arranque.h). Nunca se destruye: un hilo que no se
// espera (el cierre de la ventana termina el proceso en el acto) puede estar usándolo.
struct estado_almacen {
  // DB_NAME. Solo la escribe arrancar_almacen, antes de que haya otros hilos (las pruebas, entre
  // un caso y otro, sin conexiones abiertas); después solo se lee, sin bloqueo: cada conexión la
  // lee al abrir.
  std::filesystem::path ruta;
  // base_danada, bajo su bloqueo.
  std::mutex bloqueo_danada;
  std::optional<falla_de_lectura> danada;
  // El observador de observar_confirmaciones, bajo su bloqueo (se copia para llamarlo fuera).
  std::mutex bloqueo_observador;
  aviso_confirmacion observador;
  // guarda_archivo: se protege a sí misma.
  std::shared_mutex guarda;
};

estado_almacen& estado() {
  static auto* e = new estado_almacen;
  return *e;
}

// true si el archivo principal de la conexión es DB_NAME.
bool es_db_name(sqlite3* db) {
  const char* archivo = sqlite3_db_filename(db, "main");
  if (!archivo || !*archivo || DB_NAME().empty()) return false;
  std::error_code ec;
  return std::filesystem::equivalent(plataforma::ruta_de_utf8(archivo), DB_NAME(), ec);
}

// Un archivo dañado o que no es una base: desde ahora ninguna conexión con guarda lo abre.
void anotar_si_danada(sqlite3* db, int codigo, const std::string& mensaje) {
  if ((codigo & 0xFF) != SQLITE_CORRUPT && (codigo & 0xFF) != SQLITE_NOTADB) return;
  if (!db || !es_db_name(db)) return;
  auto& e = estado();
  std::lock_guard l(e.bloqueo_danada);
  e.danada = falla_de_lectura{e.ruta, codigo & 0xFF, mensaje};
}

[[noreturn]] void lanzar(sqlite3* db, int codigo) {
  const std::string mensaje = db ? sqlite3_errmsg(db) : sqlite3_errstr(codigo);
  const bool agotado = db && (codigo & 0xFF) == SQLITE_FULL && contador_agotado(db);
  anotar_si_danada(db, codigo, mensaje);
  throw error_base_datos(codigo, mensaje, agotado);
}

constexpr int ESPERA_BLOQUEO_MS = 5000;
constexpr int TOPE_AJENO = 1 << 20;  // bytes de una sentencia de un archivo ajeno

// El camino absoluto de la ruta en UTF-8 con "/" entre sus partes y "/" al comienzo: en Windows,
// C:\a\b da /C:/a/b (el motor le saca la "/" delante de la unidad) y \\srv\c da //srv/c.
std::string camino_de_uri(const std::filesystem::path& ruta) {
  std::string camino = plataforma::utf8_de_ruta(std::filesystem::absolute(ruta));
  if (std::filesystem::path::preferred_separator == '\\') {
    std::replace(camino.begin(), camino.end(), '\\', '/');
    if (camino.empty() || camino.front() != '/') camino.insert(camino.begin(), '/');
  }
  return camino;
}

// La ruta como URI "file:" (así ATTACH acepta parámetros): absoluta, con todo byte fuera de las
// letras, cifras y "/._~-" escrito como %XX.
std::string como_uri(const std::filesystem::path& ruta, std::string_view parametros) {
  static constexpr char cifras[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : camino_de_uri(ruta)) {
    bool libre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '_' || c == '~' || c == '-';
    if (libre) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(cifras[c >> 4]);
      uri.push_back(cifras[c & 15]);
    }
  }
  if (!parametros.empty()) uri.append("?").append(parametros);
  return uri;
}

// Abre el archivo con las reglas de toda conexión; si algo falla, cierra y lanza.
sqlite3* abrir_con_reglas(const std::filesystem::path& ruta) {
  // Una vez, antes del primer uso del motor: sin estadísticas de memoria, que toman un bloqueo
  // global en cada reserva.
  static const int iniciado = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize();
  }();
  if (iniciado != SQLITE_OK) throw error_base_datos(iniciado, sqlite3_errstr(iniciado));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      como_uri(ruta, "").c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (rc != SQLITE_OK) {
    std::string msj = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw error_base_datos(rc, msj);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, ESPERA_BLOQUEO_MS);
  return db;
}

const char* frase_de_falla(int codigo) {
  switch (codigo & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "La base está ocupada por otro programa; vuelva a intentar.";
    case SQLITE_NOTADB:
      return "El archivo no es una base de datos.";
    case SQLITE_CORRUPT:
      return "La base de datos está dañada.";
    case SQLITE_FULL:
      return "No queda espacio en el disco para la base de datos.";
    case SQLITE_CANTOPEN:
      return "No se pudo abrir la base de datos.";
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return "No se puede escribir en la base de datos.";
    case SQLITE_IOERR:
      return "Falló la lectura o la escritura de la base de datos.";
    default:
      return "Falló la base de datos.";
  }
}

}  // namespace

bool error_base_datos::por_bloqueo() const {
  return (codigo_ & 0xFF) == SQLITE_BUSY || (codigo_ & 0xFF) == SQLITE_LOCKED;
}

clase_falla error_base_datos::clase() const {
  switch (codigo_) {
    case SQLITE_NOTADB:
      return clase_falla::no_es_base;
    case SQLITE_CORRUPT:
      return clase_falla::danada;
    case SQLITE_TOOBIG:
      return clase_falla::demasiado_grande;
    case SQLITE_CONSTRAINT:
      return clase_falla::clave_repetida;
    case SQLITE_ERROR:
      return clase_falla::error_sql;
    case SQLITE_INTERRUPT:
      return clase_falla::interrumpida;
    default:
      return clase_falla::otra;
  }
}

std::string mensaje_para_usuario(const error_base_datos& e) {
  if (!e.frase().empty()) return e.frase();
  const char* frase = e.contador_agotado()
                          ? "El historial llegó al último número de id que admite la base: no "
                            "se pueden guardar más comprobantes (el disco no está lleno)."
                          : frase_de_falla(e.codigo());
  return std::string(frase) + " (" + e.what() + ")";
}

std::optional<std::string> base_compartida() {
  if (!compartida::activa()) return std::nullopt;
  return compartida::describir();
}

std::string linea_base_compartida() {
  auto donde = base_compartida();
  return donde ? "Base compartida: " + *donde : std::string();
}

void usar_base_compartida(std::optional<std::string> cadena) {
  compartida::fijar_cadena(std::move(cadena));
}

void arrancar_almacen(const std::filesystem::path& ruta) { estado().ruta = ruta; }
const std::filesystem::path& DB_NAME() { return estado().ruta; }

namespace {

aviso_confirmacion observador_confirmaciones() {
  auto& e = estado();
  std::lock_guard l(e.bloqueo_observador);
  return e.observador;
}

}  // namespace

void observar_confirmaciones(aviso_confirmacion observador) {
  auto& e = estado();
  std::lock_guard l(e.bloqueo_observador);
  e.observador = std::move(observador);
}

std::shared_mutex& guarda_archivo() { return estado().guarda; }

conexion::conexion() : guarda_(guarda_archivo()), ruta_(DB_NAME()) {
  if (compartida::activa()) {
    sesion_ = compartida::abrir();
    return;
  }
  if (auto falla = base_danada()) throw *falla;
  db_ = abrir_con_reglas(ruta_);
}

conexion::conexion(modo_compartido, std::shared_lock<std::shared_mutex> guarda)
    : guarda_(std::move(guarda)), ruta_(DB_NAME()), sesion_(compartida::abrir()) {}

std::optional<error_base_datos> base_danada() {
  auto& e = estado();
  std::lock_guard l(e.bloqueo_danada);
  if (!e.danada || e.danada->ruta != e.ruta) return std::nullopt;
  return error_base_datos(e.danada->codigo, e.danada->mensaje);
}

void olvidar_base_danada() {
  auto& e = estado();
  std::lock_guard l(e.bloqueo_danada);
  e.danada.reset();
}

std::optional<error_base_datos> preparar_base() {
  // Con la base compartida no hay archivo que restaurar: una falla (no conecta, o el esquema es
  // ajeno) no deja arrancar.
  if (compartida::activa()) {
    compartida::preparar();
    return std::nullopt;
  }
  try {
    init_db();
  } catch (const error_base_datos& e) {
    if (auto falla = base_danada()) return falla;
    throw;
  }
  return std::nullopt;
}

conexion::conexion(const std::filesystem::path& ruta) : ruta_(ruta), db_(abrir_con_reglas(ruta_)) {}

conexion::~conexion() {
  if (!db_) return;
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

sentencia conexion::preparar(std::string_view sql) {
  if (sesion_) compartida::no_disponible("Una sentencia del archivo local");
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  return sentencia(*this, st);
}

void conexion::ejecutar(std::string_view sql) {
  auto st = preparar(sql);
  while (st.paso()) {
  }
}

void conexion::ajustar(std::string_view sql) {
  if (sesion_) compartida::no_disponible("Un ajuste del archivo local");
  int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
}

void conexion::comenzar_escritura() {
  if (sesion_) return compartida::comenzar(*sesion_);
  if (!sqlite3_get_autocommit(db_)) return;
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
}

void conexion::comenzar_lectura() {
  if (sesion_) return compartida::comenzar(*sesion_);
  if (!sqlite3_get_autocommit(db_)) return;
  int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
}

void conexion::sin_esperar_bloqueos() {
  // En la base compartida quien lee nunca espera a quien escribe.
  if (!sesion_) sqlite3_busy_timeout(db_, 0);
}

void conexion::fijar_archivo() {
  // En la base compartida no hay archivo que fijar, y una transacción de lectura no fija nada: cada
  // sentencia ve lo confirmado hasta ella, con transacción o sin ella. Abrirla solo costaría dos
  // viajes al servidor (BEGIN y su fin) en cada consulta de estado.
  if (sesion_) return;
  comenzar_lectura();
  // Lee la cabecera del archivo (y toma así el bloqueo compartido) sin leer ni analizar el
  // esquema: quien solo mira el contador de cambios no paga por él.
  ejecutar("PRAGMA schema_version");
}

std::size_t conexion::leer_archivo(std::int64_t desde, std::span<char> destino) {
  if (sesion_) compartida::no_disponible("El respaldo");
  sqlite3_file* archivo = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &archivo);
  if (rc != SQLITE_OK || !archivo || !archivo->pMethods)
    lanzar(db_, rc == SQLITE_OK ? SQLITE_IOERR : rc);
  sqlite3_int64 tamano = 0;
  rc = archivo->pMethods->xFileSize(archivo, &tamano);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  if (desde >= tamano) return 0;
  const auto n = static_cast<std::size_t>(
      std::min<sqlite3_int64>(static_cast<sqlite3_int64>(destino.size()), tamano - desde));
  rc = archivo->pMethods->xRead(archivo, destino.data(), static_cast<int>(n), desde);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  return n;
}

conexion conexion::sin_guarda(const std::filesystem::path& ruta) { return conexion(ruta); }

conexion::conexion(const std::filesystem::path& ruta, std::shared_lock<std::shared_mutex> guarda)
    : guarda_(std::move(guarda)), ruta_(ruta), db_(abrir_con_reglas(ruta_)) {}

std::unique_ptr<conexion> conexion::para_mirar(const std::filesystem::path& ruta, bool esperar) {
  std::shared_lock guarda(guarda_archivo(), std::defer_lock);
  if (esperar)
    guarda.lock();
  else if (!guarda.try_lock())
    return nullptr;
  if (compartida::activa())
    return std::unique_ptr<conexion>(new conexion(modo_compartido{}, std::move(guarda)));
  std::unique_ptr<conexion> cx(new conexion(ruta, std::move(guarda)));
  if (!esperar) cx->sin_esperar_bloqueos();
  return cx;
}

void conexion::descartar() {
  aviso_ = nullptr;
  if (sesion_) return compartida::descartar(*sesion_);
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void conexion::confirmar() {
  if (sesion_) {
    auto aviso = std::move(aviso_);
    aviso_ = nullptr;
    compartida::confirmar(*sesion_,
                          [&](const huella_archivo& antes, const huella_archivo& despues) {
                            if (aviso) aviso(ruta_, antes, despues);
                            if (auto observador = observador_confirmaciones())
                              observador(ruta_, antes, despues);
                          });
    return;
  }
  if (sqlite3_get_autocommit(db_)) {
    aviso_ = nullptr;
    return;
  }
  if (sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE) return confirmar_avisando();
  aviso_ = nullptr;
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
}

// Una lectura que sigue abierta a través del COMMIT deja tomado el bloqueo compartido del archivo
// (el motor baja la transacción a lectura en vez de soltarla): hasta terminarla ningún otro
// escritor confirma, así que el contador leído después es exactamente el de esta confirmación.
void conexion::confirmar_avisando() {
  const huella_archivo antes = huella();
  sqlite3_stmt* crudo = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &crudo, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> retener(crudo, sqlite3_finalize);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  if (sqlite3_step(crudo) != SQLITE_ROW) lanzar(db_, sqlite3_errcode(db_));
  rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  const huella_archivo despues = huella();
  auto aviso = std::move(aviso_);
  aviso_ = nullptr;
  if (despues.contador == antes.contador) return;
  if (aviso) aviso(ruta_, antes, despues);
  if (auto observador = observador_confirmaciones()) observador(ruta_, antes, despues);
}

void conexion::avisar_al_confirmar(aviso_confirmacion aviso) { aviso_ = std::move(aviso); }

std::uint32_t conexion::contador_cambios() {
  if (sesion_) return compartida::huella(*sesion_).contador;
  sqlite3_file* archivo = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &archivo);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  if (!archivo || !archivo->pMethods) throw error_base_datos(SQLITE_CANTOPEN, "archivo cerrado");
  unsigned char b[4] = {};
  rc = archivo->pMethods->xRead(archivo, b, sizeof b, 24);
  if (rc == SQLITE_IOERR_SHORT_READ)
    return 0;  // archivo todavía vacío (el motor rellena con ceros)
  if (rc != SQLITE_OK) throw error_base_datos(rc, sqlite3_errstr(rc));
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

huella_archivo conexion::huella() {
  if (sesion_) return compartida::huella(*sesion_);
  huella_archivo h;
  h.contador = contador_cambios();
  sqlite3_file* archivo = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &archivo);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  if (!archivo || !archivo->pMethods) throw error_base_datos(SQLITE_CANTOPEN, "archivo cerrado");
  sqlite3_int64 tamano = 0;
  rc = archivo->pMethods->xFileSize(archivo, &tamano);
  if (rc != SQLITE_OK) throw error_base_datos(rc, sqlite3_errstr(rc));
  h.tamano = tamano;
  std::error_code ec;
  h.identidad = plataforma::identidad_de(ruta_, ec);  // sin identidad, ceros: cuentan el resto
  return h;
}

std::int64_t conexion::ultimo_id() const {
  if (sesion_) compartida::no_disponible("El último id del archivo local");
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t conexion::cambios() const {
  if (sesion_) compartida::no_disponible("La cuenta de cambios del archivo local");
  return sqlite3_changes64(db_);
}

void conexion::adjuntar_ajeno(const std::filesystem::path& archivo, std::string_view alias) {
  if (sesion_) compartida::no_disponible("Leer un archivo subido");
  int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
  // Un valor no se acota más que en toda conexión del programa: lo que una auditoría guardó (un
  // nombre de varios MiB) vuelve a entrar. Las restricciones CHECK del archivo no corren: su
  // expresión podría ser cara, y las tablas que arma init_db no tienen ninguna.
  sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, TOPE_AJENO);
  ajustar("PRAGMA ignore_check_constraints = 1");
  // ATTACH no cambia datos: no abre transacción (y no podría correr dentro de una).
  auto st = preparar("ATTACH ? AS ?");
  st.ligar(1, como_uri(archivo, "mode=ro&immutable=1")).ligar(2, alias);
  st.paso();
}

void conexion::acotar_hasta(std::chrono::steady_clock::time_point limite) {
  if (sesion_) compartida::no_disponible("El tope de tiempo del archivo local");
  limite_ = limite;
  // Cada tantos pasos de la máquina del motor: mirar la hora cuesta poco a ese ritmo.
  constexpr int PASOS = 1'000;
  sqlite3_progress_handler(
      db_, PASOS,
      [](void* yo) -> int {
        return std::chrono::steady_clock::now() > static_cast<conexion*>(yo)->limite_ ? 1 : 0;
      },
      this);
}

void conexion::copiar_a(conexion& destino) {
  if (sesion_ || destino.sesion_) compartida::no_disponible("La copia entera del archivo");
  sqlite3_backup* copia = sqlite3_backup_init(destino.db_, "main", db_, "main");
  if (!copia) lanzar(destino.db_, sqlite3_errcode(destino.db_));
  // Todas las páginas en un solo paso: una sola transacción de escritura en destino.
  sqlite3_backup_step(copia, -1);
  int rc = sqlite3_backup_finish(copia);
  if (rc != SQLITE_OK) lanzar(destino.db_, rc);
}

void conexion::antes_de_cambiar(sqlite3_stmt* st) {
  if (sqlite3_stmt_readonly(st) || !sqlite3_get_autocommit(db_)) return;
  int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) lanzar(db_, rc);
}

sentencia::sentencia(sentencia&& otra) noexcept : cx_(otra.cx_), st_(otra.st_) {
  otra.st_ = nullptr;
}

sentencia::~sentencia() { sqlite3_finalize(st_); }

sentencia& sentencia::ligar(int i, std::string_view texto) {
  int rc = sqlite3_bind_text64(st_, i, texto.data(), texto.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) lanzar(cx_->db_, rc);
  return *this;
}

sentencia& sentencia::ligar_sin_copia(int i, std::string_view texto) {
  int rc = sqlite3_bind_text64(st_, i, texto.data(), texto.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) lanzar(cx_->db_, rc);
  return *this;
}

sentencia& sentencia::ligar(int i, double valor) {
  int rc = sqlite3_bind_double(st_, i, valor);
  if (rc != SQLITE_OK) lanzar(cx_->db_, rc);
  return *this;
}

sentencia& sentencia::ligar(int i, std::int64_t valor) {
  int rc = sqlite3_bind_int64(st_, i, valor);
  if (rc != SQLITE_OK) lanzar(cx_->db_, rc);
  return *this;
}

bool sentencia::paso() {
  cx_->antes_de_cambiar(st_);
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3_reset(st_);
  lanzar(cx_->db_, rc);
}

void sentencia::reiniciar() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

std::optional<std::string> sentencia::texto(int col) const {
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

std::string_view sentencia::vista(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

std::optional<std::string_view> sentencia::vista_o_nulo(int col) const {
  if (es_nulo(col)) return std::nullopt;
  return vista(col);
}

std::optional<double> sentencia::real(int col) const {
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(st_, col);
}

std::int64_t sentencia::entero(int col) const { return sqlite3_column_int64(st_, col); }

bool sentencia::es_nulo(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

bool sentencia::es_texto(int col) const { return sqlite3_column_type(st_, col) == SQLITE_TEXT; }

namespace {

// true si la tabla tiene la columna (sin distinguir mayúsculas, como el motor).
bool tiene_columna(conexion& cx, const char* tabla, const char* columna) {
  auto st = cx.preparar("SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE");
  st.ligar(1, std::string_view(tabla)).ligar(2, std::string_view(columna));
  return st.paso();
}

}  // namespace

void init_db() { init_db(DB_NAME()); }

void init_db(const std::filesystem::path& ruta) {
  if (compartida::activa() && ruta == DB_NAME()) return compartida::preparar();
  // El motor crea la base con permisos 0644 (menos la máscara) y cada diario con los de la base:
  // creada antes por el programa, nace y sigue solo para el dueño. Si no se puede, el motor dirá
  // por qué al abrirla.
  std::error_code ec;
  if (!std::filesystem::exists(ruta, ec) && !ec)
    plataforma::archivo_salida(ruta, ec, plataforma::apertura::solo_nuevo);
  std::unique_ptr<conexion> cx(ruta == DB_NAME() ? new conexion() : new conexion(ruta));
  for (const auto& tabla : tablas_programa()) {
    cx->ejecutar(sql_crear(tabla));
    // Migración de una base antigua: una columna que puede faltar se agrega solo si falta, y una
    // falla al agregarla es una falla como cualquier otra.
    for (const auto& c : tabla.columnas)
      if (c.puede_faltar && !tiene_columna(*cx, tabla.nombre, c.nombre))
        cx->ejecutar(std::string("ALTER TABLE ") + tabla.nombre + " ADD COLUMN " + c.nombre + " " +
                     c.declaracion);
  }
  asegurar_fila_terminos(*cx);
  cx->confirmar();
}

}  // namespace brenvia::almacen
