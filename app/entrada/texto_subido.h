// Lectura de los archivos que sube o descarga el programa: ZIP o texto delimitado en Latin-1,
// convertido en líneas y campos, la limpieza de CUIT y el recorte de espacios. No guarda estado
// ni sabe qué significa cada campo.
//
// El texto del archivo se guarda como bytes Latin-1 (un byte, un carácter) y pasa a UTF-8 solo al
// salir de aquí (latin1_a_utf8). Para texto que no viene de un archivo (la consulta de un CUIT,
// los nombres de cliente de los formularios, los CUIT leídos de la base) hay variantes *_unicode
// que trabajan sobre UTF-8 con las reglas de Unicode.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brenvia::entrada {

// Falla al abrir un archivo subido: un ZIP sin entradas o cuya primera entrada no se puede leer.
class error_entrada : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Las líneas del contenido, en el orden del archivo, como bytes Latin-1. Un ZIP se reconoce por
// su registro final (nunca por el nombre) y se lee entera su primera entrada del directorio
// central, que queda en descomprimido. Las líneas son vistas sin copia dentro del contenido, o de
// descomprimido cuando el contenido es un ZIP: valen mientras vivan ambos. Lanza error_entrada si
// el ZIP no tiene entradas o su primera entrada no se puede leer.
std::vector<std::string_view> abrir_texto_subido(std::string_view contenido,
                                                 std::string& descomprimido);

// true si el contenido termina en un registro de fin de directorio ZIP (seguido a lo sumo por el
// comentario que declara) cuyo directorio central está dentro del contenido.
bool es_zip(std::string_view contenido);

// Corta el texto (bytes Latin-1) en líneas por los separadores de línea; CR LF es uno solo.
// Las vistas apuntan dentro del texto.
std::vector<std::string_view> separar_lineas_vistas(std::string_view texto);

// Los campos de una línea: separados por ";" si la línea tiene alguno, si no por ",".
// Siempre al menos uno. Las vistas apuntan dentro de la línea, que debe seguir viva.
std::vector<std::string_view> separar_campos(std::string_view linea);

// Los caracteres dígito de un texto Latin-1, en orden (0-9 y los superíndices ¹ ² ³).
// Un valor ausente da el texto vacío.
std::string limpiar_cuit(std::optional<std::string_view> cuit_raw);
// Igual sobre UTF-8: dígitos son los de Numeric_Type Decimal o Digit.
std::string limpiar_cuit_unicode(std::optional<std::string_view> cuit_raw);

// El CUIT de un campo Latin-1: su valor limpio cuando tiene exactamente once caracteres.
std::optional<std::string> cuit_de_campo(std::string_view campo);

bool es_digito_latin1(unsigned char c);
bool es_espacio_latin1(unsigned char c);

// Quita los espacios de ambos extremos de un texto Latin-1.
std::string_view recortar(std::string_view texto);
// Quita los espacios de ambos extremos de un texto UTF-8 (White_Space de Unicode y U+001C-U+001F).
std::string recortar_unicode(std::string_view utf8);
// Mayúsculas por las reglas completas de Unicode (ñ→Ñ, ß→SS). Las secuencias UTF-8 inválidas
// pasan a U+FFFD.
std::string mayusculas_unicode(std::string_view utf8);

// Cada byte como el carácter de su mismo código, escrito en UTF-8 (0xD1 → Ñ).
std::string latin1_a_utf8(std::string_view latin1);

}  // namespace brenvia::entrada
