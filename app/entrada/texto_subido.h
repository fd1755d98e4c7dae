// El texto de los archivos que sube o descarga el programa: ZIP (por zip_subido.h) o texto
// delimitado en Latin-1 o en UTF-8, convertido en líneas y campos, y su paso a UTF-8. No guarda
// estado ni sabe qué significa cada campo. Incluye las reglas de los caracteres y del CUIT
// (reglas_cuit.h) y el lector de ZIP (zip_subido.h), que casi todo quien lee un archivo usa
// también.
//
// El texto del archivo se guarda como los bytes mismos, junto con su codificación: Latin-1 (un
// byte, un carácter) salvo que el contenido se reconozca como UTF-8. El texto pasa a UTF-8 solo al
// salir de aquí (a_utf8).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entrada/reglas_cuit.h"
#include "entrada/zip_subido.h"

namespace brenvia::entrada {

// Un texto recorrido en tramos, uno a uno y en orden, sin guardar una lista: la memoria no depende
// de cuántos haya. La regla dice dónde termina el tramo que empieza en una posición, dónde empieza
// el que sigue y en qué posición ya no hay más; así son las líneas y los campos (abajo). Las vistas
// apuntan dentro del texto, que debe seguir vivo.
template <class regla>
class tramos {
 public:
  class iterador {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterador() = default;
    std::string_view operator*() const { return texto_.substr(inicio_, fin_ - inicio_); }
    iterador& operator++() {
      inicio_ = regla_.siguiente(texto_, fin_);
      ubicar_fin();
      return *this;
    }
    iterador operator++(int) {
      iterador antes = *this;
      ++*this;
      return antes;
    }
    bool operator==(const iterador& otro) const { return inicio_ == otro.inicio_; }
    // Dónde empieza el tramo actual dentro del texto.
    std::size_t posicion() const { return inicio_; }
    // La codificación del texto, en las líneas.
    entrada::codificacion codificacion() const requires requires(regla r) { r.cod; }
    { return regla_.cod; }

   private:
    friend class tramos;
    iterador(std::string_view texto, regla r, std::size_t inicio)
        : texto_(texto), regla_(r), inicio_(inicio) {
      ubicar_fin();
    }
    void ubicar_fin() {
      if (inicio_ < regla_.limite(texto_)) fin_ = regla_.fin(texto_, inicio_);
    }
    std::string_view texto_;
    regla regla_;
    std::size_t inicio_ = 0, fin_ = 0;
  };

  explicit tramos(std::string_view texto, regla r = {}) : texto_(texto), regla_(r) {}
  iterador begin() const { return iterador(texto_, regla_, 0); }
  iterador end() const { return iterador(texto_, regla_, regla_.limite(texto_)); }
  // El recorrido desde el tramo que empieza en la posición dada, que debe ser el comienzo de uno.
  iterador empezando_en(std::size_t inicio) const { return iterador(texto_, regla_, inicio); }
  // La codificación de las líneas: la que hay que pasar a las operaciones sobre sus campos.
  entrada::codificacion codificacion() const requires requires(regla r) { r.cod; }
  { return regla_.cod; }

 private:
  std::string_view texto_;
  regla regla_;
};

// Dónde termina la línea que empieza en inicio: el primer separador de línea desde ahí, o el largo
// del texto.
std::size_t fin_de_linea(std::string_view texto, codificacion cod, std::size_t inicio);

// Las líneas: cada separador de línea (LF, VT, FF, CR, FS, GS, RS, NEL) cierra la línea anterior,
// que puede quedar vacía; CR LF es uno solo, y en UTF-8 el NEL son dos bytes; lo que sigue al
// último separador es la última línea si hay algo. Están en la codificación del texto.
struct corte_de_linea {
  codificacion cod = codificacion::latin1;
  corte_de_linea(codificacion c = codificacion::latin1) : cod(c) {}
  std::size_t fin(std::string_view t, std::size_t desde) const {
    return fin_de_linea(t, cod, desde);
  }
  std::size_t siguiente(std::string_view t, std::size_t fin) const {
    if (fin >= t.size()) return t.size();
    const bool doble = fin + 1 < t.size() && ((t[fin] == '\r' && t[fin + 1] == '\n') ||
                                              static_cast<unsigned char>(t[fin]) == 0xC2);
    return fin + (doble ? 2 : 1);
  }
  std::size_t limite(std::string_view t) const { return t.size(); }
};
// Uso: for (auto linea : lineas(t, cod)).
using lineas = tramos<corte_de_linea>;

// El texto de un archivo subido ya abierto: dueño de la primera entrada descomprimida cuando el
// contenido era un ZIP; si no, mira el contenido mismo, que debe seguir vivo mientras se use. Se
// puede mover sin que cambien sus líneas.
class texto_subido {
 public:
  texto_subido() = default;
  // Las líneas del texto, en el orden del archivo y en su codificación.
  entrada::lineas lineas() const { return entrada::lineas(texto(), cod_); }
  entrada::lineas::iterador begin() const { return lineas().begin(); }
  entrada::lineas::iterador end() const { return lineas().end(); }
  entrada::codificacion codificacion() const { return cod_; }
  // El texto sin la marca de orden de bytes, si la tenía.
  std::string_view texto() const {
    return std::string_view(propio_ ? descomprimido_ : std::string_view(ajeno_)).substr(salto_);
  }
  // De qué parte del archivo salió el texto, en UTF-8 y dicho para el usuario ("el archivo
  // «léame.txt» del ZIP", "la hoja «Hoja1» del libro Excel"); vacío si es el contenido entero.
  const std::string& origen() const { return origen_; }

