// La ventana en Windows, en este orden: la propia con el WebView2 del sistema
// (ventana_webview2.cpp); si no hay WebView2, el Edge del sistema en modo aplicación, con un perfil
// propio del programa (así el proceso que se lanza es nuestro y no se suma a un Edge ya abierto), y
// el programa espera ese proceso; sin Edge, la dirección se abre en el navegador predeterminado y
// un cuadro de mensaje hace de ventana: cerrarlo termina el programa. Cada paso abajo deja una
// línea en la consola que dice por qué. El hilo principal atiende una ventana oculta de mensajes
// por la que llegan los pedidos de otros hilos (el diálogo de guardado, el cierre). WebView2 y Edge
// muestran por sí mismos alertas y selector de archivos; las descargas de WebView2 preguntan aquí
// dónde guardarse, y un cuadro de aviso de aquí dice cómo terminaron.
//
// Cerrar la ventana propia y el pedido de fin hacen lo mismo: los diálogos de guardado abiertos se
// cierran como cancelados (y lo que contesten ya no vale) y los cuadros de aviso como aceptados,
// el bucle termina, la ventana se va, y el programa termina recién cuando acaba la copia de un
// backup que estuviera escribiéndose.
#include <windows.h>
// windows.h va antes que las demás cabeceras de Windows.
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "plataforma/edge.h"
#include "plataforma/sistema.h"
#include "plataforma/ventana.h"
#ifdef BRENVIA_CON_WEBVIEW2
#include "plataforma/ventana_webview2.h"
#endif

