// La plataforma en POSIX (Linux): las rutas ya son UTF-8, los archivos son descriptores, el fin
// llega por señales y el archivo de trabajo del libro vive en memoria.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "plataforma/sistema.h"

namespace brenvia::plataforma {

namespace {

// Reads errno, so it must run right after the failed call, before another call can change it.
std::error_code ultimo_error() { return {errno, std::generic_category()}; }

// Si los bytes son UTF-8 bien formado: secuencias de largo justo, sin sustitutos ni valores
// sobre U+10FFFF.
bool es_utf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 gives 0 and is rejected.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > t.size()) return false;
    // Drops the length marker and keeps the payload: for n = 2 the mask is 0x7F >> 2 = 0x1F, so
    // 0xC3 leaves 3.
    std::uint32_t v = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto s = static_cast<unsigned char>(t[i + k]);
      if ((s >> 6) != 2) return false;
      // Each continuation byte adds six bits: after 0xC3, 0xA9 gives (3 << 6) | 0x29 = 233, which
      // is U+00E9.
      v = (v << 6) | (s & 0x3F);
    }
    // Smallest value allowed for each length, indexed by n. It rejects overlong forms: C0 80
    // decodes to 0, below the 0x80 that two bytes require.
    static constexpr std::uint32_t MINIMO[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < MINIMO[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

// --- Rutas y entorno ---

std::filesystem::path ruta_de_utf8(std::string_view texto) {
  return std::filesystem::path(std::string(texto));
}

std::string utf8_de_ruta(const std::filesystem::path& ruta) { return ruta.string(); }

// Valid UTF-8 passes unchanged. Otherwise the whole text is read as Latin-1, where each byte is
// its own code point, so the result is always valid UTF-8.
std::string utf8_de_texto_del_sistema(std::string_view texto) {
  if (es_utf8(texto)) return std::string(texto);
  std::string utf8;
  for (const char c : texto) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return utf8;
}

std::string texto_de_falla(const std::error_code& ec) {
  return utf8_de_texto_del_sistema(ec.message());
}

// A variable set to an empty text returns an empty string; only an unset one returns nothing.
std::optional<std::string> variable_entorno(const char* nombre) {
  if (const char* valor = std::getenv(nombre)) return std::string(valor);
  return std::nullopt;
}

void fijar_variable_entorno(const char* nombre, const std::optional<std::string>& valor) {
  if (valor)
    setenv(nombre, valor->c_str(), 1);
  else
    unsetenv(nombre);
}

namespace {

// HOME, o la carpeta que da la base de usuarios si HOME falta.
std::filesystem::path carpeta_personal() {
  // An empty HOME counts as missing.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid returns storage that a later call may overwrite, so the folder is copied into a path
  // at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path carpeta_de_datos_del_usuario() {
  if (const char* appdata = std::getenv("APPDATA")) return appdata;
  return carpeta_personal();
}

// --- Archivos ---

archivo_salida::archivo_salida(const std::filesystem::path& ruta, std::error_code& ec,
                               apertura modo) {
  ec.clear();
  // With O_CREAT, O_EXCL makes the open fail if the name already exists, even as a symbolic link.
  // The other mode empties an existing file.
  const int como = modo == apertura::solo_nuevo ? O_EXCL | O_NOFOLLOW : O_TRUNC;
  // The 0600 mode applies only when the file is created; one that is merely truncated keeps its
  // permissions.
  nativo_ = open(ruta.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | como, 0600);
  if (nativo_ < 0) nativo_ = -1, ec = ultimo_error();
}

archivo_salida::~archivo_salida() {
  if (abierto()) close(static_cast<int>(nativo_));
}

void archivo_salida::escribir(std::string_view bytes, std::error_code& ec) {
  ec.clear();
  std::size_t escritos = 0;
  while (escritos < bytes.size()) {
    // write may accept only part: if it takes 4 of 10 bytes, the next turn asks for the other 6
    // from offset 4.
    ssize_t n = write(static_cast<int>(nativo_), bytes.data() + escritos, bytes.size() - escritos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return void(ec = ultimo_error());
    escritos += static_cast<std::size_t>(n);
  }
}

void archivo_salida::guardar_en_disco(std::error_code& ec) {
  ec.clear();
  if (fsync(static_cast<int>(nativo_)) != 0) ec = ultimo_error();
}

void archivo_salida::vaciar(std::error_code& ec) {
  ec.clear();
  const int fd = static_cast<int>(nativo_);
  // ftruncate does not move the file position. Without the lseek, the next write would land at the
  // old offset and leave a gap of zeros before it.
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) ec = ultimo_error();
}

void escribir_archivo(const std::filesystem::path& ruta, std::string_view bytes,
                      std::error_code& ec) {
  // Each step runs only if the previous one left ec clear, since escribir and guardar_en_disco
  // clear ec on entry and would erase an earlier error. A failure midway leaves the partial file
  // in place.
  archivo_salida archivo(ruta, ec);
  if (!ec) archivo.escribir(bytes, ec);
  if (!ec) archivo.guardar_en_disco(ec);
}

void reemplazar_archivo(const std::filesystem::path& origen, const std::filesystem::path& destino,
                        std::error_code& ec) {
  ec.clear();
  // rename swaps the name atomically, so readers see either the old file or the new one. Both
  // paths must be on the same file system, or it fails with EXDEV.
  if (std::rename(origen.c_str(), destino.c_str()) != 0) ec = ultimo_error();
}

void reservar_al_dueno(const std::filesystem::path& ruta, std::error_code& ec) {
  ec.clear();
  struct stat datos {};
  if (stat(ruta.c_str(), &datos) != 0) return void(ec = ultimo_error());
  const mode_t modo = S_ISDIR(datos.st_mode) ? 0700 : 0600;
  // The 07777 mask also covers setuid, setgid and sticky, so a folder with mode 02700 is brought
  // back to 0700. chmod is skipped when nothing differs, as it would fail for a user who does not
  // own the file.
  if ((datos.st_mode & 07777) != modo && chmod(ruta.c_str(), modo) != 0) ec = ultimo_error();
}

void sincronizar_carpeta(const std::filesystem::path& carpeta, std::error_code& ec) {
  ec.clear();
  // An empty path, such as the parent of a bare file name, means the current folder; open would
  // reject an empty name.
  const auto& nombre = carpeta.empty() ? std::filesystem::path(".") : carpeta;
  const int fd = open(nombre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return void(ec = ultimo_error());
  // Syncing the folder makes new or renamed entries durable, which fsync on the file alone does
  // not guarantee. The error is taken before close can change errno.
  if (fsync(fd) != 0) ec = ultimo_error();
  close(fd);
}

namespace {

constexpr std::int64_t NS = 1'000'000'000;

std::int64_t a_ns(const timespec& t) { return std::int64_t{t.tv_sec} * NS + t.tv_nsec; }

timespec de_ns(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / NS);
  t.tv_nsec = static_cast<long>(ns % NS);
  // Division truncates toward zero, but tv_nsec must lie between 0 and 999,999,999. For -1 ns the
  // quotient is 0 and the remainder -1, which become -1 s and 999,999,999 ns.
  if (t.tv_nsec < 0) t.tv_sec -= 1, t.tv_nsec += NS;
  return t;
}

}  // namespace

fechas_archivo leer_fechas(const std::filesystem::path& ruta, std::error_code& ec) {
  ec.clear();
  struct stat datos {};
  if (stat(ruta.c_str(), &datos) != 0) {
    ec = ultimo_error();
    return {};
  }
  return {a_ns(datos.st_atim), a_ns(datos.st_mtim)};
}

void poner_fechas(const std::filesystem::path& ruta, const fechas_archivo& fechas,
                  std::error_code& ec) {
  ec.clear();
  // utimensat expects this order: access first, then modification.
  const timespec tiempos[2] = {de_ns(fechas.acceso_ns), de_ns(fechas.modificacion_ns)};
  if (utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0) != 0) ec = ultimo_error();
}

identidad_archivo identidad_de(const std::filesystem::path& ruta, std::error_code& ec) {
  ec.clear();
  struct stat datos {};
  if (stat(ruta.c_str(), &datos) != 0) {
    ec = ultimo_error();
    return {};
  }
  // Device and inode together identify the file, so two hard links, or a symbolic link and its
  // target, give the same pair. An inode number can be reused once its file is deleted.
  return {static_cast<std::uint64_t>(datos.st_dev), static_cast<std::uint64_t>(datos.st_ino)};
}

// --- Archivo de trabajo del libro ---

archivo_de_trabajo::archivo_de_trabajo() {
  const int fd = memfd_create("reporte_apoc", MFD_CLOEXEC);
  if (fd < 0) throw std::system_error(ultimo_error(), "no se pudo crear el libro en memoria");
  nativo_ = fd;
  // This path lets code that opens files by name reach the memory file. It is valid only inside
  // this process and while the descriptor stays open.
  ruta_ = "/proc/self/fd/" + std::to_string(fd);
  std::error_code ec;
  // The overload with ec does not throw; if the folder is missing, carpeta_ keeps its initial
  // value.
  if (std::filesystem::is_directory("/dev/shm", ec)) carpeta_ = "/dev/shm";
}

archivo_de_trabajo::~archivo_de_trabajo() { close(static_cast<int>(nativo_)); }

std::string archivo_de_trabajo::leer() const {
  const int fd = static_cast<int>(nativo_);
  std::string bytes;
  char bufer[1 << 16];
  for (;;) {
    // pread reads at an explicit offset, the count of bytes gathered so far, so it neither depends
    // on the descriptor's position nor moves it.
    const ssize_t n = pread(fd, bufer, sizeof bufer, static_cast<off_t>(bytes.size()));
    if (n == 0) return bytes;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(ultimo_error(), "no se pudo leer el libro armado");
    bytes.append(bufer, static_cast<std::size_t>(n));
  }
}

// --- Sockets del servicio ---

void preparar_socket_de_escucha(socket_nativo s) {
  int si = 1;
  // Takes effect only if set before bind. It lets a restarted service take its port while old
  // connections are still in TIME_WAIT.
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
}

void ampliar_cola_de_escucha(socket_nativo s) {
  // Volver a llamar a listen sobre un socket que ya escucha solo cambia el largo de su cola.
  listen(static_cast<int>(s), SOMAXCONN);
}

bool esperar_socket(socket_nativo s, evento_socket evento, int plazo_ms) {
  const short pedido = evento == evento_socket::lectura ? POLLIN : POLLOUT;
  pollfd p{static_cast<int>(s), pedido, 0};
  for (;;) {
    const int r = poll(&p, 1, plazo_ms);
    if (r < 0 && errno == EINTR) continue;
    // A timeout or a poll failure gives false. An error or hang-up on the socket also gives true,
    // and the caller learns of it from the following recibir or enviar.
    return r > 0;
  }
}

std::int64_t recibir(socket_nativo s, char* datos, std::size_t largo) {
  // Returns 0 when the peer has closed its sending side and -1 on error, with the reason in errno.
  return recv(static_cast<int>(s), datos, largo, 0);
}

std::int64_t enviar(socket_nativo s, const char* datos, std::size_t largo) {
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE would
  // end the process by default. Fewer bytes than requested may be sent.
  return send(static_cast<int>(s), datos, largo, MSG_NOSIGNAL);
}

// The peer sees the end of the data, while this side can still receive.
void cerrar_escritura(socket_nativo s) { shutdown(static_cast<int>(s), SHUT_WR); }

void cerrar_socket(socket_nativo s) { close(static_cast<int>(s)); }

namespace {

// For other address families, ip and puerto stay as the caller left them.
void ip_y_puerto(const sockaddr_storage& dir, std::string& ip, int& puerto) {
  char texto[INET6_ADDRSTRLEN] = "";
  if (dir.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(dir);
    inet_ntop(AF_INET, &v4.sin_addr, texto, sizeof texto);
    puerto = ntohs(v4.sin_port);
  } else if (dir.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(dir);
    inet_ntop(AF_INET6, &v6.sin6_addr, texto, sizeof texto);
    puerto = ntohs(v6.sin6_port);
  } else {
    return;
  }
  ip = texto;
}

}  // namespace

void extremo_remoto(socket_nativo s, std::string& ip, int& puerto) {
  sockaddr_storage dir{};
  socklen_t largo = sizeof dir;
  if (getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&dir), &largo) == 0)
    ip_y_puerto(dir, ip, puerto);
}