 private:
  friend texto_subido abrir_texto_subido(std::string_view contenido);
  friend texto_subido abrir_comprobantes_subidos(std::string_view contenido);
  std::string descomprimido_;
  std::string_view ajeno_;
  bool propio_ = false;
  std::size_t salto_ = 0;
  entrada::codificacion cod_ = entrada::codificacion::latin1;
  std::string origen_;
};

// El texto del contenido, con su codificación. Un ZIP se reconoce por su registro final (nunca por
// el nombre) y se lee entera su primera entrada del directorio central. Después, lo que empieza con
// la marca de orden de bytes de UTF-8 es UTF-8 sin ella; lo que es UTF-8 válido con algún carácter
// de más de un byte, UTF-8; todo lo demás, Latin-1. Las líneas son vistas sin copia dentro del
// contenido, o de la entrada descomprimida que guarda el valor devuelto. Lanza error_entrada si el
// ZIP no tiene entradas, si su primera entrada no se puede leer o si descomprimida pasa de
// TOPE_ENTRADA_ZIP (entonces no se descomprime más que ese tope).
texto_subido abrir_texto_subido(std::string_view contenido);

// El texto de un archivo de comprobantes subido por el usuario, que además de lo que lee
// abrir_texto_subido entiende lo que suelen dar las planillas:
// - un libro Excel (.xlsx: un ZIP con xl/workbook.xml) da las filas de su primera hoja, una línea
//   por fila, en UTF-8, con las celdas en orden de columna separadas por ";" (las que faltan,
//   vacías; un ";" dentro de una celda pasa a "," y un separador de línea a un espacio): las
//   cadenas compartidas y las escritas en la celda, y los números tal como están escritos en el
//   libro, con la coma decimal de una exportación en castellano ("1210.5" da "1210,5"), salvo los
//   que el libro muestra como fecha, que van como "dd/mm/aaaa" (sin la hora);
// - de un ZIP que no es un libro se saltan las carpetas y se lee la primera entrada con un CUIT
//   (un campo de once dígitos en alguna línea) o, si ninguna tiene, la primera que no es carpeta;
// - el texto UTF-16 con su marca de orden de bytes (el "Texto Unicode" de Excel), en cualquiera
//   de los dos órdenes, pasa a UTF-8 (un sustituto suelto o un byte impar sobrante da U+FFFD).
// Lo que descomprime (todas las entradas que mira, juntas) y el texto que resulta respetan
// TOPE_ENTRADA_ZIP. Lanza error_entrada por lo mismo que abrir_texto_subido, si el ZIP no tiene
// más que carpetas, si el libro no se puede leer (su XML está mal formado, trae una declaración
// de tipo de documento, o le falta la hoja), o si el texto es una página web (HTML) y no una
// exportación.
texto_subido abrir_comprobantes_subidos(std::string_view contenido);

// Una exportación dentro de un ZIP: su nombre para mostrar y dónde está su entrada.
struct exportacion_zip {
  std::string nombre;
  posicion_zip posicion;
};

// Las exportaciones de un ZIP que no es un libro Excel: sus entradas que no son carpetas y tienen
// algún CUIT, en orden. Vacío si el contenido no es un ZIP o es un libro. Lo que descomprime entre
// todas respeta TOPE_ENTRADA_ZIP. Lanza error_entrada si el ZIP está dañado o pasa el tope.
std::vector<exportacion_zip> exportaciones_del_zip(std::string_view contenido);
// Los bytes descomprimidos de una exportación de exportaciones_del_zip sobre el mismo contenido:
// se va derecho a su entrada, que es la única que se descomprime, con las verificaciones y el tope
// de TOPE_ENTRADA_ZIP de toda lectura. Lanza error_entrada si allí ya no hay una exportación o si
// el ZIP está dañado o pasa el tope.
std::string exportacion_del_zip(std::string_view contenido, const posicion_zip& donde);

// El separador de campos de una línea: ";" si la línea tiene alguno, si no ",".
char separador_de_campos(std::string_view linea);
// El de una línea de comprobantes: ";" si tiene alguno, si no el tabulador si tiene alguno (el
// "Texto Unicode" de Excel separa así), si no ",".
char separador_de_comprobantes(std::string_view linea);

// Los campos de una línea: separados por un carácter, siempre al menos uno (la línea vacía es un
// campo vacío); detrás del último separador siempre hay un campo, aunque sea vacío.
struct corte_de_campo {
  char separador = ',';
  corte_de_campo(char s = ',') : separador(s) {}
  std::size_t fin(std::string_view linea, std::size_t desde) const {
    return std::min(linea.find(separador, desde), linea.size());
  }
  std::size_t siguiente(std::string_view, std::size_t fin) const { return fin + 1; }
  std::size_t limite(std::string_view linea) const { return linea.size() + 1; }
};
using campos = tramos<corte_de_campo>;

// Los campos de una línea separados por separador_de_campos(linea). Las vistas apuntan dentro de
// la línea, que debe seguir viva. Uso: for (auto campo : separar_campos(l)).
campos separar_campos(std::string_view linea);

// Un texto del archivo escrito en UTF-8 sin copiarlo cuando ya lo está: una vista del texto mismo
// si sus bytes son ya los de UTF-8 (ASCII en Latin-1, o UTF-8 válido) y no tiene nulos, o si no
// una copia convertida como a_utf8. Sin copia vale mientras viva el texto; se mueve sin cambiar.
class texto_utf8 {
 public:
  texto_utf8() = default;
  texto_utf8(std::string_view texto, codificacion cod);
  // Un texto que ya está en UTF-8, guardado aquí.
  explicit texto_utf8(std::string propio) : copia_(std::move(propio)), copiado_(true) {}
  std::string_view vista() const { return copiado_ ? std::string_view(copia_) : vista_; }
  operator std::string_view() const { return vista(); }
  friend bool operator==(const texto_utf8& a, std::string_view b) { return a.vista() == b; }

