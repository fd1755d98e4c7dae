// Las reglas de los caracteres y del CUIT, sin estado: cómo están escritos los caracteres de un
// texto del archivo, cuáles separan líneas, cuáles son dígitos o espacios, el recorte de espacios,
// las mayúsculas, y la limpieza y la verificación de un CUIT.
//
// Las clases de caracteres (separador de línea, dígito, espacio) son las mismas en las dos
// codificaciones de un archivo, solo que en UTF-8 los caracteres de 0x80 a 0xFF ocupan dos bytes.
// Para texto que no viene de un archivo (la consulta de un CUIT, los nombres de cliente de los
// formularios, los CUIT leídos de la base) hay variantes *_unicode que trabajan sobre UTF-8 con
// las reglas de Unicode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvia::entrada {

// Cómo están escritos los caracteres de un texto del archivo. Latin-1: cada byte es el carácter de
// su mismo código. UTF-8: el contenido empezaba con la marca de orden de bytes (que ya no está en
// el texto), o era UTF-8 válido con al menos un carácter de más de un byte; tras la marca puede
// haber secuencias inválidas, que no son ningún carácter de las clases y salen como U+FFFD.
enum class codificacion { latin1, utf8 };

// Qué bytes separan líneas (LF, VT, FF, CR, FS, GS, RS y NEL), en una tabla: una sola consulta por
// byte. En UTF-8 el NEL son dos bytes, C2 85: la tabla marca el C2 y quien la consulta mira el
// byte que sigue.
constexpr std::array<bool, 256> separa_lineas(codificacion cod) {
  std::array<bool, 256> tabla{};
  for (int c = 0x0A; c <= 0x0D; ++c) tabla[c] = true;
  for (int c = 0x1C; c <= 0x1E; ++c) tabla[c] = true;
  tabla[cod == codificacion::latin1 ? 0x85 : 0xC2] = true;
  return tabla;
}
inline constexpr auto SEPARA_LINEAS_LATIN1 = separa_lineas(codificacion::latin1);
inline constexpr auto SEPARA_LINEAS_UTF8 = separa_lineas(codificacion::utf8);

// Los caracteres dígito de un texto del archivo, en orden y en su codificación (0-9 y los
// superíndices ¹ ² ³, en las dos). Un valor ausente da el texto vacío.
std::string limpiar_cuit(std::optional<std::string_view> cuit_raw,
                         codificacion cod = codificacion::latin1);
// Para texto que no viene de un archivo, en UTF-8: dígitos son los de Numeric_Type Decimal o Digit.
// Es la única limpieza del emisor de un comprobante guardado: la auditoría, las alertas y las
// novedades lo limpian con ella. Once cifras ASCII salen tal cual, sin más trabajo.
std::string limpiar_cuit_unicode(std::optional<std::string_view> cuit_raw);

// true si el texto es un CUIT en su forma de siempre: exactamente once cifras ASCII.
bool once_cifras_ascii(std::string_view cuit);

// true si el texto son once cifras ASCII cuya última es el dígito verificador de las diez
// primeras (módulo 11 con los pesos 5,4,3,2,7,6,5,4,3,2; un resto que da 11 es 0, y uno que da 10
// no tiene dígito: ningún CUIT lo lleva). Un CUIT que no lo cumple no pudo darlo el organismo.
bool digito_verificador_valido(std::string_view cuit);

// El CUIT de un campo: su valor limpio cuando tiene exactamente once caracteres.
std::optional<std::string> cuit_de_campo(std::string_view campo,
                                         codificacion cod = codificacion::latin1);

// true si el texto tiene al menos un carácter y todos son caracteres dígito.
bool solo_digitos(std::string_view texto, codificacion cod = codificacion::latin1);

// true si el byte es un espacio de un texto Latin-1 (los de espacio_al_inicio).
bool es_espacio_latin1(unsigned char c);

// El largo en bytes del espacio con que empieza (o termina) el texto, o 0 si no empieza (termina)
// con un espacio. Espacios son 0x09-0x0D, 0x1C-0x20, NEL y el espacio duro, en las dos
// codificaciones.
std::size_t espacio_al_inicio(std::string_view texto, codificacion cod);
std::size_t espacio_al_final(std::string_view texto, codificacion cod);

// Quita los espacios de ambos extremos de un texto del archivo.
std::string_view recortar(std::string_view texto, codificacion cod = codificacion::latin1);
// Quita los espacios de ambos extremos de un texto UTF-8 (White_Space de Unicode y U+001C-U+001F).
std::string recortar_unicode(std::string_view utf8);
// Mayúsculas por las reglas completas de Unicode (ñ→Ñ, ß→SS). Las secuencias UTF-8 inválidas
// pasan a U+FFFD.
std::string mayusculas_unicode(std::string_view utf8);

// Un carácter UTF-8 al comienzo de un tramo: su código y cuántos bytes ocupa. Una secuencia
// inválida tiene código -1 y ocupa su tramo más largo que todavía podía ser el comienzo de una
// válida (al menos un byte), que es lo que se cambia por un U+FFFD.
struct caracter_utf8 {
  std::int32_t codigo;
  std::size_t largo;
};
// El carácter que empieza en la posición i (menor que el largo) del texto.
caracter_utf8 leer_caracter_utf8(std::string_view texto, std::size_t i);

// El recorrido de un texto UTF-8 de a un carácter, en orden: f(código, bytes del carácter) por
// cada uno, con código -1 para cada secuencia inválida, hasta que f devuelva false.
template <class F>
void por_caracter_utf8(std::string_view texto, F&& f) {
  for (std::size_t i = 0; i < texto.size();) {
    const caracter_utf8 c = leer_caracter_utf8(texto, i);
    if (!f(c.codigo, texto.substr(i, c.largo))) return;
    i += c.largo;
  }
}

}  // namespace brenvia::entrada