namespace brenvia::plataforma::ventana {

struct ventana_principal {
  HWND propia = nullptr;     // la ventana con WebView2; nula si se cayó a Edge o al navegador
  bool cerrada = false;      // llegó el pedido de cierre mientras se abría
  HANDLE proceso = nullptr;  // el Edge lanzado; nulo si la dirección se abrió en otro navegador
  DWORD pid = 0;
  ULONGLONG lanzado_ms = 0;  // GetTickCount64 al lanzarlo
  // No se pudo abrir nada (ni ventana, ni Edge, ni el navegador predeterminado): la dirección con
  // la credencial, para que el usuario la pegue en un navegador. Vacía si algo se abrió.
  std::string sin_navegador;
};

namespace {

constexpr UINT MENSAJE_TAREA = WM_APP + 1;   // lParam: std::function<void()>* a correr y borrar
constexpr UINT MENSAJE_CIERRE = WM_APP + 2;  // terminar el bucle como si se cerrara la ventana
constexpr const wchar_t* AVISO_NAVEGADOR =
    L"Brenvia está abierto en su navegador. Cierre este cuadro para terminar el programa.";

HWND oculta = nullptr;  // la ventana de mensajes del hilo principal
std::mutex bloqueo_creadas;
std::vector<ventana_principal*> creadas;

std::wstring ancho(const std::string& utf8) { return ruta_de_utf8(utf8).native(); }

std::string utf8(const std::wstring& texto) { return utf8_de_ruta(std::filesystem::path(texto)); }

// --- Lo que la búsqueda de Edge lee del sistema ---

std::optional<std::string> leer_registro(edge::raiz_registro raiz, const std::string& clave,
                                         const std::string& valor) {
  const HKEY base =
      raiz == edge::raiz_registro::usuario_actual ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring subclave = ancho(clave), nombre = ancho(valor);
  const wchar_t* nombre_valor = valor.empty() ? nullptr : nombre.c_str();
  const DWORD tipos = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;  // REG_EXPAND_SZ llega expandido
  DWORD bytes = 0;
  if (RegGetValueW(base, subclave.c_str(), nombre_valor, tipos, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring texto(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(texto.size() * sizeof(wchar_t));
  if (RegGetValueW(base, subclave.c_str(), nombre_valor, tipos, nullptr, texto.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  texto.resize(wcsnlen(texto.c_str(), texto.size()));
  return utf8(texto);
}

std::optional<std::string> leer_entorno(const std::string& nombre) {
  return variable_entorno(nombre.c_str());
}

bool existe(const std::string& ruta) {
  const DWORD atributos = GetFileAttributesW(ancho(ruta).c_str());
  return atributos != INVALID_FILE_ATTRIBUTES && !(atributos & FILE_ATTRIBUTE_DIRECTORY);
}

// --- Lanzar Edge ---

// Lanza Edge en modo aplicación sobre la dirección. false si no hay Edge o no arrancó.
bool lanzar_edge(ventana_principal& v, const std::string& direccion, int ancho_v, int alto_v) {
  const auto msedge = edge::buscar_msedge(leer_registro, leer_entorno, existe);
  const auto perfil = edge::carpeta_perfil(leer_entorno);
  if (!msedge || !perfil) return false;
  std::error_code ec;
  std::filesystem::create_directories(ruta_de_utf8(*perfil), ec);
  std::wstring linea = ancho(edge::linea_de_comandos(*msedge, direccion, *perfil, ancho_v, alto_v));
  STARTUPINFOW inicio{};
  inicio.cb = sizeof inicio;
  PROCESS_INFORMATION proceso{};
  if (!CreateProcessW(ancho(*msedge).c_str(), linea.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &inicio, &proceso))
    return false;
  CloseHandle(proceso.hThread);
  v.proceso = proceso.hProcess;
  v.pid = proceso.dwProcessId;
  v.lanzado_ms = GetTickCount64();
  return true;
}

// La primera ventana visible de primer nivel del proceso de Edge: la dueña del diálogo, para que
// aparezca sobre ella.
HWND ventana_de_edge(DWORD pid) {
  struct busqueda {
    DWORD pid;
    HWND hallada;
  } b{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<busqueda*>(l);
        DWORD dueno = 0;
        GetWindowThreadProcessId(h, &dueno);
        if (dueno != b->pid || !IsWindowVisible(h) || GetWindow(h, GW_OWNER)) return TRUE;
        b->hallada = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&b));
  return b.hallada;
}

// Pide a cada ventana de primer nivel de Edge que se cierre, como el botón de cerrar.
void cerrar_edge(DWORD pid) {
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        DWORD dueno = 0;
        GetWindowThreadProcessId(h, &dueno);
        if (dueno == static_cast<DWORD>(l)) PostMessageW(h, WM_CLOSE, 0, 0);
        return TRUE;
      },
      static_cast<LPARAM>(pid));
}

// --- La ventana oculta del hilo principal ---

void terminar_bucle();

LRESULT CALLBACK al_mensaje(HWND h, UINT mensaje, WPARAM w, LPARAM l) {
  if (mensaje == MENSAJE_TAREA) {
    std::unique_ptr<std::function<void()>> tarea(reinterpret_cast<std::function<void()>*>(l));
    (*tarea)();
    return 0;
  }
  if (mensaje == MENSAJE_CIERRE) {
    terminar_bucle();
    return 0;
  }
  return DefWindowProcW(h, mensaje, w, l);
}

bool crear_oculta() {
  WNDCLASSW clase{};
  clase.lpfnWndProc = al_mensaje;
  clase.hInstance = GetModuleHandleW(nullptr);
  clase.lpszClassName = L"Brenvia.ventana";
  RegisterClassW(&clase);
  oculta = CreateWindowExW(0, clase.lpszClassName, L"Brenvia", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           clase.hInstance, nullptr);
  return oculta != nullptr;
}

// Corre la tarea en el hilo principal; quien la manda no espera.
bool en_hilo_principal(std::function<void()> tarea) {
  auto* copia = new std::function<void()>(std::move(tarea));
  if (oculta && PostMessageW(oculta, MENSAJE_TAREA, 0, reinterpret_cast<LPARAM>(copia)))
    return true;
  delete copia;
  return false;
}

}  // namespace

namespace {

// --- El diálogo de guardado ---

// Suelta una interfaz COM al salir del alcance.
template <typename T>
struct com {
  T* p = nullptr;
  ~com() {
    if (p) p->Release();
  }
};

// "Archivos Base Datos (*.db)" → nombre entero y patrón "*.db".
std::pair<std::wstring, std::wstring> filtro_de_texto(const std::string& texto) {
  const auto abre = texto.rfind('('), cierra = texto.rfind(')');
  std::string patron = "*.*";
  if (abre != std::string::npos && cierra != std::string::npos && cierra > abre)
    patron = texto.substr(abre + 1, cierra - abre - 1);
  return {ancho(texto), ancho(patron)};
}

void poner_filtros(IFileSaveDialog* d, const std::vector<std::string>& filtros) {
  std::vector<std::pair<std::wstring, std::wstring>> textos;
  for (const auto& f : filtros) textos.push_back(filtro_de_texto(f));
  std::vector<COMDLG_FILTERSPEC> specs;
  for (const auto& [nombre, patron] : textos) specs.push_back({nombre.c_str(), patron.c_str()});
  if (!specs.empty()) d->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  // Lo que se escriba sin extensión recibe la del primer filtro ("*.db" → "db").
  if (!textos.empty() && textos.front().second.rfind(L"*.", 0) == 0 &&
      textos.front().second != L"*.*")
    d->SetDefaultExtension(textos.front().second.substr(2).c_str());
}

// Llegó el pedido de cierre, o el usuario cerró la ventana propia: desde entonces ningún diálogo
// se abre ni devuelve una ruta. Lo escribe el hilo principal; lo leen también los del servicio.
std::atomic<bool> cierre_pedido{false};

// Los diálogos de guardado abiertos, del más viejo al más nuevo (uno puede abrirse dentro del
// bucle de otro). Solo en el hilo principal.
std::vector<IFileDialog*> dialogos_abiertos;

// Contesta "No" a los cuadros que el diálogo tiene encima (el que pregunta si reemplazar un
// archivo que ya existe): nunca "Sí".
void contestar_no_sobre(HWND dialogo) {
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM l) -> BOOL {
        wchar_t clase[16] = L"";
        GetClassNameW(h, clase, 16);
        if (GetWindow(h, GW_OWNER) == reinterpret_cast<HWND>(l) && wcscmp(clase, L"#32770") == 0)
          EndDialog(h, IDNO);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(dialogo));
}

// Los cuadros de aviso abiertos (cómo terminó una descarga), cada uno con su ventana, que
// MessageBoxW no entrega: la anota un gancho del hilo, puesto solo hasta que el cuadro se crea.
// Solo en el hilo principal.
std::vector<HWND> avisos_abiertos;
HHOOK gancho_aviso = nullptr;

LRESULT CALLBACK al_crear_aviso(int codigo, WPARAM w, LPARAM l) {
  const HHOOK gancho = gancho_aviso;
  if (codigo == HCBT_CREATEWND && gancho) {
    wchar_t clase[16] = L"";
    GetClassNameW(reinterpret_cast<HWND>(w), clase, 16);
    if (wcscmp(clase, L"#32770") == 0) {
      avisos_abiertos.push_back(reinterpret_cast<HWND>(w));
      gancho_aviso = nullptr;
      UnhookWindowsHookEx(gancho);
    }
  }
  return CallNextHookEx(gancho, codigo, w, l);
}

// El cuadro de aviso sobre la ventana; vuelve cuando el usuario lo cierra o cuando el cierre lo
// cierra (cancelar_dialogos). Ya cerrándose, no se abre.
void mostrar_aviso(HWND dueno, const std::string& texto, bool falla) {
  if (cierre_pedido) return;
  const size_t antes = avisos_abiertos.size();
  gancho_aviso = SetWindowsHookExW(WH_CBT, al_crear_aviso, nullptr, GetCurrentThreadId());
  const UINT icono = falla ? MB_ICONERROR : MB_ICONINFORMATION;
  MessageBoxW(dueno, ancho(texto).c_str(), L"Brenvia", MB_OK | icono);
  if (gancho_aviso) UnhookWindowsHookEx(std::exchange(gancho_aviso, nullptr));  // no se creó
  // Los que se abrieron dentro del bucle de este ya volvieron: este es el último anotado.
  if (avisos_abiertos.size() > antes) avisos_abiertos.resize(antes);
  // El bucle del cuadro pudo quedarse con el WM_QUIT del cierre: se lo vuelve a dejar.
  if (cierre_pedido) PostQuitMessage(0);
}

// Cierra como cancelados los diálogos abiertos, del más nuevo al más viejo, con lo que tengan
// encima, y los cuadros de aviso. Cada uno vuelve de Show (o de MessageBoxW) cuando su bucle
// termina, después de este mensaje.
void cancelar_dialogos() {
  for (const HWND h : avisos_abiertos) EndDialog(h, IDOK);
  for (auto i = dialogos_abiertos.rbegin(); i != dialogos_abiertos.rend(); ++i) {
    com<IOleWindow> ventana;
    HWND h = nullptr;
    if (SUCCEEDED((*i)->QueryInterface(IID_PPV_ARGS(&ventana.p))) &&
        SUCCEEDED(ventana.p->GetWindow(&h)) && h)
      contestar_no_sobre(h);
    (*i)->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
  }
}

std::optional<std::filesystem::path> correr_dialogo(HWND dueno, const std::string& nombre,
                                                    const std::vector<std::string>& filtros) {
  if (cierre_pedido) return std::nullopt;
  com<IFileSaveDialog> d;
  if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&d.p))))
    return std::nullopt;
  poner_filtros(d.p, filtros);
  d.p->SetFileName(ancho(nombre).c_str());
  FILEOPENDIALOGOPTIONS opciones = 0;
  d.p->GetOptions(&opciones);
  d.p->SetOptions(opciones | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialogos_abiertos.push_back(d.p);
  const HRESULT mostrado = d.p->Show(dueno);
  std::erase(dialogos_abiertos, d.p);
  if (cierre_pedido) {
    // Lo cerró el pedido de cierre: lo que haya contestado no vale. El bucle de un diálogo pudo
    // quedarse con el WM_QUIT del pedido; se lo vuelve a dejar para el bucle de la ventana.
    PostQuitMessage(0);
    return std::nullopt;
  }
  if (FAILED(mostrado)) return std::nullopt;  // también si el usuario cancela
  com<IShellItem> elegido;
  if (FAILED(d.p->GetResult(&elegido.p))) return std::nullopt;
  PWSTR ruta = nullptr;
  if (FAILED(elegido.p->GetDisplayName(SIGDN_FILESYSPATH, &ruta))) return std::nullopt;
  std::filesystem::path resultado(ruta);
  CoTaskMemFree(ruta);
  return resultado;
}

