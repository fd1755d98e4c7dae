// La plataforma en Windows. Todo texto que cruza hacia el sistema va en UTF-16 (las funciones
// ...W): las de texto angosto usan la página de códigos ANSI, que no tiene todos los caracteres.
// Los archivos se abren siempre en binario con CreateFileW, con rutas de cualquier largo (las de
// más de MAX_PATH, con el prefijo \\?\); el fin llega por la consola o por el fin de la sesión.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h va antes que windows.h.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <ostream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plataforma/sistema.h"

namespace brenvia::plataforma {

namespace {

std::error_code error_de_windows(DWORD codigo = GetLastError()) {
  return {static_cast<int>(codigo), std::system_category()};
}

std::wstring ancho(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring texto(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), texto.data(), n);
  return texto;
}

std::string angosto(std::wstring_view texto, UINT pagina = CP_UTF8) {
  if (texto.empty()) return {};
  const int n = WideCharToMultiByte(pagina, 0, texto.data(), static_cast<int>(texto.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(pagina, 0, texto.data(), static_cast<int>(texto.size()), bytes.data(), n,
                      nullptr, nullptr);
  return bytes;
}

// Dueño de un HANDLE de archivo.
struct manija {
  HANDLE h;
  explicit manija(HANDLE valor) : h(valor) {}
  ~manija() {
    if (valido()) CloseHandle(h);
  }
  manija(const manija&) = delete;
  manija& operator=(const manija&) = delete;
  bool valido() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// La ruta completa (con la unidad o el servidor, sin "." ni ".."), del largo que tenga; la misma
// si no se puede completar.
std::wstring ruta_completa(const std::wstring& ruta) {
  std::wstring completa(ruta.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(ruta.c_str(), static_cast<DWORD>(completa.size()),
                                     completa.data(), nullptr);
    if (n == 0) return ruta;
    if (n < completa.size()) {
      completa.resize(n);
      return completa;
    }
    completa.resize(n);
  }
}

// La ruta tal como la piden las funciones ...W de archivo. Una de 248 caracteres o más (el límite
// de una carpeta; MAX_PATH el de un archivo) va completa y con el prefijo \\?\, que la deja pasar
// aunque Windows no tenga habilitadas las rutas largas; las demás, tal cual.
std::wstring para_el_sistema(const std::wstring& ruta) {
  constexpr std::size_t LIMITE = MAX_PATH - 12;
  const bool con_prefijo = ruta.rfind(L"\\\\?\\", 0) == 0 || ruta.rfind(L"\\\\.\\", 0) == 0;
  if (ruta.size() < LIMITE || con_prefijo) return ruta;
  const std::wstring completa = ruta_completa(ruta);
  if (completa.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + completa.substr(2);
  return L"\\\\?\\" + completa;
}

std::wstring para_el_sistema(const std::filesystem::path& ruta) {
  return para_el_sistema(ruta.native());
}

}  // namespace

// --- Rutas y entorno ---

std::filesystem::path ruta_de_utf8(std::string_view texto) {
  return std::filesystem::path(ancho(texto));
}

std::string utf8_de_ruta(const std::filesystem::path& ruta) { return angosto(ruta.native()); }

std::string utf8_de_texto_del_sistema(std::string_view texto) {
  if (texto.empty()) return {};
  const int largo = static_cast<int>(texto.size());
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texto.data(), largo, nullptr, 0) > 0)
    return std::string(texto);
  const int n = MultiByteToWideChar(CP_ACP, 0, texto.data(), largo, nullptr, 0);
  std::wstring ancho_acp(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, texto.data(), largo, ancho_acp.data(), n);
  return angosto(ancho_acp);
}

std::string texto_de_falla(const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    wchar_t* texto = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(ec.value()), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    if (n > 0 && texto) {
      std::wstring ancho_sistema(texto, n);
      LocalFree(texto);
      // Sin el salto (ni el punto) final con que el sistema termina sus textos.
      while (!ancho_sistema.empty() &&
             (ancho_sistema.back() == L'\n' || ancho_sistema.back() == L'\r' ||
              ancho_sistema.back() == L' ' || ancho_sistema.back() == L'.'))
        ancho_sistema.pop_back();
      if (!ancho_sistema.empty()) return angosto(ancho_sistema);
    }
  }
  return utf8_de_texto_del_sistema(ec.message());
}

std::optional<std::string> variable_entorno(const char* nombre) {
  const std::wstring clave = ancho(nombre);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(clave.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring valor(n, L'\0');
  n = GetEnvironmentVariableW(clave.c_str(), valor.data(), n);
  valor.resize(n);
  return angosto(valor);
}

void fijar_variable_entorno(const char* nombre, const std::optional<std::string>& valor) {
  const std::wstring clave = ancho(nombre);
  SetEnvironmentVariableW(clave.c_str(), valor ? ancho(*valor).c_str() : nullptr);
  // La copia del entorno que guarda la biblioteca de C (getenv), para quien la lea.
  _wputenv((clave + L"=" + (valor ? ancho(*valor) : std::wstring())).c_str());
}

namespace {

// La carpeta del perfil (USERPROFILE, o HOMEDRIVE y HOMEPATH).
std::filesystem::path carpeta_personal() {
  if (auto perfil = variable_entorno("USERPROFILE"); perfil && !perfil->empty())
    return ruta_de_utf8(*perfil);
  auto unidad = variable_entorno("HOMEDRIVE"), camino = variable_entorno("HOMEPATH");
  if (unidad && camino) return ruta_de_utf8(*unidad + *camino);
  return {};
}

}  // namespace

std::filesystem::path carpeta_de_datos_del_usuario() {
  if (auto appdata = variable_entorno("APPDATA")) return ruta_de_utf8(*appdata);
  return carpeta_personal();
}

// --- Archivos ---

namespace {

HANDLE manija_de(std::intptr_t nativo) { return reinterpret_cast<HANDLE>(nativo); }

}  // namespace

archivo_salida::archivo_salida(const std::filesystem::path& ruta, std::error_code& ec,
                               apertura modo) {
  ec.clear();
  const DWORD como = modo == apertura::solo_nuevo ? CREATE_NEW : CREATE_ALWAYS;
  const HANDLE h =
      CreateFileW(para_el_sistema(ruta).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, como, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD codigo = GetLastError();
    ec = codigo == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                     : error_de_windows(codigo);
    return;
  }
  nativo_ = reinterpret_cast<std::intptr_t>(h);
}

archivo_salida::~archivo_salida() {
  if (abierto()) CloseHandle(manija_de(nativo_));
}

void archivo_salida::escribir(std::string_view bytes, std::error_code& ec) {
  ec.clear();
  std::size_t escritos = 0;
  while (escritos < bytes.size()) {
    const auto pedido = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - escritos, 1 << 24));
    DWORD hecho = 0;
    if (!WriteFile(manija_de(nativo_), bytes.data() + escritos, pedido, &hecho, nullptr))
      return void(ec = error_de_windows());
    escritos += hecho;
  }
}