 private:
  std::string_view vista_;
  std::string copia_;
  bool copiado_ = false;
};

// Tope de caracteres (puntos de código) de un texto de afuera que se guarda (un nombre, una fecha):
// uno más largo se guarda cortado, así ninguna fila, página, libro ni respaldo crece con lo que
// trae un archivo o un formulario.
inline constexpr std::size_t MAXIMO_CARACTERES_GUARDADOS = 1000;

// Los bytes que ocupan los primeros n caracteres del texto en su codificación, o todo el texto si
// tiene menos. En UTF-8 cada secuencia inválida es un carácter (el U+FFFD que será).
std::size_t bytes_de_caracteres(std::string_view texto, codificacion cod, std::size_t n);

// Si el texto tiene más de MAXIMO_CARACTERES_GUARDADOS caracteres, su comienzo en UTF-8 con uno
// menos, sin partir ninguno, y "…" al final (el tope justo); si no, nada: el texto va entero.
std::optional<std::string> cortar_si_largo(std::string_view texto, codificacion cod);

// Lo que toma en UTF-8 el lugar de una secuencia inválida y del carácter nulo: U+FFFD. El nulo no
// es un carácter de ningún texto que se muestre o se guarde (la base compartida no lo acepta en un
// texto, y en el archivo local cortaría lo que sigue al leerlo): sale igual que un byte inválido.
inline constexpr std::string_view CARACTER_DE_REEMPLAZO = "\xEF\xBF\xBD";

// Cada byte como el carácter de su mismo código, escrito en UTF-8 (0xD1 → Ñ), salvo el nulo, que
// sale como U+FFFD.
std::string latin1_a_utf8(std::string_view latin1);
// Un texto del archivo en UTF-8: el Latin-1 por latin1_a_utf8; el UTF-8 tal cual, con cada
// secuencia inválida y cada nulo como U+FFFD.
std::string a_utf8(std::string_view texto, codificacion cod);

}  // namespace brenvia::entrada