void extremo_local(socket_nativo s, std::string& ip, int& puerto) {
  sockaddr_storage dir{};
  socklen_t largo = sizeof dir;
  if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&dir), &largo) == 0)
    ip_y_puerto(dir, ip, puerto);
}

// --- Copia única y consola ---

bool tomar_copia_unica() { return true; }

// Tells callers that the true from tomar_copia_unica comes from no actual check on this platform.
bool copia_unica_comprobada() { return false; }

void preparar_consola() {}

// --- Fin del programa ---

namespace {

// El manejador solo escribe un byte en un caño; quien espera el fin lo lee.
int cano_de_fin[2] = {-1, -1};

void al_recibir_fin(int) {
  const int guardado = errno;  // corre dentro del manejador de señales
  const char uno = 1;
  // write is one of the few calls allowed inside a signal handler.
  [[maybe_unused]] auto n = write(cano_de_fin[1], &uno, 1);
  errno = guardado;
}

}  // namespace

void atender_pedidos_de_fin() {
  // A second call does nothing. The pipe must exist before the handlers that write to it; if it
  // cannot be created, the signals keep their default action.
  if (cano_de_fin[0] >= 0 || pipe2(cano_de_fin, O_CLOEXEC) != 0) return;
  struct sigaction accion {};
  accion.sa_handler = al_recibir_fin;
  sigemptyset(&accion.sa_mask);
  accion.sa_flags = SA_RESTART;
  sigaction(SIGINT, &accion, nullptr);
  sigaction(SIGTERM, &accion, nullptr);
}

void esperar_fin() {
  char byte;
  // A byte written before this call waits in the pipe, so an early signal is not lost. Each byte
  // wakes a single reader.
  while (read(cano_de_fin[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

// --- Hora local ---

std::tm hora_local_actual() {
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  localtime_r(&ahora, &local);
  return local;
}

std::string sello_hora_local(const char* formato) {
  const std::tm local = hora_local_actual();
  char texto[64];
  // strftime returns 0 when the result does not fit in 64 bytes with its terminator, and the stamp
  // is then empty.
  const std::size_t n = std::strftime(texto, sizeof texto, formato, &local);
  return std::string(texto, n);
}

// --- Registro ---

// La consola queda como estaba: no hay registro aparte.
void anotar_en_registro(std::string_view) {}

void anotar(std::ostream& consola, std::string_view linea) { consola << linea << std::endl; }

void ocultar_en_registro(std::string) {}

// --- Memoria ---

void fijar_umbrales_de_memoria() {
#ifdef __GLIBC__
  // Blocks of 1 MiB or more are normally mapped separately and go back to the system when freed.
  // Setting the threshold also turns off glibc's dynamic adjustment of it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

void devolver_memoria() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace brenvia::plataforma
