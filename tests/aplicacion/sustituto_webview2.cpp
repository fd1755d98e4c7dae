// Un WebView2Loader.dll de prueba: bajo Wine no hay runtime de WebView2, así que este sustituto
// exporta los dos puntos de entrada del cargador que usa Brenvia.exe y entrega un entorno, un
// controlador y una vista propios que implementan solo lo que el programa llama (lo demás
// contesta E_NOTIMPL). Anota cada llamada en sustituto_webview2.log, al lado de la DLL, una por
// línea en UTF-8, y la prueba lee ese archivo.
//
// Hecha la navegación de entrada, la vista hace de página: pide navegaciones dentro y fuera del
// servicio, una ventana nueva y una descarga, y anota qué hizo el programa con cada una.
//
// La variable SUSTITUTO_WEBVIEW2 elige otro comportamiento: "sin_runtime" (el cargador no halla
// runtime), "mudo" (el entorno no llega nunca), "falla_controlador" (el controlador llega con
// error).
//
// La descarga tiene su operación: contestado el diálogo, pasa a COMPLETED o, si se canceló, a
// INTERRUPTED con USER_CANCELED, como en WebView2. La variable SUSTITUTO_DESCARGA la corta en
// cambio: "sin_espacio" (FILE_NO_SPACE) o "cancelada" (USER_CANCELED). Avisado el cambio, la línea
// "descarga terminada: …" se anota recién cuando el programa atendió lo que dejó en la cola de la
// ventana al recibirlo (el cuadro que muestra, si muestra uno, ya está creado).
//
// Las interfaces se arman como estructuras de C (CINTERFACE): una tabla de funciones por objeto,
// con todas sus ranuras en una función que anota la ranura y contesta E_NOTIMPL, y las pocas que
// se implementan puestas encima. En x64 hay una sola convención de llamada y limpia quien llama,
// así que esa función sirve para cualquier firma.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
// windows.h va antes que las demás cabeceras de Windows.
#include <WebView2.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- El registro ---

std::wstring carpeta_de_la_dll() {
  HMODULE yo = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&carpeta_de_la_dll), &yo);
  wchar_t ruta[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(yo, ruta, MAX_PATH * 4);
  std::wstring r(ruta, n);
  return r.substr(0, r.find_last_of(L"\\/"));
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string r(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), r.data(), n, nullptr, nullptr);
  return r;
}

void anotar(const std::string& linea) {
  static const std::wstring ruta = carpeta_de_la_dll() + L"\\sustituto_webview2.log";
  if (FILE* f = _wfopen(ruta.c_str(), L"ab")) {
    std::fprintf(f, "%s\n", linea.c_str());
    std::fclose(f);
  }
}

std::string modo() {
  const char* m = std::getenv("SUSTITUTO_WEBVIEW2");
  return m ? m : "";
}

