// La ventana propia con WebView2. El cargador WebView2Loader.dll (del SDK de Microsoft, al lado de
// Brenvia.exe) busca el runtime instalado y crea el entorno; el entorno crea el controlador sobre
// nuestra ventana, y el controlador da la vista. Todo llega por llamadas asíncronas en el hilo de
// la ventana, que mientras tanto atiende sus mensajes; nada de esto bloquea en un evento de la
// vista: los diálogos y el navegador de afuera corren después, por un mensaje a la ventana.
//
// Se usa solo WebView2.h del SDK (WebView2EnvironmentOptions.h necesita wrl/implements.h, que
// MinGW no trae, y el entorno no lleva opciones: el modo InPrivate va en las del controlador).
#include "plataforma/ventana_webview2.h"

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "plataforma/sistema.h"

namespace brenvia::plataforma::ventana::webview2 {

namespace {

constexpr UINT MENSAJE_TAREA = WM_APP + 10;  // lParam: std::function<void()>* a correr y borrar
constexpr const wchar_t* CLASE_VENTANA = L"Brenvia.webview2";

std::wstring ancho(const std::string& utf8) { return ruta_de_utf8(utf8).native(); }

std::string utf8(const wchar_t* texto) {
  return texto ? utf8_de_ruta(std::filesystem::path(texto)) : std::string();
}

std::string hex(HRESULT hr) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "0x%08lX", static_cast<unsigned long>(hr));
  return texto;
}

// Una interfaz COM que se suelta al salir del alcance; se copia con AddRef.
template <typename T>
class com {
 public:
  com() = default;
  com(const com& otro) : p_(otro.p_) {
    if (p_) p_->AddRef();
  }
  com& operator=(com otro) {
    std::swap(p_, otro.p_);
    return *this;
  }
  ~com() {
    if (p_) p_->Release();
  }
  // Toma una referencia más de `p`.
  static com de(T* p) {
    com c;
    c.p_ = p;
    if (p) p->AddRef();
    return c;
  }
  T** poner() {
    *this = com();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <typename I>
com<I> pedir(IUnknown* objeto, const IID& iid) {
  com<I> r;
  if (objeto) objeto->QueryInterface(iid, reinterpret_cast<void**>(r.poner()));
  return r;
}

// Un texto que entrega WebView2 (memoria de CoTaskMemAlloc), como UTF-8.
std::string tomar_texto(LPWSTR texto) {
  std::string r = utf8(texto);
  CoTaskMemFree(texto);
  return r;
}

// El manejador de un evento o de una llamada asíncrona de WebView2: la interfaz COM de una sola
// función Invoke, hecha con una función nuestra.
template <typename Interfaz, typename... Argumentos>
class manejador final : public Interfaz {
 public:
  using funcion = std::function<HRESULT(Argumentos...)>;
  manejador(const IID& iid, funcion f) : iid_(iid), f_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** p) override {
    if (!p) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *p = static_cast<Interfaz*>(this);
      AddRef();
      return S_OK;
    }
    *p = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++cuenta_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG quedan = --cuenta_;
    if (quedan == 0) delete this;
    return quedan;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Argumentos... a) override { return f_(a...); }

 private:
  ~manejador() = default;
  const IID& iid_;
  funcion f_;
  std::atomic<ULONG> cuenta_{1};
};

// Crea el manejador con la referencia que se entrega a WebView2.
template <typename M>
com<M> hacer(const IID& iid, typename M::funcion f) {
  com<M> c;
  *c.poner() = new M(iid, std::move(f));
  return c;
}

using al_crear_entorno = manejador<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*>;
using al_crear_controlador = manejador<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       HRESULT, ICoreWebView2Controller*>;
using al_navegar = manejador<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                             ICoreWebView2NavigationStartingEventArgs*>;
using al_pedir_ventana = manejador<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using al_descargar = manejador<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                               ICoreWebView2DownloadStartingEventArgs*>;
using al_cambiar_descarga =
    manejador<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*, IUnknown*>;

enum class etapa { esperando, lista, fallo };

