// Lo que la prueba de la ventana de Windows hace como una persona, bajo Wine:
//   ayudante_ventanas cerrar TITULO       espera la ventana de ese título exacto, escribe su
//                                         tamaño ("ventana: 1180x860") y le manda WM_CLOSE
//   ayudante_ventanas responder RUTA      espera un diálogo (clase #32770), escribe su título y el
//                                         nombre que propone, y lo contesta con RUTA y Aceptar
//   ayudante_ventanas responder -         lo mismo, pero lo cancela
//   ayudante_ventanas ver                 espera un diálogo y escribe lo mismo, sin tocarlo
//   ayudante_ventanas reemplazar RUTA     contesta el diálogo con RUTA (un archivo que ya existe) y
//                                         espera el cuadro que pregunta si reemplazarlo, que
//                                         escribe ("cuadro: …") y deja abierto
//   ayudante_ventanas fin                 avisa a Brenvia que la sesión termina (WM_ENDSESSION a
//                                         su ventana de la sesión), como al cerrar la sesión
//   ayudante_ventanas sin TITULO          espera que ya no haya ventana de ese título exacto
//   ayudante_ventanas leer                espera un cuadro de mensaje (#32770), escribe su texto
//                                         ("cuadro: …") y lo acepta
//   ayudante_ventanas cuadros             sin esperar, escribe el texto de cada cuadro de
//                                         mensaje de Brenvia (#32770 de título «Brenvia»), visible
//                                         o no ("cuadro: …"), o "ningún cuadro"
// Copiado como msedge.exe hace de Edge: anota su línea de comandos en msedge_sustituto.log, a su
// lado, abre una ventana y termina cuando la cierran.
// Código de salida 0 si hizo lo suyo; 1 si no halló la ventana en 60 s.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string r(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), r.data(), n, nullptr, nullptr);
  return r;
}

void decir(const std::string& linea) {
  std::fwrite(linea.data(), 1, linea.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::wstring texto_de(HWND h) {
  wchar_t t[1024] = L"";
  GetWindowTextW(h, t, 1024);
  return t;
}

template <typename F>
HWND esperar(F buscar) {
  for (int i = 0; i < 600; ++i) {
    if (HWND h = buscar()) return h;
    Sleep(100);
  }
  return nullptr;
}

// Un diálogo visible (clase #32770); con `dueno`, solo uno cuyo dueño es ese.
HWND dialogo_visible(HWND dueno = nullptr) {
  struct busqueda {
    HWND dueno;
    HWND hallado;
  } b{dueno, nullptr};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<busqueda*>(l);
        wchar_t clase[64] = L"";
        GetClassNameW(h, clase, 64);
        if (std::wstring(clase) != L"#32770" || !IsWindowVisible(h)) return TRUE;
        if (b->dueno && GetWindow(h, GW_OWNER) != b->dueno) return TRUE;
        b->hallado = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&b));
  return b.hallado;
}

// El primer cuadro de texto visible del diálogo: el del nombre del archivo.
HWND cuadro_de_nombre(HWND dialogo) {
  HWND hallado = nullptr;
  EnumChildWindows(
      dialogo,
      [](HWND h, LPARAM l) -> BOOL {
        wchar_t clase[64] = L"";
        GetClassNameW(h, clase, 64);
        if (_wcsicmp(clase, L"Edit") != 0 || !IsWindowVisible(h)) return TRUE;
        *reinterpret_cast<HWND*>(l) = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&hallado));
  return hallado;
}

int cerrar(const std::wstring& titulo) {
  const HWND h = esperar([&] { return FindWindowW(nullptr, titulo.c_str()); });
  if (!h) return decir("no apareció la ventana " + utf8(titulo)), 1;
  RECT r{};
  GetWindowRect(h, &r);
  decir("ventana: " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  PostMessageW(h, WM_CLOSE, 0, 0);
  return 0;
}

// Escribe el título del diálogo, el nombre que propone y el título de su dueño.
void describir(HWND d) {
  const HWND nombre = cuadro_de_nombre(d);
  wchar_t propuesto[1024] = L"";
  if (nombre) SendMessageW(nombre, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(propuesto));
  HWND dueno = GetWindow(d, GW_OWNER);
  decir("dialogo: " + utf8(texto_de(d)) + " | propone: " + utf8(propuesto) +
        " | dueño: " + utf8(dueno ? texto_de(dueno) : L"(ninguno)"));
}

HWND esperar_dialogo() {
  const HWND d = esperar([] { return dialogo_visible(); });
  if (d) Sleep(300);  // que el diálogo termine de llenar sus controles
  return d;
}

// Contesta el diálogo con la ruta y Aceptar, o lo cancela con "-".
void contestar(HWND d, const std::wstring& ruta) {
  if (ruta == L"-") {
    PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return;
  }
  if (const HWND nombre = cuadro_de_nombre(d))
    SendMessageW(nombre, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ruta.c_str()));
  PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
}