// Lo que hacen el pedido de cierre y el cierre de la ventana propia, en el hilo principal: cancela
// los diálogos, pide a Edge que cierre sus ventanas y termina el bucle (también el del cuadro de
// mensaje que hace de ventana).
void terminar_bucle() {
  cierre_pedido = true;
  cancelar_dialogos();
  {
    std::lock_guard lock(bloqueo_creadas);
    for (auto* v : creadas)
      if (v->proceso) cerrar_edge(v->pid);
  }
  PostQuitMessage(0);
}

}  // namespace

// --- La interfaz ---

bool iniciar_toolkit() {
  // El diálogo de guardado es COM de un solo hilo: el principal.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return crear_oculta();
}

namespace {

// true si el sistema abrió la dirección (ShellExecuteW da más de 32 si pudo).
bool abrir_en_navegador(const std::string& direccion) {
  const auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", ancho(direccion).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return r > 32;
}

// La ventana propia con WebView2. false (con la línea de la consola) si hay que caer a Edge.
bool abrir_propia(ventana_principal& v, const std::string& titulo, const std::string& direccion,
                  int ancho_v, int alto_v) {
#ifdef BRENVIA_CON_WEBVIEW2
  const auto perfil = edge::carpeta_perfil(leer_entorno);
  if (!perfil) {
    anotar(std::cerr,
           "No se abre la ventana propia con WebView2 (falta LOCALAPPDATA para su carpeta); se "
           "prueba la ventana de Edge.");
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(ruta_de_utf8(*perfil), ec);
  webview2::encargos e;
  e.preguntar_destino = [](HWND dueno, const std::string& nombre) {
    return correr_dialogo(dueno, nombre, {});
  };
  e.abrir_afuera = abrir_en_navegador;
  e.avisar = mostrar_aviso;
  e.al_cerrar = terminar_bucle;
  const auto r = webview2::crear(titulo, direccion, ruta_de_utf8(*perfil), ancho_v, alto_v, e);
  if (r.estado == webview2::resultado::cierre) {
    v.cerrada = true;
    return true;
  }
  if (r.estado == webview2::resultado::lista) {
    v.propia = r.ventana;
    return true;
  }
  anotar(std::cerr, "No se abre la ventana propia con WebView2 (" + r.motivo +
                        "); se prueba la ventana de Edge.");
  return false;
#else
  (void)v, (void)titulo, (void)direccion, (void)ancho_v, (void)alto_v;
  anotar(std::cerr,
         "Esta compilación no trae la ventana propia con WebView2; se prueba la ventana de Edge.");
  return false;
#endif
}

}  // namespace

void crear_ventana(const std::string& titulo, const direcciones_entrada& direcciones, int ancho_v,
                   int alto_v) {
  // La cookie de la clave solo va a la ventana propia o al Edge de perfil propio (cuyo título es
  // el de la página que muestra); el navegador predeterminado recibe la clave como credencial.
  auto* v = new ventana_principal;
  if (!abrir_propia(*v, titulo, direcciones.ventana, ancho_v, alto_v) &&
      !lanzar_edge(*v, direcciones.ventana, ancho_v, alto_v)) {
    anotar(
        std::cerr,
        "No se halló Edge para abrir la ventana; Brenvia se abre en el navegador predeterminado.");
    if (!abrir_en_navegador(direcciones.navegador)) {
      anotar(std::cerr,
             "Tampoco se pudo abrir el navegador predeterminado; el cuadro muestra la dirección.");
      v->sin_navegador = direcciones.navegador;
    }
  }
  std::lock_guard l(bloqueo_creadas);
  creadas.push_back(v);
}

namespace {

// Un Edge que termina enseguida no abrió ventana propia: le pasó la dirección a otro Edge con el
// mismo perfil que ya estaba abierto (uno que quedó de una ejecución cortada).
constexpr ULONGLONG EDGE_PASO_LA_DIRECCION_MS = 5000;

// El cuadro que hace de ventana cuando Brenvia está en el navegador, o, si no se pudo abrir
// ninguno, el que da la dirección para pegarla en uno (Ctrl+C copia el texto de un cuadro).
void avisar_navegador(const ventana_principal& v) {
  if (v.sin_navegador.empty()) {
    MessageBoxW(nullptr, AVISO_NAVEGADOR, L"Brenvia",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    return;
  }
  const std::string texto =
      "No se pudo abrir la ventana de Brenvia ni el navegador predeterminado.\n\nAbra esta "
      "dirección en un navegador (Ctrl+C copia este texto):\n\n" +
      v.sin_navegador + "\n\nCierre este cuadro para terminar el programa.";
  MessageBoxW(nullptr, ancho(texto).c_str(), L"Brenvia", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

// Espera el proceso de Edge atendiendo los mensajes del hilo. true si Edge terminó; false si
// llegó el pedido de cierre.
bool esperar_edge(HANDLE proceso) {
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &proceso, FALSE, INFINITE, QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 + 1) return true;  // Edge terminó (o la espera falló)
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return false;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
}

// El bucle de la ventana que se abrió, hasta que se cierra o llega el pedido de cierre.
void correr_bucle() {
  const auto abiertas = ventanas();
  if (abiertas.empty()) return;
  const ventana_principal& v = *abiertas.front();
  if (v.cerrada) return;
  if (v.propia) {
    // Cerrar la ventana propia y el pedido de cierre dejan WM_QUIT (terminar_bucle).
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    return;
  }
  if (!v.proceso) return avisar_navegador(v);
  if (esperar_edge(v.proceso) && GetTickCount64() - v.lanzado_ms < EDGE_PASO_LA_DIRECCION_MS)
    avisar_navegador(v);
}

}  // namespace

void ejecutar_bucle() {
  correr_bucle();
  // La ventana se va enseguida; el programa, cuando termina la copia de un backup en curso (que
  // cortada dejaría un temporal a medias y ningún backup).
  cierre_pedido = true;
  for (auto* v : ventanas())
    if (v->propia) DestroyWindow(v->propia);
  esperar_escrituras_sin_corte();
}

std::vector<ventana_principal*> ventanas() {
  std::lock_guard l(bloqueo_creadas);
  return creadas;
}

std::optional<std::filesystem::path> dialogo_guardar(ventana_principal* v,
                                                     const std::string& nombre_sugerido,
                                                     const std::vector<std::string>& filtros) {
  // Ya cerrándose, el hilo principal no atiende más pedidos.
  if (!v || cierre_pedido) return std::nullopt;
  auto respuesta = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto futuro = respuesta->get_future();
  const DWORD pid = v->pid;
  const HWND propia = v->propia;
  if (!en_hilo_principal([=] {
        const HWND dueno = propia ? propia : pid ? ventana_de_edge(pid) : nullptr;
        respuesta->set_value(correr_dialogo(dueno, nombre_sugerido, filtros));
      }))
    return std::nullopt;
  return futuro.get();
}

void pedir_cierre() {
  if (oculta) PostMessageW(oculta, MENSAJE_CIERRE, 0, 0);
}

void mostrar_error(const std::string& mensaje) {
  MessageBoxW(nullptr, ancho(mensaje).c_str(), L"Brenvia", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace brenvia::plataforma::ventana