// Lo de la única ventana propia. Lo comparten la espera de crear() y las llamadas de WebView2,
// todas en el hilo de la ventana; si la espera se rinde, lo que llegue tarde se descarta.
struct estado {
  HWND ventana = nullptr;
  std::string origen;  // "http://127.0.0.1:8000/": lo único adonde navega la vista
  encargos e;
  etapa paso = etapa::esperando;
  std::string motivo;
  bool descartada = false;  // la ventana se destruye para caer a otra: no termina el programa
  com<ICoreWebView2Controller> controlador;
  com<ICoreWebView2> vista;
};

std::shared_ptr<estado> actual;  // solo en el hilo de la ventana

void fallar(estado& s, std::string motivo) {
  if (s.paso != etapa::esperando) return;
  s.paso = etapa::fallo;
  s.motivo = std::move(motivo);
}

// Corre la tarea en el hilo de la ventana, fuera del evento de WebView2 que la pide.
void despues(HWND ventana, std::function<void()> tarea) {
  auto* copia = new std::function<void()>(std::move(tarea));
  if (!PostMessageW(ventana, MENSAJE_TAREA, 0, reinterpret_cast<LPARAM>(copia))) delete copia;
}

// El origen de la dirección ("http://127.0.0.1:8000/?clave=…" → "http://127.0.0.1:8000/").
std::string origen_de(const std::string& direccion) {
  const auto esquema = direccion.find("://");
  if (esquema == std::string::npos) return direccion;
  const auto camino = direccion.find_first_of("/?#", esquema + 3);
  return (camino == std::string::npos ? direccion : direccion.substr(0, camino)) + "/";
}

bool dentro_del_servicio(const estado& s, const std::string& uri) {
  return uri.rfind(s.origen, 0) == 0 || uri + "/" == s.origen;
}

