/*
 * Prepares what the tests run against: temporary folders, an empty database, the real web service
 * on a thread of this process, and handmade inputs such as ZIP files, forms and certificates.
 * base_nueva deletes the old database only after the background pass over it ends, then starts the
 * store on the new path and creates its tables. servicio_en_marcha owns the server and its thread,
 * and hands out HTTP clients that differ in how they present the access key. For traffic an HTTP
 * client would not produce, conexion_cruda and crudo write bytes straight to a socket on the same
 * port.
 */
#include "comun/ayuda.h"

#include <zlib.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "almacen/base_datos.h"
#include "auditoria/novedades.h"
#include "comun/motor_de_prueba.h"
#include "comun/programas.h"
#include "programa/rutas.h"
#include "programa/tareas_de_fondo.h"
#include "web/servicio_web.h"

namespace prueba {

namespace fs = std::filesystem;

carpeta_temporal::carpeta_temporal() {
  // The generator is shared by every folder created in the process, and drawing a number changes
  // its state, hence the lock around it.
  static std::mt19937_64 azar{std::random_device{}()};
  static std::mutex cerrojo;
  const auto base = fs::temp_directory_path();
  for (int intento = 0; intento < 100; ++intento) {
    std::ostringstream nombre;
    {
      std::lock_guard l(cerrojo);
      nombre << "brenvia-prueba-" << std::hex << azar();
    }
    // create_directory da false si ya existía: otro nombre.
    if (fs::create_directory(base / nombre.str())) {
      // The path is stored only once the folder has been created by this object, so the destructor
      // never deletes one that already existed.
      ruta = base / nombre.str();
      return;
    }
  }
  throw std::runtime_error("no se pudo crear una carpeta temporal en " + base.string());
}

carpeta_temporal::~carpeta_temporal() {
  // With an error code, a file still in use leaves the folder behind instead of throwing from a
  // destructor, which would end the program.
  std::error_code ec;
  fs::remove_all(ruta, ec);
}

// u8string gives UTF-8 on every platform, whereas string() on Windows uses the system code page.
// The bytes are copied because char8_t strings do not convert to std::string.
std::string utf8(const fs::path& ruta) {
  const auto u8 = ruta.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string leer(const fs::path& ruta) {
  // Binary mode keeps the bytes as they are, since text mode on Windows would alter line endings.
  // A file that cannot be opened reads as an empty string.
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void escribir(const fs::path& ruta, const std::string& datos) {
  std::ofstream f(ruta, std::ios::binary);
  f << datos;
}

std::string sqlite(const fs::path& db, const std::string& sql) {
  // When the shared database handles the statement, its output is returned and the command-line
  // tool is not run.
  if (auto salida = sql_en_la_compartida(db, sql)) return *salida;
  // Espera los bloqueos como el servicio: sin espera, una sentencia falla en el acto si una pasada
  // de fondo del servicio está leyendo justo entonces, y la prueba seguiría con filas viejas.
  auto r = correr_sqlite(db, ".timeout 10000\n" + sql);
  if (r.codigo != 0)
    throw std::runtime_error("la CLI sqlite3 falló (" + std::to_string(r.codigo) + ") con «" +
                             sql.substr(0, 300) + "»: " + r.salida);
  return r.salida;
}

// The inverse of utf8: going through char8_t makes the path take the bytes as UTF-8 and not as the
// system code page.
fs::path ruta_utf8(const std::string& texto) {
  return fs::path(std::u8string(texto.begin(), texto.end()));
}

// Windows does not allow a question mark in file names, so "a?b" becomes "ab" there and stays
// whole elsewhere. Callers must use the returned name, not the one they passed.
std::string nombre_con_signos(const std::string& con_pregunta) {
#ifdef _WIN32
  std::string sin = con_pregunta;
  std::erase(sin, '?');
  return sin;
#else
  return con_pregunta;
#endif
}

fs::path base_nueva(const carpeta_temporal& c, const std::string& nombre) {
  auto ruta = c.ruta / ruta_utf8(nombre);
  // Una pasada de fondo de las novedades que pidió lo anterior puede estar leyendo la base que se
  // va a borrar: se espera a que termine (el programa nunca borra su base debajo de una conexión;
  // en Linux el borrado no espera a nadie, y la pasada abriría la base nueva a medio crear).
  for (int i = 0; i < 3000 && brenvia::auditoria::leer_novedades().revisando; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Windows no borra un archivo abierto, y una pasada de fondo del servicio (las novedades del
  // padrón) puede tener abierta la base anterior un momento más: se reintenta.
  std::error_code ec;
  // The comma expression tries the removal and then tests only the error code. A file that does
  // not exist is not an error, so a first use leaves the loop at once; a locked file is retried
  // 500 times, about ten seconds.
  for (int i = 0; i < 500 && (fs::remove(ruta, ec), ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ec) throw fs::filesystem_error("no se pudo borrar la base anterior", ruta, ec);
  // init_db takes no path, so the store must be started on the new one first.
  brenvia::almacen::arrancar_almacen(ruta);
  base_compartida_nueva();
  brenvia::almacen::init_db();
  return ruta;
}

struct servicio_en_marcha::impl {
  std::string clave = brenvia::aplicacion::generar_clave_acceso();
  std::unique_ptr<brenvia::aplicacion::servidor_local> servidor;
  // A std::thread destroyed while still joinable ends the program, so the destructor of
  // servicio_en_marcha joins it before this struct is released.
  std::thread hilo;
};

servicio_en_marcha::servicio_en_marcha(brenvia::aplicacion::acceso modo)
    : impl_(std::make_unique<impl>()) {
  brenvia::aplicacion::completar_tabla_rutas();
  brenvia::aplicacion::arrancar_tareas_de_fondo();
  // Port 0 lets the system pick a free one, so several runs can coexist; puerto() asks the server
  // for the number.
  impl_->servidor = std::make_unique<brenvia::aplicacion::servidor_local>(0, impl_->clave, modo);
  // The thread holds a plain pointer to the server, which therefore has to outlive it.
  impl_->hilo = std::thread([s = impl_->servidor.get()] { s->escuchar(); });
  // Espera a que atienda.
  for (int i = 0; i < 200; ++i) {
    httplib::Client c("127.0.0.1", puerto());
    // Any HTTP reply counts, including a refusal or a 404: the result is false only when no
    // response arrived.
    if (c.Get("/no-existe")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

servicio_en_marcha::~servicio_en_marcha() {
  // Stopping comes first, because join waits until escuchar returns.
  impl_->servidor->detener();
  impl_->hilo.join();
}

int servicio_en_marcha::puerto() const { return impl_->servidor->puerto(); }

std::string servicio_en_marcha::clave() const { return impl_->clave; }

std::string servicio_en_marcha::cookie() const {
  return std::string(brenvia::aplicacion::COOKIE_CLAVE) + "=" + impl_->clave;
}

httplib::Client servicio_en_marcha::cliente() const {
  httplib::Client c = cliente_sin_clave();
  c.set_default_headers({{"Cookie", cookie()}});
  return c;
}

httplib::Client servicio_en_marcha::cliente_sin_clave() const {
  httplib::Client c("127.0.0.1", puerto());
  c.set_read_timeout(60, 0);
  return c;
}

httplib::Client servicio_en_marcha::cliente_autenticado() const {
  // It starts from the client without a cookie, so the key travels only in the Basic credentials.
  httplib::Client c = cliente_sin_clave();
  c.set_basic_auth(brenvia::aplicacion::USUARIO_ACCESO, impl_->clave);
  return c;
}

namespace {

#ifdef _WIN32
constexpr int SIN_SENAL = 0;  // Windows no manda SIGPIPE
using largo_socket = int;
void fijar_espera(::socket_t s, int segundos) {
  // Windows expects this option as a DWORD in milliseconds; the other branch passes a timeval in
  // seconds.
  DWORD ms = static_cast<DWORD>(segundos) * 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
void cerrar(::socket_t s) { closesocket(s); }
constexpr int FIN_ESCRITURA = SD_SEND;
#else
// Writing to a connection the peer has closed then returns an error, where the default signal
// would end the whole test process.
constexpr int SIN_SENAL = MSG_NOSIGNAL;
using largo_socket = std::size_t;
void fijar_espera(::socket_t s, int segundos) {
  timeval espera{segundos, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
}
void cerrar(::socket_t s) { close(s); }
constexpr int FIN_ESCRITURA = SHUT_WR;
#endif

}  // namespace

::socket_t conectar(int puerto, int espera_s) {
  const ::socket_t s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Without this limit, a read on a connection the server keeps open would block forever. It is
  // set after connect and covers reads only.
  fijar_espera(s, espera_s);
  return s;
}

::socket_t conectar(int puerto) { return conectar(puerto, 3); }

conexion_cruda::conexion_cruda(int puerto, int espera_s) : s_(conectar(puerto, espera_s)) {}

conexion_cruda::~conexion_cruda() {
  if (s_ != INVALID_SOCKET) cerrar(s_);
}

conexion_cruda::conexion_cruda(conexion_cruda&& otra) noexcept : s_(otra.s_) {
  // The moved-from object gives up the socket, so its destructor does not close the one the new
  // object now owns.
  otra.s_ = INVALID_SOCKET;
}

bool conexion_cruda::enviar(std::string_view datos) {
  while (!datos.empty()) {
    // send may accept only part of the data: if it takes 4 of 10 bytes, the next turn sends the
    // other 6.
    const auto n = send(s_, datos.data(), static_cast<largo_socket>(datos.size()), SIN_SENAL);
    if (n <= 0) return false;
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Only the sending side is closed: the server sees the end of the request and its answer can still
// be read.
void conexion_cruda::cerrar_escritura() { shutdown(s_, FIN_ESCRITURA); }

std::string conexion_cruda::recibir_todo() {
  std::string r;
  char b[4096];
  for (;;) {
    const auto n = recv(s_, b, sizeof b, 0);
    // Zero means the server closed; a negative value is an error or the expired wait. Either way,
    // what had arrived is returned.
    if (n <= 0) return r;
    r.append(b, static_cast<std::size_t>(n));
  }
}

// Never waits: select with a zero timeout only asks whether there is something to read. The end of
// the stream appears after the pending data, so that data is read and discarded first and is lost
// to a later recibir_todo. Still open, or broken with an error, gives false.
bool conexion_cruda::cerrada_por_el_servidor() {
  char b[4096];
  for (;;) {
    fd_set listos;
    FD_ZERO(&listos);
    FD_SET(s_, &listos);
    timeval nada{0, 0};
    if (select(static_cast<int>(s_) + 1, &listos, nullptr, nullptr, &nada) <= 0) return false;
    const auto n = recv(s_, b, sizeof b, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

std::string crudo(int puerto, const std::string& pedido, bool cerrar_escritura) {
  conexion_cruda c(puerto);
  c.enviar(pedido);
  if (cerrar_escritura) c.cerrar_escritura();
  return c.recibir_todo();
}

namespace {

// Least significant byte first, as ZIP requires, whatever the machine's order: 0x04034b50 is
// written as 50 4B 03 04, the "PK" mark. Higher bits are dropped.
void u16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void u32(std::string& s, unsigned long v) {
  u16(s, v & 0xFFFF);
  u16(s, (v >> 16) & 0xFFFF);
}

// Compresses the data. The negative window size produces raw deflate without the zlib header and
// checksum, the form stored in a ZIP.
std::string desinflar(const std::string& datos) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single call with Z_FINISH completes the stream;
  // the excess is trimmed afterwards.
  std::string salida(deflateBound(&z, datos.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(salida.data());
  z.avail_out = static_cast<uInt>(salida.size());
  deflate(&z, Z_FINISH);
  salida.resize(z.total_out);
  deflateEnd(&z);
  return salida;
}

}  // namespace

// Writes the local records in orden_local and the directory in the order of entradas, so the two
// can disagree: with {1, 0}, entry 1 sits at offset 0. An empty order means the natural one. An
// index left out gets no local record, and its directory entry shows zero for offset, CRC and
// compressed size.
std::string armar_zip(const std::vector<entrada_zip>& entradas, const std::string& comentario,
                      const std::vector<int>& orden_local) {
  std::vector<int> orden = orden_local;
  if (orden.empty())
    for (int i = 0; i < static_cast<int>(entradas.size()); ++i) orden.push_back(i);
  std::string cuerpo;
  std::vector<unsigned long> desplazamientos(entradas.size());
  std::vector<std::string> comprimidos(entradas.size());
  std::vector<unsigned long> crcs(entradas.size());
  for (int i : orden) {
    const auto& e = entradas[i];
    comprimidos[i] = e.comprimir ? desinflar(e.datos) : e.datos;
    crcs[i] = crc32(0, reinterpret_cast<const Bytef*>(e.datos.data()), e.datos.size());
    // The altered value goes into both the local header and the directory, so they agree with each
    // other but not with the data.
    if (e.crc_roto) crcs[i] ^= 0xFFFF;
    // An explicit method changes only what the headers declare; whether the data is compressed
    // still depends on comprimir.
    unsigned metodo = e.metodo >= 0 ? e.metodo : (e.comprimir ? 8 : 0);
    // Taken before the header is written, because the directory must point at its signature. A
    // header takes 30 bytes plus the name: after a one-letter name and 5 stored bytes, the next
    // record starts at 36.
    desplazamientos[i] = cuerpo.size();
    u32(cuerpo, 0x04034b50);
    u16(cuerpo, 20);
    // Bit 0 declares the entry encrypted; the data itself is written unencrypted.
    u16(cuerpo, e.cifrado ? 1 : 0);
    u16(cuerpo, metodo);
    u16(cuerpo, 0);
    u16(cuerpo, 0);
    u32(cuerpo, crcs[i]);
    u32(cuerpo, comprimidos[i].size());
    u32(cuerpo, e.datos.size());
    u16(cuerpo, e.nombre.size());
    u16(cuerpo, 0);
    cuerpo += e.nombre;
    cuerpo += comprimidos[i];
  }
  std::string directorio;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    const auto& e = entradas[i];
    unsigned metodo = e.metodo >= 0 ? e.metodo : (e.comprimir ? 8 : 0);
    u32(directorio, 0x02014b50);
    u16(directorio, 20);
    u16(directorio, 20);
    u16(directorio, e.cifrado ? 1 : 0);
    u16(directorio, metodo);
    u16(directorio, 0);
    u16(directorio, 0);
    u32(directorio, crcs[i]);
    u32(directorio, comprimidos[i].size());
    u32(directorio, e.datos.size());
    u16(directorio, e.nombre.size());
    u16(directorio, 0);
    u16(directorio, 0);
    u16(directorio, 0);
    u16(directorio, 0);
    u32(directorio, 0);
    u32(directorio, desplazamientos[i]);
    directorio += e.nombre;
  }
  std::string zip = cuerpo + directorio;
  u32(zip, 0x06054b50);
  u16(zip, 0);
  u16(zip, 0);
  u16(zip, entradas.size());
  u16(zip, entradas.size());
  u32(zip, directorio.size());
  // The directory follows the records directly, so their total size is its offset.
  u32(zip, cuerpo.size());
  u16(zip, comentario.size());
  zip += comentario;
  return zip;
}

certificado crear_certificado(const fs::path& carpeta, const std::string& nombre) {
  certificado c{carpeta / (nombre + ".crt"), carpeta / (nombre + ".key")};
  // The address goes in subjectAltName because clients check an IP there, and -nodes leaves the
  // key without a passphrase, so nothing prompts for one.
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      c.clave.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl falló");
  return c;
}

httplib::MultipartFormDataItems formulario(
    std::initializer_list<std::pair<std::string, std::string>> textos,
    std::initializer_list<std::pair<std::string, std::string>> archivos) {
  httplib::MultipartFormDataItems items;
  for (const auto& [n, v] : textos) items.push_back({n, v, "", ""});
  // Files differ from text fields by having a file name, made from the field: "file" is sent as
  // "file.bin".
  for (const auto& [n, v] : archivos)
    items.push_back({n, v, n + ".bin", "application/octet-stream"});
  return items;
}

std::string leer_libro(const fs::path& carpeta, const std::string& bytes,
                       const std::string& guion) {
  escribir(carpeta / "libro.xlsx", bytes);
  escribir(carpeta / "libro.py", guion);
  return correr_sh("/usr/bin/python3 libro.py libro.xlsx", carpeta).salida;
}

std::string por_ciento(std::string_view texto) {
  static constexpr char CIFRAS[] = "0123456789ABCDEF";
  // Every byte is escaped, even letters that do not need it: "A" gives %41 and "ñ" gives %C3%B1.
  // The unsigned type keeps both halves between 0 and 15 as indexes.
  std::string s;
  for (unsigned char c : texto) {
    s += '%';
    s += CIFRAS[c >> 4];
    s += CIFRAS[c & 0xF];
  }
  return s;
}

}  // namespace prueba