int responder(const std::wstring& ruta) {
  const HWND d = esperar_dialogo();
  if (!d) return decir("no apareció ningún diálogo"), 1;
  describir(d);
  contestar(d, ruta);
  return 0;
}

int ver() {
  const HWND d = esperar_dialogo();
  if (!d) return decir("no apareció ningún diálogo"), 1;
  describir(d);
  return 0;
}

int reemplazar(const std::wstring& ruta) {
  const HWND d = esperar_dialogo();
  if (!d) return decir("no apareció ningún diálogo"), 1;
  describir(d);
  contestar(d, ruta);
  const HWND cuadro = esperar([d] { return dialogo_visible(d); });
  if (!cuadro) return decir("no apareció el cuadro de reemplazar"), 1;
  Sleep(300);
  wchar_t texto[4096] = L"";
  GetDlgItemTextW(cuadro, 0xFFFF, texto, 4096);
  std::wstring una_linea(texto);
  for (auto& c : una_linea)
    if (c == L'\n' || c == L'\r') c = L' ';
  decir("cuadro: " + utf8(una_linea));
  return 0;
}

int fin() {
  const HWND h = esperar([] { return FindWindowW(L"Brenvia.sesion", nullptr); });
  if (!h) return decir("no apareció la ventana de la sesión de Brenvia"), 1;
  // Como el sistema: primero pregunta (WM_QUERYENDSESSION) y después avisa. El aviso se deja en la
  // cola sin esperar respuesta: Brenvia no lo contesta hasta terminar.
  DWORD_PTR respuesta = 0;
  SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                      &respuesta);
  PostMessageW(h, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  decir("fin de sesión avisado");
  return 0;
}

int sin(const std::wstring& titulo) {
  for (int i = 0; i < 600; ++i) {
    if (!FindWindowW(nullptr, titulo.c_str())) return decir("sin ventana"), 0;
    Sleep(100);
  }
  return decir("la ventana " + utf8(titulo) + " sigue abierta"), 1;
}

// El texto de un cuadro de mensaje: el de su control estático (MessageBox le da el id 0xFFFF).
std::string texto_de_cuadro(HWND d) {
  wchar_t texto[4096] = L"";
  GetDlgItemTextW(d, 0xFFFF, texto, 4096);
  std::wstring una_linea(texto);
  for (auto& c : una_linea)
    if (c == L'\n' || c == L'\r') c = L' ';
  return "cuadro: " + utf8(una_linea);
}

int leer() {
  const HWND d = esperar([] { return dialogo_visible(); });
  if (!d) return decir("no apareció ningún cuadro"), 1;
  Sleep(300);
  decir(texto_de_cuadro(d));
  PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
  return 0;
}

// Un cuadro recién creado puede estar aún oculto (se muestra cuando su bucle queda sin mensajes):
// se lo cuenta igual.
int cuadros() {
  int hallados = 0;
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        wchar_t clase[64] = L"";
        GetClassNameW(h, clase, 64);
        if (std::wstring(clase) != L"#32770" || texto_de(h) != L"Brenvia") return TRUE;
        decir(texto_de_cuadro(h));
        ++*reinterpret_cast<int*>(l);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&hallados));
  if (hallados == 0) decir("ningún cuadro");
  return 0;
}

int hacer_de_edge() {
  wchar_t ruta[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, ruta, MAX_PATH * 4);
  std::wstring registro(ruta, n);
  registro = registro.substr(0, registro.find_last_of(L"\\/")) + L"\\msedge_sustituto.log";
  if (FILE* f = _wfopen(registro.c_str(), L"ab")) {
    const std::string linea = utf8(GetCommandLineW()) + "\n";
    std::fwrite(linea.data(), 1, linea.size(), f);
    std::fclose(f);
  }
  WNDCLASSW clase{};
  clase.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(h, m, w, l);
  };
  clase.hInstance = GetModuleHandleW(nullptr);
  clase.lpszClassName = L"Edge.sustituto";
  RegisterClassW(&clase);
  CreateWindowExW(0, clase.lpszClassName, L"Edge sustituto", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                  CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr, clase.hInstance,
                  nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring yo = argv[0];
  if (yo.find(L"msedge") != std::wstring::npos) return hacer_de_edge();
  if (argc == 3 && std::wstring(argv[1]) == L"cerrar") return cerrar(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"responder") return responder(argv[2]);
  if (argc == 2 && std::wstring(argv[1]) == L"leer") return leer();
  if (argc == 2 && std::wstring(argv[1]) == L"cuadros") return cuadros();
  if (argc == 2 && std::wstring(argv[1]) == L"ver") return ver();
  if (argc == 3 && std::wstring(argv[1]) == L"reemplazar") return reemplazar(argv[2]);
  if (argc == 2 && std::wstring(argv[1]) == L"fin") return fin();
  if (argc == 3 && std::wstring(argv[1]) == L"sin") return sin(argv[2]);
  decir(
      "uso: ayudante_ventanas cerrar TITULO | responder RUTA|- | ver | reemplazar RUTA | fin | "
      "sin TITULO | leer | cuadros");
  return 2;
}
