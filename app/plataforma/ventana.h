// La ventana nativa con su navegador. En Linux la implementa ventana_gtk.cpp con GTK 3 y
// WebKitGTK; en Windows, ventana_windows.cpp con una ventana propia que lleva el WebView2 del
// sistema (ventana_webview2.cpp) o, si no lo hay, con el Edge del sistema en modo aplicación (una
// ventana sin barra de direcciones, con un perfil propio del programa), que es un proceso aparte
// que el programa espera. Cerrar la ventana termina el programa.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brenvia::plataforma::ventana {

struct ventana_principal;

// Prepara el toolkit en el hilo principal, antes de crear otros hilos. Deja LC_NUMERIC como está
// ("C"). Los textos propios del toolkit y del navegador (botones, títulos de los cuadros) salen en
// el idioma que el entorno pide (LANGUAGE, LC_ALL, LC_MESSAGES o LANG), también cuando el sistema
// no tiene generada esa localidad: entonces los mensajes y los caracteres del proceso pasan a
// C.UTF-8, y el entorno que heredan los procesos del navegador, a LC_ALL=C.UTF-8 con el idioma en
// LANGUAGE. Devuelve false si no hay pantalla donde abrir ventanas.
bool iniciar_toolkit();

// Las dos direcciones de entrada al servicio.
struct direcciones_entrada {
  // La que carga la ventana propia: deja la clave en una cookie.
  std::string ventana;
  // La que se abre en un navegador común cuando no hay ventana propia: lleva la clave como
  // credencial de autenticación HTTP, que el navegador no manda a otros puertos.
  std::string navegador;
};

// Crea la ventana con su título, la dirección que carga y su tamaño. Solo en el hilo principal.
// La ventana no guarda historial, cookies ni caché en disco, y no navega fuera del origen de su
// dirección. Una respuesta que es una descarga (Content-Disposition: attachment) pregunta dónde
// guardarse con el diálogo nativo. En Linux, al terminar, un cuadro sobre la ventana dice «Libro
// guardado en RUTA» (un .xlsx; si no, «Archivo guardado en RUTA») o, si falló, «No se pudo
// guardar el libro en RUTA» con el motivo; cancelar el diálogo no avisa nada. En Windows, sin
// WebView2 ni Edge, abre la dirección del navegador en el predeterminado; cada caída deja una
// línea en la consola (y en el registro) que dice por qué.
void crear_ventana(const std::string& titulo, const direcciones_entrada& direcciones, int ancho,
                   int alto);

// Muestra la ventana y corre el bucle de eventos hasta que se cierra. Solo en el hilo principal.
// En Windows sin WebView2 ni Edge, el bucle es el de un cuadro que avisa que Brenvia está abierto
// en el navegador o, si tampoco se pudo abrir el navegador, que lo dice y muestra la dirección
// del navegador (con la credencial) para pegarla en uno; cerrarlo termina el programa. En
// Windows, cerrar la ventana propia cierra como cancelados los diálogos abiertos, como
// pedir_cierre, y antes de volver, con la ventana ya cerrada, espera las escrituras sin corte en
// curso (plataforma::esperar_escrituras_sin_corte: la copia de un backup).
void ejecutar_bucle();

// Las ventanas creadas, en orden de creación; vacía si no hay toolkit.
std::vector<ventana_principal*> ventanas();

// Diálogo nativo "Guardar como" sobre la ventana, con el nombre propuesto y filtros escritos como
// "Etiqueta (*.ext)". Se llama desde un hilo de trabajo: el diálogo corre en el hilo principal y
// este hilo espera. Devuelve la ruta elegida, o nada si el usuario cancela.
std::optional<std::filesystem::path> dialogo_guardar(ventana_principal* v,
                                                     const std::string& nombre_sugerido,
                                                     const std::vector<std::string>& filtros);

// Un "Guardar como" ya atado a una ventana, como lo reciben los módulos que guardan algo donde el
// usuario elige: recibe el nombre propuesto y los filtros ("Etiqueta (*.ext)") y devuelve la ruta
// elegida, o nada si el usuario cancela. Se llama desde un hilo del servicio.
using dialogo_de_guardado = std::function<std::optional<std::filesystem::path>(
    const std::string& nombre_sugerido, const std::vector<std::string>& filtros)>;

// Pide desde cualquier hilo que el bucle de la ventana termine, como si el usuario la cerrara. Los
// diálogos abiertos se cierran como cancelados (el de guardado responde que no se eligió nada).
void pedir_cierre();

// Cuadro de error nativo, en el hilo principal, si hay toolkit; si no, nada.
void mostrar_error(const std::string& mensaje);

}  // namespace brenvia::plataforma::ventana