bool es_web(const std::string& uri) {
  return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

// Una dirección de afuera que pidió el usuario (un enlace) va al navegador predeterminado.
void mandar_afuera(estado& s, const std::string& uri, BOOL del_usuario) {
  if (!del_usuario || !es_web(uri) || !s.e.abrir_afuera) return;
  auto abrir = s.e.abrir_afuera;
  despues(s.ventana, [abrir, uri] { abrir(uri); });
}

HRESULT al_empezar_navegacion(estado& s, ICoreWebView2NavigationStartingEventArgs* a) {
  LPWSTR texto = nullptr;
  if (FAILED(a->get_Uri(&texto))) return a->put_Cancel(TRUE);
  const std::string uri = tomar_texto(texto);
  if (dentro_del_servicio(s, uri)) return S_OK;
  a->put_Cancel(TRUE);
  BOOL del_usuario = FALSE;
  a->get_IsUserInitiated(&del_usuario);
  mandar_afuera(s, uri, del_usuario);
  return S_OK;
}

// Ninguna ventana nueva: lo de afuera pedido por el usuario va al navegador predeterminado.
HRESULT al_pedir_ventana_nueva(estado& s, ICoreWebView2NewWindowRequestedEventArgs* a) {
  a->put_Handled(TRUE);
  LPWSTR texto = nullptr;
  if (FAILED(a->get_Uri(&texto))) return S_OK;
  const std::string uri = tomar_texto(texto);
  BOOL del_usuario = FALSE;
  a->get_IsUserInitiated(&del_usuario);
  if (!dentro_del_servicio(s, uri)) mandar_afuera(s, uri, del_usuario);
  return S_OK;
}

// Las descargas de la ventana son los libros de Excel de los hallazgos; otra cosa se nombra
// como archivo.
bool es_libro(const std::string& ruta) {
  if (ruta.size() < 5) return false;
  std::string extension = ruta.substr(ruta.size() - 5);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension == ".xlsx";
}

// Por qué WebView2 cortó la descarga, en castellano.
std::string motivo_de(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON motivo) {
  switch (motivo) {
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED:
      return "No hay permiso para escribir en ese lugar.";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
      return "No hay espacio suficiente en el disco.";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG:
      return "La ruta del archivo es demasiado larga.";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE:
      return "El archivo es demasiado grande para ese disco.";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED:
      return "El sistema bloqueó el archivo (el antivirus o una directiva del equipo).";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH:
      return "No se pudo escribir el archivo en ese lugar.";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST:
      return "Se cortó la conexión con el servicio durante la descarga.";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN:
      return "La descarga se cortó al cerrarse la ventana.";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED:
      return "El proceso de descargas de WebView2 se cerró de golpe.";
    default:
      if (motivo >= COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED &&
          motivo <= COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT)
        return "El servicio no entregó el archivo entero.";
      return "La descarga falló (motivo " + std::to_string(static_cast<int>(motivo)) +
             " de WebView2).";
  }
}

// Cómo terminó la descarga, en un cuadro sobre la ventana, como en la ventana de Linux: dónde se
// guardó, o por qué no se pudo guardar. Nada si el usuario la canceló, ni mientras sigue. Corre
// después del evento, por un mensaje a la ventana: el cuadro tiene su propio bucle.
HRESULT al_cambiar_estado(estado& s, ICoreWebView2DownloadOperation* operacion, bool& avisado) {
  COREWEBVIEW2_DOWNLOAD_STATE estado_descarga = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (avisado || !s.e.avisar || FAILED(operacion->get_State(&estado_descarga)) ||
      estado_descarga == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
    return S_OK;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON motivo = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  if (estado_descarga == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
      (FAILED(operacion->get_InterruptReason(&motivo)) ||
       motivo == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED))
    return S_OK;
  avisado = true;
  LPWSTR texto = nullptr;
  const std::string ruta =
      SUCCEEDED(operacion->get_ResultFilePath(&texto)) ? tomar_texto(texto) : std::string();
  std::string aviso;
  const bool falla = estado_descarga == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  if (falla) {
    aviso = es_libro(ruta) ? "No se pudo guardar el libro" : "No se pudo guardar el archivo";
    if (!ruta.empty()) aviso += " en " + ruta;
    aviso += "\n\n" + motivo_de(motivo);
  } else {
    aviso = std::string(es_libro(ruta) ? "Libro" : "Archivo") + " guardado en " + ruta;
  }
  auto avisar = s.e.avisar;
  const HWND ventana = s.ventana;
  despues(ventana, [=] { avisar(ventana, aviso, falla); });
  return S_OK;
}

// Una descarga (Content-Disposition: attachment) pregunta dónde guardarse con el diálogo nativo
// sobre la ventana, propuesto el nombre que sugiere la respuesta. El evento queda diferido hasta
// que el usuario contesta. Desde ya se sigue su estado, para avisar cómo termina.
HRESULT al_empezar_descarga(estado& s, const std::weak_ptr<estado>& debil,
                            ICoreWebView2DownloadStartingEventArgs* a) {
  LPWSTR texto = nullptr;
  std::string nombre;
  if (SUCCEEDED(a->get_ResultFilePath(&texto)) && texto)
    nombre = utf8_de_ruta(std::filesystem::path(texto).filename());
  CoTaskMemFree(texto);
  if (nombre.empty()) nombre = "descarga";
  com<ICoreWebView2Deferral> diferido;
  if (FAILED(a->GetDeferral(diferido.poner())) || !diferido || !s.e.preguntar_destino) {
    a->put_Cancel(TRUE);
    return S_OK;
  }
  com<ICoreWebView2DownloadOperation> operacion;
  if (SUCCEEDED(a->get_DownloadOperation(operacion.poner())) && operacion) {
    // El manejador no guarda la operación (que lo guarda a él): la recibe en cada llamada.
    auto avisado = std::make_shared<bool>(false);
    auto cambio = hacer<al_cambiar_descarga>(
        IID_ICoreWebView2StateChangedEventHandler,
        [debil, avisado](ICoreWebView2DownloadOperation* o, IUnknown*) -> HRESULT {
          auto s = debil.lock();
          return s && o ? al_cambiar_estado(*s, o, *avisado) : S_OK;
        });
    EventRegistrationToken ficha{};
    operacion->add_StateChanged(cambio.get(), &ficha);
  }
  auto argumentos = com<ICoreWebView2DownloadStartingEventArgs>::de(a);
  auto preguntar = s.e.preguntar_destino;
  const HWND ventana = s.ventana;
  despues(ventana, [=] {
    const auto destino = preguntar(ventana, nombre);
    if (destino)
      argumentos->put_ResultFilePath(destino->c_str());
    else
      argumentos->put_Cancel(TRUE);
    argumentos->put_Handled(TRUE);  // sin el aviso de descargas propio de WebView2
    diferido->Complete();
  });
  return S_OK;
}

void ajustar_vista(estado& s) {
  if (!s.controlador) return;
  RECT cliente{};
  GetClientRect(s.ventana, &cliente);
  s.controlador->put_Bounds(cliente);
}

// La vista recién creada: sus ajustes, sus eventos y la dirección de entrada. Un fallo aquí deja
// la ventana sin garantías (navegaría afuera, descargaría sin preguntar): se cae a otra.
void preparar_vista(const std::shared_ptr<estado>& s, ICoreWebView2Controller* controlador,
                    const std::string& direccion) {
  s->controlador = com<ICoreWebView2Controller>::de(controlador);
  if (FAILED(controlador->get_CoreWebView2(s->vista.poner())) || !s->vista)
    return fallar(*s, "el controlador de WebView2 no entregó la vista");
  com<ICoreWebView2Settings> ajustes;
  if (SUCCEEDED(s->vista->get_Settings(ajustes.poner())) && ajustes) {
    ajustes->put_AreDevToolsEnabled(FALSE);
    ajustes->put_AreDefaultContextMenusEnabled(FALSE);
    ajustes->put_IsStatusBarEnabled(FALSE);
  }
  std::weak_ptr<estado> debil = s;
  EventRegistrationToken ficha{};
  auto navegacion = hacer<al_navegar>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [debil](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) -> HRESULT {
        auto s = debil.lock();
        return s ? al_empezar_navegacion(*s, a) : a->put_Cancel(TRUE);
      });
  if (FAILED(s->vista->add_NavigationStarting(navegacion.get(), &ficha)))
    return fallar(*s, "la vista de WebView2 no deja vigilar la navegación");
  // Los marcos internos siguen la misma regla (las páginas del servicio no tienen ninguno).
  s->vista->add_FrameNavigationStarting(navegacion.get(), &ficha);
  auto ventana_nueva = hacer<al_pedir_ventana>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [debil](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) -> HRESULT {
        auto s = debil.lock();
        return s ? al_pedir_ventana_nueva(*s, a) : a->put_Handled(TRUE);
      });
  if (FAILED(s->vista->add_NewWindowRequested(ventana_nueva.get(), &ficha)))
    return fallar(*s, "la vista de WebView2 no deja vigilar las ventanas nuevas");
  auto vista4 = pedir<ICoreWebView2_4>(s->vista.get(), IID_ICoreWebView2_4);
  auto descarga = hacer<al_descargar>(
      IID_ICoreWebView2DownloadStartingEventHandler,
      [debil](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a) -> HRESULT {
        auto s = debil.lock();
        return s ? al_empezar_descarga(*s, debil, a) : a->put_Cancel(TRUE);
      });
  if (!vista4 || FAILED(vista4->add_DownloadStarting(descarga.get(), &ficha)))
    return fallar(*s, "el runtime de WebView2 no deja atender las descargas");
  ajustar_vista(*s);
  controlador->put_IsVisible(TRUE);
  const HRESULT hr = s->vista->Navigate(ancho(direccion).c_str());
  if (FAILED(hr))
    return fallar(*s, "la vista de WebView2 no navegó a la entrada (" + hex(hr) + ")");
  controlador->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  s->paso = etapa::lista;
}

