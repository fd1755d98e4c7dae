// Los otros programas bajo Wine: sqlite3.exe (junto a los ejecutables de prueba) como proceso de
// Windows, con tuberías; las herramientas de Linux como procesos de Unix que Wine arranca. Wine no
// les pasa las tuberías ni su código de salida, así que sh deja ambos en archivos de la carpeta.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "comun/ayuda.h"
#include "comun/programas.h"

namespace prueba {

namespace fs = std::filesystem;

namespace {

// Un HANDLE que se cierra al destruirse.
struct manija {
  HANDLE h = INVALID_HANDLE_VALUE;
  manija() = default;
  explicit manija(HANDLE valor) : h(valor) {}
  manija(manija&& otra) noexcept : h(otra.h) { otra.h = INVALID_HANDLE_VALUE; }
  manija& operator=(manija&& otra) noexcept {
    std::swap(h, otra.h);
    return *this;
  }
  ~manija() { cerrar(); }
  void cerrar() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

std::wstring ancho(const std::string& utf8) {
  std::wstring w(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    w.data(), static_cast<int>(w.size()));
  w.resize(static_cast<std::size_t>(n));
  return w;
}

// Un argumento entre comillas como lo separa la biblioteca de C de Windows: las barras
// invertidas solo se duplican delante de una comilla.
std::wstring citar(const std::wstring& arg) {
  std::wstring r = L"\"";
  std::size_t barras = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    r.append(c == L'"' ? 2 * barras + 1 : barras, L'\\');
    barras = 0;
    r.push_back(c);
  }
  r.append(2 * barras, L'\\');
  return r + L"\"";
}

fs::path sqlite3_exe() {
  std::wstring propia(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, propia.data(), static_cast<DWORD>(propia.size()));
  propia.resize(n);
  return fs::path(propia).parent_path() / "sqlite3.exe";
}

manija abrir(const fs::path& ruta, DWORD acceso, DWORD creacion) {
  return manija(CreateFileW(ruta.wstring().c_str(), acceso, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, creacion, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Una tubería, con sus dos manijas no heredables.
std::pair<manija, manija> tuberia() {
  HANDLE lectura = nullptr, escritura = nullptr;
  if (!CreatePipe(&lectura, &escritura, nullptr, 0)) throw std::runtime_error("CreatePipe falló");
  return {manija(lectura), manija(escritura)};
}

// Las manijas que recibe un programa son heredables solo mientras dura su CreateProcessW, bajo
// este cerrojo: un programa que otro hilo arranca a la vez no se queda con ellas (una tubería no
// vería su fin hasta que ese otro terminara).
std::mutex arranques;

// Arranca el programa con esas manijas como entrada y salidas; devuelve el proceso.
manija arrancar(std::wstring linea, HANDLE entrada, HANDLE salida) {
  std::lock_guard cerrojo(arranques);
  for (HANDLE h : {entrada, salida})
    if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (entrada || salida) si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = entrada;
  si.hStdOutput = salida;
  si.hStdError = salida;
  PROCESS_INFORMATION pi{};
  BOOL arranco = FALSE;
  DWORD codigo = 0;
  // Wine con la máquina cargada a veces no logra arrancar el proceso (ERROR_INTERNAL_ERROR): eso
  // no es lo que se prueba, así que se reintenta unas veces.
  for (int intento = 0; intento < 5; ++intento) {
    arranco = CreateProcessW(nullptr, linea.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi);
    codigo = GetLastError();
    if (arranco || codigo != ERROR_INTERNAL_ERROR) break;
    Sleep(200);
  }
  for (HANDLE h : {entrada, salida})
    if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  if (!arranco) throw std::runtime_error("CreateProcessW falló: " + std::to_string(codigo));
  CloseHandle(pi.hThread);
  return manija(pi.hProcess);
}

int esperar(const manija& proceso) {
  WaitForSingleObject(proceso.h, INFINITE);
  DWORD codigo = 0;
  GetExitCodeProcess(proceso.h, &codigo);
  return static_cast<int>(codigo);
}

std::string sin_cr(std::string s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) r.push_back(s[i]);
  return r;
}

}  // namespace

resultado_programa correr_sqlite(const fs::path& db, const std::string& entrada) {
  carpeta_temporal c;
  const auto archivo_sql = c.ruta / "entrada.sql";
  escribir(archivo_sql, entrada);
  manija sql = abrir(archivo_sql, GENERIC_READ, OPEN_EXISTING);
  auto [leer_tubo, escribir_tubo] = tuberia();
  manija proceso = arrancar(citar(sqlite3_exe().wstring()) + L" -bail " + citar(db.wstring()),
                            sql.h, escribir_tubo.h);
  escribir_tubo.cerrar();
  resultado_programa r;
  char bufer[65536];
  DWORD n = 0;
  while (ReadFile(leer_tubo.h, bufer, sizeof bufer, &n, nullptr) && n > 0)
    r.salida.append(bufer, n);
  r.codigo = esperar(proceso);
  r.salida = sin_cr(r.salida);
  return r;
}

std::string ruta_linux(const fs::path& ruta) {
  using funcion = char*(CDECL*)(const wchar_t*);
  static const auto convertir = reinterpret_cast<funcion>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
  if (!convertir) throw std::runtime_error("sin wine_get_unix_file_name: ¿no es Wine?");
  char* unix = convertir(fs::absolute(ruta).wstring().c_str());
  if (!unix) throw std::runtime_error("ruta sin lugar en Unix");
  std::string r = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return r;
}

// sh corre la orden en la carpeta y deja su salida y su código en archivos: Wine no conecta las
// salidas de un proceso de Unix a las tuberías de Windows ni devuelve su código.
resultado_programa correr_sh(const std::string& orden, const fs::path& carpeta) {
  carpeta_temporal c;
  escribir(c.ruta / "orden.sh", orden);
  const std::string u = "'" + ruta_linux(c.ruta) + "/";
  std::string envoltorio = "export PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8\n";
  envoltorio += "cd '" + ruta_linux(carpeta) + "' || exit 1\n";
  envoltorio += "sh " + u + "orden.sh' > " + u + "salida' 2>&1\n";
  envoltorio += "echo $? > " + u + "codigo.tmp' && mv " + u + "codigo.tmp' " + u + "codigo'\n";
  escribir(c.ruta / "envoltorio.sh", envoltorio);
  esperar(arrancar(L"Z:\\bin\\sh " + citar(ancho(ruta_linux(c.ruta / "envoltorio.sh"))), nullptr,
                   nullptr));
  // El proceso que devuelve Wine puede terminar antes que el sh de Unix: manda el archivo del
  // código, que aparece entero recién cuando sh terminó.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(c.ruta / "codigo") && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  resultado_programa r;
  r.salida = leer(c.ruta / "salida");
  const std::string codigo = leer(c.ruta / "codigo");
  r.codigo = codigo.empty() ? -1 : std::stoi(codigo);
  return r;
}

struct sqlite_abierto::impl {
  manija entrada;
  manija proceso;
};

sqlite_abierto::sqlite_abierto(const fs::path& db)
    : impl_(std::make_unique<impl>()), marcas_(std::make_unique<carpeta_temporal>()) {
  impl* i = impl_.get();
  auto [leer_tubo, escribir_tubo] = tuberia();
  i->entrada = std::move(escribir_tubo);
  manija nulo = abrir(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
  i->proceso =
      arrancar(citar(sqlite3_exe().wstring()) + L" " + citar(db.wstring()), leer_tubo.h, nulo.h);
  mandar(".timeout 10000");
}

void sqlite_abierto::mandar(const std::string& sql) {
  const std::string linea = sql + "\n";
  DWORD n = 0;
  WriteFile(impl_->entrada.h, linea.data(), static_cast<DWORD>(linea.size()), &n, nullptr);
}

sqlite_abierto::~sqlite_abierto() {
  mandar("\n.quit");
  impl_->entrada.cerrar();
  esperar(impl_->proceso);
}

}  // namespace prueba
