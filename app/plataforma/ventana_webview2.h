// La ventana propia de Windows: una ventana Win32 de primer nivel con el WebView2 del sistema
// adentro, que la llena y sigue su tamaño. Solo la usa ventana_windows.cpp, que cae a la ventana
// de Edge cuando esta no se puede abrir. El cargador WebView2Loader.dll se toma solo de la carpeta
// de Brenvia.exe (nunca del camino de búsqueda de DLL).
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brenvia::plataforma::ventana::webview2 {

// El plazo por omisión para que lleguen el entorno y el controlador de WebView2. La variable de
// entorno BRENVIA_PLAZO_WEBVIEW2_MS lo cambia (la usan las pruebas, para no esperar 30 s).
inline constexpr DWORD PLAZO_MS = 30000;

// Lo que la ventana pide a quien la crea; las llamadas llegan en el hilo de la ventana.
struct encargos {
  // El diálogo nativo de guardado sobre `dueno` para una descarga, con su nombre sugerido; nada si
  // el usuario cancela.
  std::function<std::optional<std::filesystem::path>(HWND dueno, const std::string& nombre)>
      preguntar_destino;
  // Abre en el navegador predeterminado una dirección de fuera del servicio.
  std::function<void(const std::string& direccion)> abrir_afuera;
  // Un cuadro de aviso sobre `dueno` con `texto` (UTF-8), de error si `falla`: cómo terminó una
  // descarga. Vuelve cuando el usuario lo cierra, o cuando el cierre del programa lo cierra.
  std::function<void(HWND dueno, const std::string& texto, bool falla)> avisar;
  // El usuario pidió cerrar la ventana (WM_CLOSE). Con este encargo la ventana no se destruye
  // ahí: quien la crea cierra sus diálogos y termina el bucle. Sin él, se destruye, y eso deja
  // WM_QUIT en la cola.
  std::function<void()> al_cerrar;
};

enum class resultado {
  lista,   // la ventana está abierta, con la vista navegando a la dirección
  fallo,   // no hubo WebView2: la ventana ya no existe y `motivo` dice por qué
  cierre,  // llegó WM_QUIT (un pedido de cierre) mientras se esperaba
};

struct intento {
  resultado estado = resultado::fallo;
  HWND ventana = nullptr;  // solo con resultado::lista
  std::string motivo;      // solo con resultado::fallo, en castellano, para la consola
};

// En el hilo principal, con COM de un solo hilo ya iniciado. Pregunta al cargador qué runtime
// hay, crea la ventana con `titulo` y `ancho`×`alto` escalados por los DPI de su monitor, y un
// entorno con `perfil` como carpeta de datos y una vista en modo InPrivate (la cookie de la clave
// vive solo en memoria), que navega a `direccion`. Espera, atendiendo los mensajes del hilo, hasta
// que la vista está lista, algo falla o pasa el plazo. La vista no navega fuera del origen de
// `direccion` ni abre ventanas nuevas: un enlace de afuera va a `abrir_afuera`; las descargas
// preguntan el destino con `preguntar_destino`, y cuando terminan `avisar` dice dónde se guardó el
// archivo o por qué no se pudo guardar (nada si se canceló). Cerrarla llama a `al_cerrar`;
// destruirla (sin ese encargo, cerrarla) deja WM_QUIT en la cola del hilo.
intento crear(const std::string& titulo, const std::string& direccion,
              const std::filesystem::path& perfil, int ancho, int alto, encargos e);

}  // namespace brenvia::plataforma::ventana::webview2