void archivo_salida::guardar_en_disco(std::error_code& ec) {
  ec.clear();
  if (!FlushFileBuffers(manija_de(nativo_))) ec = error_de_windows();
}

void archivo_salida::vaciar(std::error_code& ec) {
  ec.clear();
  LARGE_INTEGER cero{};
  if (!SetFilePointerEx(manija_de(nativo_), cero, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(manija_de(nativo_)))
    ec = error_de_windows();
}

void escribir_archivo(const std::filesystem::path& ruta, std::string_view bytes,
                      std::error_code& ec) {
  archivo_salida archivo(ruta, ec);
  if (!ec) archivo.escribir(bytes, ec);
  if (!ec) archivo.guardar_en_disco(ec);
}

void reemplazar_archivo(const std::filesystem::path& origen, const std::filesystem::path& destino,
                        std::error_code& ec) {
  ec.clear();
  // Un antivirus o el indexador abren un archivo recién escrito por un momento y sin compartirlo:
  // se reintenta durante un segundo como mucho.
  constexpr int INTENTOS = 20;
  for (int i = 0;; ++i) {
    if (MoveFileExW(para_el_sistema(origen).c_str(), para_el_sistema(destino).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return;
    const DWORD codigo = GetLastError();
    const bool ocupado = codigo == ERROR_SHARING_VIOLATION || codigo == ERROR_ACCESS_DENIED ||
                         codigo == ERROR_LOCK_VIOLATION;
    if (!ocupado || i + 1 == INTENTOS) return void(ec = error_de_windows(codigo));
    Sleep(50);
  }
}

void reservar_al_dueno(const std::filesystem::path&, std::error_code& ec) { ec.clear(); }

void sincronizar_carpeta(const std::filesystem::path&, std::error_code& ec) { ec.clear(); }

namespace {

// FILETIME cuenta intervalos de 100 ns desde 1601; estos son los que hay hasta 1970.
constexpr std::int64_t DE_1601_A_1970 = 116444736000000000LL;

std::int64_t a_ns(const FILETIME& f) {
  const std::int64_t t =
      static_cast<std::int64_t>((std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime);
  return (t - DE_1601_A_1970) * 100;
}

FILETIME de_ns(std::int64_t ns) {
  std::int64_t t = ns / 100;
  if (ns % 100 < 0) t -= 1;
  const auto u = static_cast<std::uint64_t>(t + DE_1601_A_1970);
  return {static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

}  // namespace

fechas_archivo leer_fechas(const std::filesystem::path& ruta, std::error_code& ec) {
  ec.clear();
  WIN32_FILE_ATTRIBUTE_DATA datos{};
  if (!GetFileAttributesExW(para_el_sistema(ruta).c_str(), GetFileExInfoStandard, &datos)) {
    ec = error_de_windows();
    return {};
  }
  return {a_ns(datos.ftLastAccessTime), a_ns(datos.ftLastWriteTime)};
}

void poner_fechas(const std::filesystem::path& ruta, const fechas_archivo& fechas,
                  std::error_code& ec) {
  ec.clear();
  manija f(CreateFileW(para_el_sistema(ruta).c_str(), FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valido()) return void(ec = error_de_windows());
  const FILETIME acceso = de_ns(fechas.acceso_ns), modificacion = de_ns(fechas.modificacion_ns);
  if (!SetFileTime(f.h, nullptr, &acceso, &modificacion)) ec = error_de_windows();
}

identidad_archivo identidad_de(const std::filesystem::path& ruta, std::error_code& ec) {
  ec.clear();
  // Sin pedir acceso a los datos y compartiendo todo: no estorba a quien tenga el archivo abierto.
  manija f(CreateFileW(para_el_sistema(ruta).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valido()) {
    ec = error_de_windows();
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.h, &info)) {
    ec = error_de_windows();
    return {};
  }
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// --- Archivo de trabajo del libro ---

namespace {

// Un texto en la página de códigos ANSI del proceso, o nada si algún carácter no cabe en ella.
std::optional<std::string> en_la_pagina_ansi(const std::wstring& texto) {
  if (GetACP() == CP_UTF8) return angosto(texto);
  BOOL perdido = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, texto.data(),
                                    static_cast<int>(texto.size()), nullptr, 0, nullptr, &perdido);
  if (n <= 0 || perdido) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, texto.data(), static_cast<int>(texto.size()),
                      bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// La ruta que da en_la_pagina_ansi, otra vez como texto ancho.
std::wstring ancho_de_ansi(const std::string& bytes) {
  if (GetACP() == CP_UTF8) return ancho(bytes);
  const int n =
      MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring texto(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), texto.data(), n);
  return texto;
}

// La ruta corta (8.3) del archivo o carpeta que existe en `ruta`, o nada si el volumen no tiene
// nombres cortos.
std::optional<std::wstring> ruta_corta(const std::wstring& ruta) {
  const std::wstring larga = para_el_sistema(ruta);
  std::wstring corta(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n =
        GetShortPathNameW(larga.c_str(), corta.data(), static_cast<DWORD>(corta.size()));
    if (n == 0) return std::nullopt;
    if (n < corta.size()) {
      corta.resize(n);
      break;
    }
    corta.resize(n);
  }
  // Sin el prefijo \\?\ de la larga: fopen no lo pasa tal cual.
  if (corta.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + corta.substr(8);
  if (corta.rfind(L"\\\\?\\", 0) == 0) return corta.substr(4);
  return corta;
}

// La ruta que abre la biblioteca de C con fopen, que la toma en la página de códigos ANSI del
// proceso y, donde Windows no tiene habilitadas las rutas largas, hasta MAX_PATH caracteres
// (`agregado` son los que la biblioteca le suma, para los nombres de sus propios temporales).
// Brenvia.exe declara UTF-8 como su página: ahí toda ruta cabe. La ruta tal cual si está en la
// página y no pasa de MAX_PATH; si no, la corta (8.3) del mismo archivo o carpeta, si esa cumple
// las dos cosas; si tampoco, la tal cual si está en la página (la abre un Windows con las rutas
// largas habilitadas, que el manifiesto acepta). Nada si ninguna está en la página.
std::optional<std::string> ruta_para_fopen(const std::wstring& ruta, std::size_t agregado) {
  const auto directa = en_la_pagina_ansi(ruta);
  if (directa && ruta.size() + agregado < MAX_PATH) return directa;
  if (const auto corta = ruta_corta(ruta); corta && corta->size() + agregado < MAX_PATH)
    if (auto bytes = en_la_pagina_ansi(*corta)) return bytes;
  return directa;
}

[[noreturn]] void fallar_trabajo(std::error_code ec) {
  throw std::system_error(ec, "no se pudo crear el archivo de trabajo del libro en %TEMP%");
}

// La carpeta temporal del usuario, completa y sin la barra final: la primera de TMP, TEMP,
// USERPROFILE y la carpeta de Windows, como la elige GetTempPathW, pero del largo que tenga
// (GetTempPathW no da más de MAX_PATH caracteres).
std::wstring carpeta_temporal() {
  std::wstring carpeta;
  for (const char* nombre : {"TMP", "TEMP", "USERPROFILE"}) {
    if (auto valor = variable_entorno(nombre); valor && !valor->empty()) {
      carpeta = ancho(*valor);
      break;
    }
  }
  if (carpeta.empty()) {
    wchar_t windows[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) fallar_trabajo(error_de_windows());
    carpeta.assign(windows, n);
  }
  carpeta = ruta_completa(carpeta);
  while (carpeta.size() > 3 && (carpeta.back() == L'\\' || carpeta.back() == L'/'))
    carpeta.pop_back();
  return carpeta;
}

// Un archivo nuevo y vacío en la carpeta, de nombre al azar ("brv" y dieciséis cifras), creado en
// exclusiva. Devuelve su ruta.
std::wstring crear_archivo_nuevo(const std::wstring& carpeta) {
  constexpr int INTENTOS = 16;
  std::random_device azar;
  DWORD codigo = ERROR_FILE_EXISTS;
  for (int i = 0; i < INTENTOS && codigo == ERROR_FILE_EXISTS; ++i) {
    wchar_t nombre[32];
    std::swprintf(nombre, 32, L"\\brv%08x%08x.tmp", azar(), azar());
    const std::wstring ruta = carpeta + nombre;
    const manija h(CreateFileW(para_el_sistema(ruta).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (h.valido()) return ruta;
    codigo = GetLastError();
  }
  fallar_trabajo(error_de_windows(codigo));
}

// Lo que agrega libxlsxwriter a su carpeta de temporales: la barra, "tmp." y diez letras al azar.
constexpr std::size_t NOMBRE_TEMPORAL_BIBLIOTECA = 15;

}  // namespace

archivo_de_trabajo::archivo_de_trabajo() {
  const std::wstring carpeta = carpeta_temporal();
  const std::wstring ruta_ancha = crear_archivo_nuevo(carpeta);
  auto ruta = ruta_para_fopen(ruta_ancha, 0);
  auto temporales = ruta_para_fopen(carpeta, NOMBRE_TEMPORAL_BIBLIOTECA);
  if (!ruta || !temporales) {
    DeleteFileW(para_el_sistema(ruta_ancha).c_str());
    fallar_trabajo(std::make_error_code(std::errc::filename_too_long));
  }
  ruta_ = *ruta;
  carpeta_ = *temporales;
}

archivo_de_trabajo::~archivo_de_trabajo() {
  DeleteFileW(para_el_sistema(ancho_de_ansi(ruta_)).c_str());
}

std::string archivo_de_trabajo::leer() const {
  const manija f(CreateFileW(para_el_sistema(ancho_de_ansi(ruta_)).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valido()) throw std::system_error(error_de_windows(), "no se pudo leer el libro armado");
  std::string bytes;
  char tramo[1 << 16];
  for (;;) {
    DWORD leidos = 0;
    if (!ReadFile(f.h, tramo, sizeof tramo, &leidos, nullptr))
      throw std::system_error(error_de_windows(), "no se pudo leer el libro armado");
    if (leidos == 0) return bytes;
    bytes.append(tramo, leidos);
  }
}

// --- Sockets del servicio ---

void preparar_socket_de_escucha(socket_nativo s) {
  BOOL si = TRUE;
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&si), sizeof si);
}

void ampliar_cola_de_escucha(socket_nativo) {}

bool esperar_socket(socket_nativo s, evento_socket evento, int plazo_ms) {
  const SHORT pedido = evento == evento_socket::lectura ? POLLRDNORM : POLLWRNORM;
  WSAPOLLFD p{static_cast<SOCKET>(s), pedido, 0};
  return WSAPoll(&p, 1, plazo_ms) > 0;
}

std::int64_t recibir(socket_nativo s, char* datos, std::size_t largo) {
  const int pedido = static_cast<int>(std::min<std::size_t>(largo, 1 << 30));
  const int n = recv(static_cast<SOCKET>(s), datos, pedido, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

std::int64_t enviar(socket_nativo s, const char* datos, std::size_t largo) {
  const int pedido = static_cast<int>(std::min<std::size_t>(largo, 1 << 30));
  const int n = send(static_cast<SOCKET>(s), datos, pedido, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void cerrar_escritura(socket_nativo s) { shutdown(static_cast<SOCKET>(s), SD_SEND); }

void cerrar_socket(socket_nativo s) { closesocket(static_cast<SOCKET>(s)); }

namespace {

void ip_y_puerto(const sockaddr_storage& dir, std::string& ip, int& puerto) {
  char texto[INET6_ADDRSTRLEN] = "";
  if (dir.ss_family == AF_INET) {
    auto v4 = reinterpret_cast<const sockaddr_in&>(dir);
    inet_ntop(AF_INET, &v4.sin_addr, texto, sizeof texto);
    puerto = ntohs(v4.sin_port);
  } else if (dir.ss_family == AF_INET6) {
    auto v6 = reinterpret_cast<const sockaddr_in6&>(dir);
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
  int largo = sizeof dir;
  if (getpeername(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&dir), &largo) == 0)
    ip_y_puerto(dir, ip, puerto);
}

void extremo_local(socket_nativo s, std::string& ip, int& puerto) {
  sockaddr_storage dir{};
  int largo = sizeof dir;
  if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&dir), &largo) == 0)
    ip_y_puerto(dir, ip, puerto);
}

// --- Copia única y consola ---

namespace {

bool reservar_copia_unica() {
  // "Local\": uno por sesión de usuario. El mutex no se cierra: vive hasta que termina el proceso.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Brenvia.copia_unica");
  const DWORD codigo = GetLastError();
  return !(mutex && codigo == ERROR_ALREADY_EXISTS);
}

}  // namespace

bool tomar_copia_unica() {
  static const bool propia = reservar_copia_unica();
  return propia;
}

bool copia_unica_comprobada() { return true; }

void preparar_consola() {
  // El programa no tiene consola propia: si lo lanzó una consola y la salida no fue redirigida,
  // escribe en la de quien lo lanzó.
  const HANDLE salida = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((salida == nullptr || salida == INVALID_HANDLE_VALUE) &&
      AttachConsole(ATTACH_PARENT_PROCESS)) {
    [[maybe_unused]] FILE* f = std::freopen("CONOUT$", "w", stdout);
    f = std::freopen("CONOUT$", "w", stderr);
  }
  SetConsoleOutputCP(CP_UTF8);
}

// --- Fin del programa ---

namespace {

HANDLE evento_fin = nullptr;

// El pedido de fin, desde cualquier hilo.
void pedir_fin() {
  if (evento_fin) SetEvent(evento_fin);
}

BOOL WINAPI al_evento_de_consola(DWORD evento) {
  // Ctrl+C, Ctrl+Break, cierre de la consola, cierre de sesión o apagado.
  pedir_fin();
  // Tras el cierre de la consola, de la sesión o el apagado, el sistema termina el proceso en
  // cuanto este manejador vuelve: no vuelve, y el proceso termina en el hilo que esperaba el fin
  // (después de la copia de un backup en curso), o lo corta el sistema pasado su plazo.
  if (evento == CTRL_CLOSE_EVENT || evento == CTRL_LOGOFF_EVENT || evento == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

// Una ventana oculta recibe el aviso de fin de sesión, que a un programa sin consola no le llega
// por el manejador de consola.
LRESULT CALLBACK al_mensaje_de_sesion(HWND v, UINT mensaje, WPARAM w, LPARAM l) {
  if (mensaje == WM_QUERYENDSESSION) return TRUE;
  if (mensaje == WM_ENDSESSION && w) {
    pedir_fin();
    Sleep(INFINITE);  // el proceso termina en el hilo que esperaba el fin
  }
  return DefWindowProcW(v, mensaje, w, l);
}

void vigilar_sesion() {
  WNDCLASSW clase{};
  clase.lpfnWndProc = al_mensaje_de_sesion;
  clase.hInstance = GetModuleHandleW(nullptr);
  clase.lpszClassName = L"Brenvia.sesion";
  RegisterClassW(&clase);
  CreateWindowExW(0, clase.lpszClassName, L"Brenvia", 0, 0, 0, 0, 0, nullptr, nullptr,
                  clase.hInstance, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
}

}  // namespace

void atender_pedidos_de_fin() {
  if (evento_fin) return;
  evento_fin = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(al_evento_de_consola, TRUE);
  std::thread(vigilar_sesion).detach();
}

void esperar_fin() { WaitForSingleObject(evento_fin, INFINITE); }

// --- Hora local ---

std::tm hora_local_actual() {
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &ahora);
  return local;
}

std::string sello_hora_local(const char* formato) {
  const std::tm local = hora_local_actual();
  char texto[64];
  const std::size_t n = std::strftime(texto, sizeof texto, formato, &local);
  return std::string(texto, n);
}

// --- Registro ---

namespace {

std::mutex bloqueo_registro;
std::vector<std::string> ocultos;  // bajo bloqueo_registro

// Pone el registro lleno como el anterior (reemplazándolo) para empezar otro.
void rotar_si_lleno(const std::wstring& ruta) {
  WIN32_FILE_ATTRIBUTE_DATA datos;
  if (!GetFileAttributesExW(ruta.c_str(), GetFileExInfoStandard, &datos)) return;
  const std::uint64_t largo =
      (static_cast<std::uint64_t>(datos.nFileSizeHigh) << 32) | datos.nFileSizeLow;
  if (largo < TOPE_REGISTRO) return;
  MoveFileExW(ruta.c_str(), (ruta + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

void anotar_en_registro(std::string_view linea) {
  try {
    const auto base = variable_entorno("LOCALAPPDATA");
    if (!base || base->empty()) return;
    const std::filesystem::path carpeta = ruta_de_utf8(*base) / L"BRENVIA";
    std::string texto = sello_hora_local("%Y-%m-%d %H:%M:%S ") + std::string(linea);
    std::lock_guard l(bloqueo_registro);
    for (const auto& secreto : ocultos)
      for (auto i = texto.find(secreto); i != std::string::npos; i = texto.find(secreto, i))
        texto.replace(i, secreto.size(), "[oculto]");
    texto += "\r\n";
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    const std::wstring ruta = (carpeta / L"registro.txt").native();
    rotar_si_lleno(ruta);
    // Abierto solo para agregar: cada escritura va al final aunque otra copia escriba también.
    const manija h(CreateFileW(ruta.c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valido()) return;
    DWORD escritos = 0;
    WriteFile(h.h, texto.data(), static_cast<DWORD>(texto.size()), &escritos, nullptr);
  } catch (const std::exception&) {
    // Sin memoria o sin carpeta: la línea se pierde, el programa sigue.
  }
}

void anotar(std::ostream& consola, std::string_view linea) {
  consola << linea << std::endl;
  anotar_en_registro(linea);
}

void ocultar_en_registro(std::string secreto) {
  if (secreto.empty()) return;
  std::lock_guard l(bloqueo_registro);
  ocultos.push_back(std::move(secreto));
}

// --- Memoria: nada que hacer fuera de glibc ---

void fijar_umbrales_de_memoria() {}

void devolver_memoria() {}

}  // namespace brenvia::plataforma
