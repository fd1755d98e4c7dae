// El marco común de todas las páginas: el documento HTML con el script de estilos, la tarjeta de
// mensaje centrada, la página que devuelve la ventana al tablero, el escape de todo texto de
// afuera y el formato de los importes. Solo arma texto: no sabe de rutas ni de la base.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvia::aplicacion {

// Dirección del script de estilos (Tailwind 4.3.5, @tailwindcss/browser), que sirve el propio
// programa (ver recursos.h), y su huella de integridad: el navegador no lo ejecuta si el archivo
// no es exactamente ese.
inline constexpr std::string_view URL_TAILWIND = "/recursos/tailwind.js";
inline constexpr std::string_view INTEGRIDAD_TAILWIND =
    "sha384-t+qLIxS5zM/KF99/doWY+dxTsavdvgayaZt8A9ntLsUjEkiXzYl5M3Ij8zVFPL9j";

// El texto con & < > " ' reemplazados por &amp; &lt; &gt; &quot; &#x27; (el & primero).
std::string escapar_html(std::string_view texto);

// Los bytes del texto con "%HH" salvo las letras y cifras ASCII, "-", "." y "_": sirve como valor
// de un parámetro en un enlace y como nombre en `filename*` de una descarga.
std::string codificar_porciento(std::string_view texto);

// "$ " y el valor con dos decimales (redondeo al par sobre el valor binario exacto), miles con ","
// y "." decimal; un negativo lleva "-" tras "$ ". Infinito se muestra "$ ∞" o "$ -∞"; un valor
// que no es número, o ausente, "—". Es el formato de todo importe de las páginas y los libros.
std::string formato_importe(std::optional<double> valor);

// Página simple: fondo oscuro, sin título; el contenido va tal cual dentro del body.
std::string pagina_simple(std::string_view contenido);

// Página con título, juego de caracteres declarado y un script propio en la cabecera.
std::string pagina_titulada(std::string_view titulo, std::string_view script,
                            std::string_view contenido);

// Aspecto de una tarjeta de mensaje.
struct estilo_tarjeta {
  std::string_view ancho;    // p. ej. "max-w-md"
  std::string_view relleno;  // p. ej. "p-6"
  std::string_view borde;    // p. ej. "border-emerald-500/40"
  bool centrada;             // "text-center"
  bool sombra;               // "shadow-2xl"
  std::string_view clases_titulo;
  std::string_view clases_enlace;
};

// La tarjeta de una falla sin más detalle (la restauración fallida, el error interno).
inline constexpr estilo_tarjeta ESTILO_FALLA{
    .ancho = "max-w-md",
    .relleno = "p-6",
    .borde = "border-red-500/40",
    .centrada = true,
    .sombra = false,
    .clases_titulo = "text-xl font-bold text-red-400 mb-2",
    .clases_enlace = "bg-slate-700 text-white px-6 py-2 rounded-lg text-xs"};

// La tarjeta ámbar de lo que no se pudo mirar: sin veredicto, ni bueno ni malo.
inline constexpr estilo_tarjeta ESTILO_SIN_VEREDICTO{
    .ancho = "max-w-xl",
    .relleno = "p-6",
    .borde = "border-amber-500/50",
    .centrada = true,
    .sombra = true,
    .clases_titulo = "text-2xl font-bold text-amber-400 mb-2",
    .clases_enlace = "bg-amber-500 text-slate-950 font-bold px-6 py-2 rounded-lg text-xs"};

// Una página simple con una tarjeta centrada: línea opcional sobre el título, el título, los
// fragmentos del cuerpo (HTML ya escapado) y un enlace a "/". Los textos de título y enlace se
// ponen tal cual: son del programa.
std::string pagina_mensaje(const estilo_tarjeta& estilo, std::string_view linea_superior,
                           std::string_view titulo, const std::vector<std::string>& cuerpo,
                           std::string_view texto_enlace);

// Página que lleva la ventana de vuelta al tablero apenas llega.
std::string pagina_redireccion();

}  // namespace brenvia::aplicacion