// El entorno creado: un controlador InPrivate sobre la ventana (cookies, caché e historial solo
// en memoria, también la cookie de la clave).
HRESULT al_tener_entorno(const std::shared_ptr<estado>& s, HRESULT resultado,
                         ICoreWebView2Environment* entorno, const std::string& direccion) {
  if (s->paso != etapa::esperando) return S_OK;
  if (FAILED(resultado) || !entorno)
    return fallar(*s, "el entorno de WebView2 no se pudo crear (" + hex(resultado) + ")"), S_OK;
  auto entorno10 = pedir<ICoreWebView2Environment10>(entorno, IID_ICoreWebView2Environment10);
  com<ICoreWebView2ControllerOptions> opciones;
  if (!entorno10 || FAILED(entorno10->CreateCoreWebView2ControllerOptions(opciones.poner())) ||
      !opciones || FAILED(opciones->put_IsInPrivateModeEnabled(TRUE)))
    return fallar(*s, "el runtime de WebView2 es anterior al modo InPrivate"), S_OK;
  auto listo = hacer<al_crear_controlador>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [s, direccion](HRESULT r, ICoreWebView2Controller* controlador) -> HRESULT {
        if (s->paso != etapa::esperando) {
          if (controlador) controlador->Close();  // llegó tarde: ya se cayó a otra ventana
          return S_OK;
        }
        if (FAILED(r) || !controlador)
          return fallar(*s, "el controlador de WebView2 no se pudo crear (" + hex(r) + ")"), S_OK;
        preparar_vista(s, controlador, direccion);
        return S_OK;
      });
  const HRESULT hr =
      entorno10->CreateCoreWebView2ControllerWithOptions(s->ventana, opciones.get(), listo.get());
  if (FAILED(hr)) fallar(*s, "el controlador de WebView2 no se pudo pedir (" + hex(hr) + ")");
  return S_OK;
}