LPWSTR copia_com(const std::wstring& texto) {
  auto* r = static_cast<LPWSTR>(CoTaskMemAlloc((texto.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(r, texto.c_str(), texto.size() + 1);
  return r;
}

// --- Objetos COM genéricos ---

template <int N>
HRESULT STDMETHODCALLTYPE no_implementado() {
  anotar("no implementado: ranura " + std::to_string(N));
  return E_NOTIMPL;
}

constexpr int RANURAS = 128;

template <int... N>
void llenar(void** tabla, std::integer_sequence<int, N...>) {
  ((tabla[N] = reinterpret_cast<void*>(&no_implementado<N>)), ...);
}

// Los datos de cualquier objeto del sustituto; la tabla de funciones va primero, como en COM.
struct objeto {
  void* tabla;
  LONG cuenta = 1;
  std::vector<const IID*> interfaces;
  std::wstring uri;  // la dirección de un evento, o la ruta de una descarga
  BOOL del_usuario = FALSE, cancelada = FALSE, manejada = FALSE;
  objeto* args = nullptr;  // del diferido y de la operación: los argumentos de su descarga
  // De la operación de una descarga: su estado, su motivo de corte y quien lo sigue.
  COREWEBVIEW2_DOWNLOAD_STATE estado = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON motivo = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  ICoreWebView2StateChangedEventHandler* al_cambiar = nullptr;
  objeto* operacion = nullptr;  // de los argumentos de una descarga
};

HRESULT STDMETHODCALLTYPE qi(void* yo, REFIID riid, void** p) {
  auto* o = static_cast<objeto*>(yo);
  *p = nullptr;
  bool sirve = IsEqualIID(riid, IID_IUnknown);
  for (const IID* i : o->interfaces) sirve = sirve || IsEqualIID(riid, *i);
  if (!sirve) return E_NOINTERFACE;
  ++o->cuenta;
  *p = yo;
  return S_OK;
}
ULONG STDMETHODCALLTYPE sumar(void* yo) { return ++static_cast<objeto*>(yo)->cuenta; }
ULONG STDMETHODCALLTYPE restar(void* yo) {
  auto* o = static_cast<objeto*>(yo);
  const LONG n = --o->cuenta;
  if (n == 0) delete o;  // las tablas quedan: son de por vida
  return n;
}

// Una tabla de funciones del tipo `Tabla`, toda en E_NOTIMPL salvo IUnknown.
template <typename Tabla>
Tabla* tabla_nueva() {
  static_assert(sizeof(Tabla) / sizeof(void*) <= RANURAS);
  void** t = new void*[RANURAS];
  llenar(t, std::make_integer_sequence<int, RANURAS>());
  auto* r = reinterpret_cast<Tabla*>(t);
  r->QueryInterface = reinterpret_cast<decltype(r->QueryInterface)>(&qi);
  r->AddRef = reinterpret_cast<decltype(r->AddRef)>(&sumar);
  r->Release = reinterpret_cast<decltype(r->Release)>(&restar);
  return r;
}

template <typename I, typename Tabla>
I* nuevo(Tabla* tabla, std::vector<const IID*> interfaces) {
  auto* o = new objeto{tabla};
  o->interfaces = std::move(interfaces);
  return reinterpret_cast<I*>(o);
}

objeto* de(void* i) { return static_cast<objeto*>(i); }

// --- Estado del sustituto (todo en el hilo de la ventana del programa) ---

HWND padre = nullptr;
ICoreWebView2* la_vista = nullptr;
ICoreWebView2NavigationStartingEventHandler* al_navegar = nullptr;
ICoreWebView2NewWindowRequestedEventHandler* al_pedir_ventana = nullptr;
ICoreWebView2DownloadStartingEventHandler* al_descargar = nullptr;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pendiente_entorno = nullptr;
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pendiente_controlador = nullptr;
ICoreWebView2Environment* el_entorno = nullptr;

std::string tamano(const RECT& r) {
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// --- Argumentos de eventos ---

HRESULT STDMETHODCALLTYPE args_uri(void* yo, LPWSTR* uri) {
  *uri = copia_com(de(yo)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_del_usuario(void* yo, BOOL* v) {
  *v = de(yo)->del_usuario;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_poner_cancelada(void* yo, BOOL v) {
  de(yo)->cancelada = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_cancelada(void* yo, BOOL* v) {
  *v = de(yo)->cancelada;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_poner_manejada(void* yo, BOOL v) {
  de(yo)->manejada = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_manejada(void* yo, BOOL* v) {
  *v = de(yo)->manejada;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_poner_ruta(void* yo, LPCWSTR ruta) {
  de(yo)->uri = ruta ? ruta : L"";
  return S_OK;
}

// --- La operación de la descarga ---

objeto* descarga_en_curso = nullptr;  // los argumentos de la descarga que va a terminar
constexpr UINT MENSAJE_ATENDIDO = WM_APP + 77;

// Una ventana de mensajes propia: el mensaje que se le deja detrás de los del programa llega
// cuando el programa ya atendió esos.
HWND ventana_de_marca() {
  static HWND h = [] {
    WNDCLASSW clase{};
    clase.lpfnWndProc = [](HWND v, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m != MENSAJE_ATENDIDO) return DefWindowProcW(v, m, w, l);
      anotar("descarga terminada: estado=" + std::to_string(w) + " motivo=" + std::to_string(l));
      return 0;
    };
    clase.hInstance = GetModuleHandleW(nullptr);
    clase.lpszClassName = L"Sustituto.marca";
    RegisterClassW(&clase);
    return CreateWindowExW(0, clase.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           clase.hInstance, nullptr);
  }();
  return h;
}

// Contestado el diálogo, la descarga termina; sin operación pedida, solo se deja la marca.
void CALLBACK terminar_descarga(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  objeto* a = std::exchange(descarga_en_curso, nullptr);
  objeto* o = a->operacion;
  if (!o) {
    PostMessageW(ventana_de_marca(), MENSAJE_ATENDIDO, -1, -1);
    return;
  }
  const char* variable = std::getenv("SUSTITUTO_DESCARGA");
  const std::string pedido = variable ? variable : "";
  o->estado = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  if (a->cancelada || pedido == "cancelada")
    o->motivo = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
  else if (pedido == "sin_espacio")
    o->motivo = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
  else
    o->estado = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
  if (o->al_cambiar)
    o->al_cambiar->lpVtbl->Invoke(o->al_cambiar,
                                  reinterpret_cast<ICoreWebView2DownloadOperation*>(o), nullptr);
  PostMessageW(ventana_de_marca(), MENSAJE_ATENDIDO, o->estado, o->motivo);
}

HRESULT STDMETHODCALLTYPE operacion_al_cambiar(void* yo, ICoreWebView2StateChangedEventHandler* h,
                                               EventRegistrationToken* ficha) {
  anotar("descarga add_StateChanged");
  h->lpVtbl->AddRef(h);
  de(yo)->al_cambiar = h;
  ficha->value = 2;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE operacion_ruta(void* yo, LPWSTR* ruta) {
  *ruta = copia_com(de(yo)->args->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE operacion_estado(void* yo, COREWEBVIEW2_DOWNLOAD_STATE* e) {
  *e = de(yo)->estado;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE operacion_motivo(void* yo, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* m) {
  *m = de(yo)->motivo;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE args_operacion(void* yo, ICoreWebView2DownloadOperation** o) {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2DownloadOperationVtbl>();
    t->add_StateChanged = reinterpret_cast<decltype(t->add_StateChanged)>(&operacion_al_cambiar);
    t->get_ResultFilePath = reinterpret_cast<decltype(t->get_ResultFilePath)>(&operacion_ruta);
    t->get_State = reinterpret_cast<decltype(t->get_State)>(&operacion_estado);
    t->get_InterruptReason = reinterpret_cast<decltype(t->get_InterruptReason)>(&operacion_motivo);
    return t;
  }();
  objeto* a = de(yo);
  if (!a->operacion) {
    a->operacion =
        de(nuevo<ICoreWebView2DownloadOperation>(tabla, {&IID_ICoreWebView2DownloadOperation}));
    a->operacion->args = a;
    sumar(a);  // la operación mantiene vivos los argumentos (no se suelta: es una prueba)
  }
  sumar(a->operacion);
  *o = reinterpret_cast<ICoreWebView2DownloadOperation*>(a->operacion);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE diferido_completar(void* yo) {
  objeto* a = de(yo)->args;
  anotar("descarga: ruta=" + utf8(a->uri) + " cancelada=" + std::to_string(a->cancelada) +
         " manejada=" + std::to_string(a->manejada));
  // Como en WebView2, el cambio de estado llega después, fuera de esta llamada.
  descarga_en_curso = a;
  SetTimer(nullptr, 0, 10, terminar_descarga);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE descarga_diferir(void* yo, ICoreWebView2Deferral** d) {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2DeferralVtbl>();
    t->Complete = reinterpret_cast<decltype(t->Complete)>(&diferido_completar);
    return t;
  }();
  *d = nuevo<ICoreWebView2Deferral>(tabla, {&IID_ICoreWebView2Deferral});
  de(*d)->args = de(yo);
  sumar(yo);  // el diferido mantiene vivos los argumentos (no se suelta: es una prueba)
  return S_OK;
}

void navegar_desde_la_pagina(const std::wstring& uri, BOOL del_usuario) {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2NavigationStartingEventArgsVtbl>();
    t->get_Uri = reinterpret_cast<decltype(t->get_Uri)>(&args_uri);
    t->get_IsUserInitiated = reinterpret_cast<decltype(t->get_IsUserInitiated)>(&args_del_usuario);
    t->put_Cancel = reinterpret_cast<decltype(t->put_Cancel)>(&args_poner_cancelada);
    t->get_Cancel = reinterpret_cast<decltype(t->get_Cancel)>(&args_cancelada);
    return t;
  }();
  auto* a = nuevo<ICoreWebView2NavigationStartingEventArgs>(
      tabla, {&IID_ICoreWebView2NavigationStartingEventArgs});
  de(a)->uri = uri;
  de(a)->del_usuario = del_usuario;
  al_navegar->lpVtbl->Invoke(al_navegar, la_vista, a);
  anotar("navegacion: " + utf8(uri) + " usuario=" + std::to_string(del_usuario) +
         " cancelada=" + std::to_string(de(a)->cancelada));
  restar(a);
}

void pedir_ventana_nueva(const std::wstring& uri) {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    t->get_Uri = reinterpret_cast<decltype(t->get_Uri)>(&args_uri);
    t->get_IsUserInitiated = reinterpret_cast<decltype(t->get_IsUserInitiated)>(&args_del_usuario);
    t->put_Handled = reinterpret_cast<decltype(t->put_Handled)>(&args_poner_manejada);
    t->get_Handled = reinterpret_cast<decltype(t->get_Handled)>(&args_manejada);
    return t;
  }();
  auto* a = nuevo<ICoreWebView2NewWindowRequestedEventArgs>(
      tabla, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
  de(a)->uri = uri;
  de(a)->del_usuario = TRUE;
  al_pedir_ventana->lpVtbl->Invoke(al_pedir_ventana, la_vista, a);
  anotar("ventana nueva: " + utf8(uri) + " manejada=" + std::to_string(de(a)->manejada));
  restar(a);
}

void empezar_descarga(const std::wstring& ruta_propuesta) {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2DownloadStartingEventArgsVtbl>();
    t->get_ResultFilePath = reinterpret_cast<decltype(t->get_ResultFilePath)>(&args_uri);
    t->put_ResultFilePath = reinterpret_cast<decltype(t->put_ResultFilePath)>(&args_poner_ruta);
    t->put_Cancel = reinterpret_cast<decltype(t->put_Cancel)>(&args_poner_cancelada);
    t->get_Cancel = reinterpret_cast<decltype(t->get_Cancel)>(&args_cancelada);
    t->put_Handled = reinterpret_cast<decltype(t->put_Handled)>(&args_poner_manejada);
    t->get_Handled = reinterpret_cast<decltype(t->get_Handled)>(&args_manejada);
    t->GetDeferral = reinterpret_cast<decltype(t->GetDeferral)>(&descarga_diferir);
    t->get_DownloadOperation =
        reinterpret_cast<decltype(t->get_DownloadOperation)>(&args_operacion);
    return t;
  }();
  auto* a = nuevo<ICoreWebView2DownloadStartingEventArgs>(
      tabla, {&IID_ICoreWebView2DownloadStartingEventArgs});
  de(a)->uri = ruta_propuesta;
  al_descargar->lpVtbl->Invoke(al_descargar, la_vista, a);
  anotar("descarga pedida: " + utf8(ruta_propuesta));
  restar(a);
}

// Lo que haría una persona en la página, una vez cargada la entrada.
void CALLBACK guion(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (!al_navegar || !al_pedir_ventana || !al_descargar) {
    anotar("guion: faltan manejadores");
    return;
  }
  navegar_desde_la_pagina(L"http://127.0.0.1:8000/estado-arca", FALSE);
  navegar_desde_la_pagina(L"https://www.afip.gob.ar/ayuda", TRUE);
  navegar_desde_la_pagina(L"http://127.0.0.1:8001/", FALSE);
  navegar_desde_la_pagina(L"http://127.0.0.1:8000@ejemplo.com/", FALSE);
  navegar_desde_la_pagina(L"file:///C:/windows/win.ini", TRUE);
  pedir_ventana_nueva(L"https://ejemplo.com/nueva");
  pedir_ventana_nueva(L"http://127.0.0.1:8000/");
  empezar_descarga(L"C:\\users\\Descargas\\Reporte_APOC_JOSÉ PÉREZ.xlsx");
  anotar("guion: hecho");
}

// --- La vista ---

HRESULT STDMETHODCALLTYPE vista_navegar(void*, LPCWSTR uri) {
  anotar("Navigate: " + utf8(uri));
  // La navegación de entrada también pasa por el evento, como en WebView2.
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (al_navegar) navegar_desde_la_pagina(L"http://127.0.0.1:8000/", FALSE);
  });
  SetTimer(nullptr, 0, 50, guion);
  return S_OK;
}

template <typename H>
HRESULT STDMETHODCALLTYPE guardar_manejador(H** destino, const char* nombre, H* h,
                                            EventRegistrationToken* ficha) {
  anotar(nombre);
  h->lpVtbl->AddRef(h);
  *destino = h;
  ficha->value = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE vista_al_navegar(void*, ICoreWebView2NavigationStartingEventHandler* h,
                                           EventRegistrationToken* ficha) {
  return guardar_manejador(&al_navegar, "add_NavigationStarting", h, ficha);
}
HRESULT STDMETHODCALLTYPE vista_al_pedir_ventana(void*,
                                                 ICoreWebView2NewWindowRequestedEventHandler* h,
                                                 EventRegistrationToken* ficha) {
  return guardar_manejador(&al_pedir_ventana, "add_NewWindowRequested", h, ficha);
}
HRESULT STDMETHODCALLTYPE vista_al_descargar(void*, ICoreWebView2DownloadStartingEventHandler* h,
                                             EventRegistrationToken* ficha) {
  return guardar_manejador(&al_descargar, "add_DownloadStarting", h, ficha);
}

HRESULT STDMETHODCALLTYPE ajuste(void*, BOOL v, const char* nombre) {
  anotar(std::string(nombre) + "(" + std::to_string(v) + ")");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ajuste_herramientas(void* yo, BOOL v) {
  return ajuste(yo, v, "put_AreDevToolsEnabled");
}
HRESULT STDMETHODCALLTYPE ajuste_menu(void* yo, BOOL v) {
  return ajuste(yo, v, "put_AreDefaultContextMenusEnabled");
}

HRESULT STDMETHODCALLTYPE vista_ajustes(void*, ICoreWebView2Settings** a) {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2SettingsVtbl>();
    t->put_AreDevToolsEnabled =
        reinterpret_cast<decltype(t->put_AreDevToolsEnabled)>(&ajuste_herramientas);
    t->put_AreDefaultContextMenusEnabled =
        reinterpret_cast<decltype(t->put_AreDefaultContextMenusEnabled)>(&ajuste_menu);
    return t;
  }();
  *a = nuevo<ICoreWebView2Settings>(tabla, {&IID_ICoreWebView2Settings});
  return S_OK;
}

ICoreWebView2* vista_nueva() {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2_4Vtbl>();
    t->Navigate = reinterpret_cast<decltype(t->Navigate)>(&vista_navegar);
    t->add_NavigationStarting =
        reinterpret_cast<decltype(t->add_NavigationStarting)>(&vista_al_navegar);
    t->add_NewWindowRequested =
        reinterpret_cast<decltype(t->add_NewWindowRequested)>(&vista_al_pedir_ventana);
    t->add_DownloadStarting =
        reinterpret_cast<decltype(t->add_DownloadStarting)>(&vista_al_descargar);
    t->get_Settings = reinterpret_cast<decltype(t->get_Settings)>(&vista_ajustes);
    return t;
  }();
  return nuevo<ICoreWebView2>(tabla, {&IID_ICoreWebView2, &IID_ICoreWebView2_2,
                                      &IID_ICoreWebView2_3, &IID_ICoreWebView2_4});
}

// --- El controlador ---

HRESULT STDMETHODCALLTYPE controlador_vista(void*, ICoreWebView2** v) {
  if (!la_vista) la_vista = vista_nueva();
  sumar(la_vista);
  *v = la_vista;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controlador_bordes(void*, RECT r) {
  anotar("put_Bounds: " + tamano(r));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controlador_visible(void*, BOOL v) {
  anotar("put_IsVisible(" + std::to_string(v) + ")");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controlador_cerrar(void*) {
  anotar("Close");
  return S_OK;
}

ICoreWebView2Controller* controlador_nuevo() {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2ControllerVtbl>();
    t->get_CoreWebView2 = reinterpret_cast<decltype(t->get_CoreWebView2)>(&controlador_vista);
    t->put_Bounds = reinterpret_cast<decltype(t->put_Bounds)>(&controlador_bordes);
    t->put_IsVisible = reinterpret_cast<decltype(t->put_IsVisible)>(&controlador_visible);
    t->Close = reinterpret_cast<decltype(t->Close)>(&controlador_cerrar);
    return t;
  }();
  return nuevo<ICoreWebView2Controller>(tabla, {&IID_ICoreWebView2Controller});
}

void CALLBACK entregar_controlador(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto* h = std::exchange(pendiente_controlador, nullptr);
  if (modo() == "falla_controlador") {
    anotar("controlador: E_FAIL");
    h->lpVtbl->Invoke(h, E_FAIL, nullptr);
  } else {
    ICoreWebView2Controller* c = controlador_nuevo();
    h->lpVtbl->Invoke(h, S_OK, c);
    restar(c);
  }
  h->lpVtbl->Release(h);
}

// --- El entorno ---

HRESULT STDMETHODCALLTYPE opciones_privado(void* yo, BOOL v) {
  de(yo)->cancelada = v;  // guarda el modo InPrivate pedido
  anotar("put_IsInPrivateModeEnabled(" + std::to_string(v) + ")");
  return S_OK;
}

HRESULT STDMETHODCALLTYPE entorno_opciones(void*, ICoreWebView2ControllerOptions** o) {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2ControllerOptionsVtbl>();
    t->put_IsInPrivateModeEnabled =
        reinterpret_cast<decltype(t->put_IsInPrivateModeEnabled)>(&opciones_privado);
    return t;
  }();
  *o = nuevo<ICoreWebView2ControllerOptions>(tabla, {&IID_ICoreWebView2ControllerOptions});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
entorno_controlador(void*, HWND ventana, ICoreWebView2ControllerOptions* o,
                    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  padre = ventana;
  wchar_t titulo[256] = L"";
  GetWindowTextW(ventana, titulo, 256);
  RECT exterior{}, cliente{};
  GetWindowRect(ventana, &exterior);
  GetClientRect(ventana, &cliente);
  anotar("CreateCoreWebView2ControllerWithOptions: titulo=" + utf8(titulo) +
         " ventana=" + tamano(exterior) + " visible=" + std::to_string(IsWindowVisible(ventana)) +
         " privado=" + std::to_string(o ? de(o)->cancelada : -1));
  h->lpVtbl->AddRef(h);
  pendiente_controlador = h;
  SetTimer(nullptr, 0, 10, entregar_controlador);
  return S_OK;
}

ICoreWebView2Environment* entorno_nuevo() {
  static auto* tabla = [] {
    auto* t = tabla_nueva<ICoreWebView2Environment10Vtbl>();
    t->CreateCoreWebView2ControllerOptions =
        reinterpret_cast<decltype(t->CreateCoreWebView2ControllerOptions)>(&entorno_opciones);
    t->CreateCoreWebView2ControllerWithOptions =
        reinterpret_cast<decltype(t->CreateCoreWebView2ControllerWithOptions)>(
            &entorno_controlador);
    return t;
  }();
  return nuevo<ICoreWebView2Environment>(
      tabla, {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment10});
}

void CALLBACK entregar_entorno(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto* h = std::exchange(pendiente_entorno, nullptr);
  el_entorno = entorno_nuevo();
  h->lpVtbl->Invoke(h, S_OK, el_entorno);
  h->lpVtbl->Release(h);
}

}  // namespace

// --- Los puntos de entrada del cargador ---

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  anotar("GetAvailableCoreWebView2BrowserVersionString");
  if (modo() == "sin_runtime") {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = copia_com(L"131.0.2903.40");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR carpeta_navegador, PCWSTR carpeta_datos, ICoreWebView2EnvironmentOptions* opciones,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
  anotar("CreateCoreWebView2EnvironmentWithOptions: navegador=" +
         utf8(carpeta_navegador ? carpeta_navegador : L"(ninguno)") +
         " datos=" + utf8(carpeta_datos ? carpeta_datos : L"(ninguna)") +
         " opciones=" + (opciones ? "sí" : "no"));
  if (modo() == "mudo") return S_OK;  // el entorno no llega nunca
  h->lpVtbl->AddRef(h);
  pendiente_entorno = h;
  SetTimer(nullptr, 0, 10, entregar_entorno);
  return S_OK;
}