LRESULT CALLBACK al_mensaje(HWND h, UINT mensaje, WPARAM w, LPARAM l) {
  switch (mensaje) {
    case MENSAJE_TAREA: {
      std::unique_ptr<std::function<void()>> tarea(reinterpret_cast<std::function<void()>*>(l));
      (*tarea)();
      return 0;
    }
    case WM_SIZE:
      if (actual && actual->ventana == h) ajustar_vista(*actual);
      return 0;
    case WM_DPICHANGED: {
      const RECT* propuesto = reinterpret_cast<const RECT*>(l);
      SetWindowPos(h, nullptr, propuesto->left, propuesto->top, propuesto->right - propuesto->left,
                   propuesto->bottom - propuesto->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      if (actual && actual->ventana == h && actual->e.al_cerrar) {
        const auto cerrar = actual->e.al_cerrar;
        cerrar();
        return 0;
      }
      return DefWindowProcW(h, mensaje, w, l);
    case WM_DESTROY:
      if (actual && actual->ventana == h) {
        if (actual->controlador) actual->controlador->Close();
        if (!actual->descartada) PostQuitMessage(0);  // cerrar la ventana termina el programa
      }
      return 0;
    default:
      return DefWindowProcW(h, mensaje, w, l);
  }
}

// El primer icono de los recursos del programa, si tiene alguno.
HICON icono_del_programa(HINSTANCE instancia) {
  HICON icono = nullptr;
  EnumResourceNamesW(
      instancia, RT_GROUP_ICON,
      [](HMODULE m, LPCWSTR, LPWSTR nombre, LONG_PTR l) -> BOOL {
        *reinterpret_cast<HICON*>(l) = LoadIconW(m, nombre);
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&icono));
  return icono;
}

HWND crear_ventana_propia(const std::string& titulo, int ancho_v, int alto_v) {
  const HINSTANCE instancia = GetModuleHandleW(nullptr);
  WNDCLASSEXW clase{};
  clase.cbSize = sizeof clase;
  clase.lpfnWndProc = al_mensaje;
  clase.hInstance = instancia;
  clase.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  clase.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  clase.hIcon = icono_del_programa(instancia);
  clase.lpszClassName = CLASE_VENTANA;
  RegisterClassExW(&clase);
  const HWND h =
      CreateWindowExW(0, CLASE_VENTANA, ancho(titulo).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, ancho_v, alto_v, nullptr, nullptr, instancia, nullptr);
  if (!h) return nullptr;
  // El tamaño pedido es a 96 DPI; en un monitor con otra escala se agranda en proporción.
  const UINT dpi = GetDpiForWindow(h);
  if (dpi != 0 && dpi != USER_DEFAULT_SCREEN_DPI)
    SetWindowPos(h, nullptr, 0, 0, MulDiv(ancho_v, dpi, USER_DEFAULT_SCREEN_DPI),
                 MulDiv(alto_v, dpi, USER_DEFAULT_SCREEN_DPI),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return h;
}

DWORD plazo_ms() {
  const auto texto = variable_entorno("BRENVIA_PLAZO_WEBVIEW2_MS");
  if (!texto) return PLAZO_MS;
  try {
    return static_cast<DWORD>(std::stoul(*texto));
  } catch (const std::exception&) {
    return PLAZO_MS;
  }
}

// Atiende los mensajes del hilo hasta que la vista está lista o falló, o pasa el plazo. false si
// llegó WM_QUIT.
bool esperar_vista(estado& s, DWORD plazo) {
  const ULONGLONG limite = GetTickCount64() + plazo;
  while (s.paso == etapa::esperando) {
    const ULONGLONG ahora = GetTickCount64();
    if (ahora >= limite) {
      fallar(s, "WebView2 no respondió en " + std::to_string(plazo / 1000) + " s");
      break;
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(limite - ahora), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG m;
    while (s.paso == etapa::esperando && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return false;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return true;
}

std::filesystem::path carpeta_del_programa() {
  std::wstring ruta(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size()));
    if (n == 0) return {};
    if (n < ruta.size()) {
      ruta.resize(n);
      break;
    }
    ruta.resize(ruta.size() * 2);
  }
  return std::filesystem::path(ruta).parent_path();
}

using fn_version = decltype(&GetAvailableCoreWebView2BrowserVersionString);
using fn_entorno = decltype(&CreateCoreWebView2EnvironmentWithOptions);

struct cargador {
  fn_version version = nullptr;
  fn_entorno entorno = nullptr;
};

// El cargador de la carpeta del programa, por su ruta completa: nunca uno del camino de búsqueda.
std::optional<cargador> cargar(std::string& motivo) {
  const auto ruta = carpeta_del_programa() / L"WebView2Loader.dll";
  const HMODULE m = LoadLibraryW(ruta.c_str());
  if (!m) {
    motivo = "no se pudo cargar " + utf8_de_ruta(ruta) + " (error " +
             std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  cargador c;
  c.version = reinterpret_cast<fn_version>(
      reinterpret_cast<void*>(GetProcAddress(m, "GetAvailableCoreWebView2BrowserVersionString")));
  c.entorno = reinterpret_cast<fn_entorno>(
      reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!c.version || !c.entorno) {
    motivo = utf8_de_ruta(ruta) + " no es el cargador de WebView2";
    return std::nullopt;
  }
  return c;
}

}  // namespace

intento crear(const std::string& titulo, const std::string& direccion,
              const std::filesystem::path& perfil, int ancho_v, int alto_v, encargos e) {
  intento r;
  const auto c = cargar(r.motivo);
  if (!c) return r;
  LPWSTR version = nullptr;
  const HRESULT hay = c->version(nullptr, &version);
  if (FAILED(hay) || !version) {
    CoTaskMemFree(version);
    r.motivo = "no hay un runtime de WebView2 instalado";
    return r;
  }
  CoTaskMemFree(version);

  auto s = std::make_shared<estado>();
  s->origen = origen_de(direccion);
  s->e = std::move(e);
  s->ventana = crear_ventana_propia(titulo, ancho_v, alto_v);
  if (!s->ventana) {
    r.motivo = "no se pudo crear la ventana (error " + std::to_string(GetLastError()) + ")";
    return r;
  }
  actual = s;
  ShowWindow(s->ventana, SW_SHOWNORMAL);
  UpdateWindow(s->ventana);

  auto al_entorno = hacer<al_crear_entorno>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [s, direccion](HRESULT resultado, ICoreWebView2Environment* entorno) -> HRESULT {
        return al_tener_entorno(s, resultado, entorno, direccion);
      });
  const HRESULT hr = c->entorno(nullptr, perfil.c_str(), nullptr, al_entorno.get());
  if (FAILED(hr)) fallar(*s, "el entorno de WebView2 no se pudo pedir (" + hex(hr) + ")");

  if (!esperar_vista(*s, plazo_ms())) {
    r.estado = resultado::cierre;
    return r;
  }
  if (s->paso == etapa::lista) {
    r.estado = resultado::lista;
    r.ventana = s->ventana;
    return r;
  }
  // La ventana se va sin terminar el programa; lo que WebView2 entregue después se descarta.
  r.motivo = s->motivo;
  s->descartada = true;
  if (s->controlador) s->controlador->Close();
  s->controlador = {};
  s->vista = {};
  DestroyWindow(s->ventana);
  actual.reset();
  return r;
}

}  // namespace brenvia::plataforma::ventana::webview2
