// El lector de ZIP de los archivos subidos o descargados: reconoce un ZIP por su registro final
// (nunca por el nombre), lo lee en memoria entrada por entrada sin pasar de TOPE_ENTRADA_ZIP, y da
// la primera hoja de un libro Excel (.xlsx), que es un ZIP, como líneas de texto. No sabe qué
// trae cada entrada: eso lo decide el texto (texto_subido.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brenvia::entrada {

// Falla al abrir un archivo subido: un ZIP sin entradas, cuya primera entrada no se puede leer o
// que descomprimida pasa de TOPE_ENTRADA_ZIP.
class error_entrada : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Tope de un archivo subido (auditoría o padrón), en bytes. Lo hace cumplir el servicio al recibir.
inline constexpr std::uint64_t TOPE_SUBIDA = 256ull << 20;
// Tope de la primera entrada de un ZIP, descomprimida, en bytes.
inline constexpr std::uint64_t TOPE_ENTRADA_ZIP = 512ull << 20;

// La falla del texto que sale de un archivo (la hoja de un libro, un texto UTF-16 ya en UTF-8)
// cuando pasa de TOPE_ENTRADA_ZIP.
inline constexpr const char* MENSAJE_TEXTO_GRANDE =
    "El texto del archivo supera el tamaño máximo de 512 MiB: no se procesó nada.";

// Cómo nombran los mensajes de falla a la primera entrada del directorio central.
inline constexpr std::string_view PRIMERA_ENTRADA = "su primera entrada";

// Dónde está un ZIP dentro del contenido: cuántas entradas declara y cuántos bytes ajenos tiene
// delante (los de un ejecutable autoextraíble, por ejemplo).
struct ubicacion_zip {
  std::uint64_t entradas;
  std::size_t delante;
};

// Si el contenido es un ZIP, dónde está: el contenido termina en un registro de fin de directorio
// (seguido a lo sumo por el comentario que declara) cuyo directorio central está dentro del
// contenido, justo delante del registro o, si lo precede el localizador de un registro final
// ZIP64, delante de ese registro.
std::optional<ubicacion_zip> ubicar_zip(std::string_view contenido);

// true si ubicar_zip halla un ZIP en el contenido.
bool es_zip(std::string_view contenido);

// Los bytes del final de un contenido en que ubicar_zip busca su registro de fin de directorio: el
// registro y el comentario más largo que puede declarar.
inline constexpr std::size_t COLA_ZIP = 22 + 0xFFFF;
// false si un contenido que termina en esta cola (sus últimos COLA_ZIP bytes, o el contenido
// entero si es más corto) de seguro no es un ZIP, porque no tiene dónde estar su registro de fin
// de directorio; así quien tiene el contenido en disco lo descarta sin leerlo entero. true no
// asegura que lo sea: lo dice ubicar_zip sobre el contenido entero.
bool puede_ser_zip(std::string_view cola);

// Una entrada del directorio central: su nombre tal como está guardado.
struct entrada_zip {
  std::string nombre;
  // Si el ZIP marca el nombre como UTF-8 (si no, puede serlo o no).
  bool nombre_utf8 = false;
  // Una carpeta: su nombre termina en "/" (o en "\" si la guardó un programa de Windows).
  bool es_carpeta() const {
    return !nombre.empty() && (nombre.back() == '/' || nombre.back() == '\\');
  }
};

// Dónde está una entrada en el directorio central de un ZIP: con ella se vuelve a la entrada sin
// recorrer las anteriores, también desde otro zip_subido abierto sobre el mismo contenido.
struct posicion_zip {
  std::uint64_t en_directorio = 0;  // el desplazamiento de su registro en el directorio central
  std::uint64_t numero = 0;         // su número de orden en el directorio
};

// Cuántas entradas de ZIP se abrieron para descomprimirlas desde que arrancó el programa (todas,
// también las partes de un libro Excel): el trabajo que cuesta una lectura, para quien lo mide.
std::uint64_t entradas_descomprimidas();

// La primera hoja de un libro Excel: sus filas, una línea por fila, y su nombre, en UTF-8.
struct hoja_de_libro {
  std::string filas;
  std::string nombre;
};

// Un ZIP abierto en memoria, recorrido entrada por entrada en el orden de su directorio central.
// "cual" nombra en los mensajes de falla la entrada de que se trata. Todas las fallas son
// error_entrada. No se copia ni se mueve.
class zip_subido {
 public:
  // Abre el ZIP que ubicar_zip halló en el contenido, que debe seguir vivo. Lanza si no se puede
  // leer su directorio central.
  zip_subido(std::string_view contenido, const ubicacion_zip& donde);
  ~zip_subido();
  zip_subido(const zip_subido&) = delete;
  zip_subido& operator=(const zip_subido&) = delete;

  // true si es un libro Excel: tiene la parte xl/workbook.xml. Mueve la entrada actual.
  bool es_libro();
  // La primera hoja del libro, leída con expat: el libro dice cuál es (xl/workbook.xml) y dónde
  // está (xl/_rels/workbook.xml.rels). Las celdas van en orden de columna separadas por ";" (las
  // que faltan, vacías; un ";" dentro de una celda pasa a "," y un separador de línea a un
  // espacio): las cadenas compartidas y las escritas en la celda, y los números tal como están
  // escritos en el libro, con la coma decimal de una exportación en castellano, salvo los que el
  // libro muestra como fecha, que van como "dd/mm/aaaa". Lo que descomprime y las filas respetan
  // TOPE_ENTRADA_ZIP. Lanza si el XML está mal formado, trae una declaración de tipo de documento
  // o le falta la hoja.
  hoja_de_libro leer_libro();

  // Va a la primera entrada; lanza si no hay ninguna.
  void ir_a_la_primera();
  // Pasa a la entrada siguiente: false si no hay más. Lanza si el directorio está dañado.
  bool ir_a_la_siguiente();
  // La entrada actual.
  entrada_zip describir(std::string_view cual);
  // Los bytes de la entrada actual (la última descrita), descomprimidos y verificados. Lanza si
  // está cifrada, usa un método de compresión no soportado, no se puede descomprimir, su CRC no
  // coincide o pasa de tope.
  std::string leer(std::string_view cual, std::uint64_t tope);
  // Guarda dónde está la entrada actual, para volver a ella con volver_a_la_guardada.
  void guardar_posicion();
  void volver_a_la_guardada();
  // Dónde está la entrada actual, y el paso directo a la entrada de una posición (que hay que
  // describir antes de leer). ir_a lanza si en esa posición no hay una entrada del directorio.
  posicion_zip posicion();
  void ir_a(const posicion_zip& donde);

  // Los bytes de la primera entrada, descomprimidos; a lo sumo TOPE_ENTRADA_ZIP.
  std::string leer_primera_entrada();

 private:
  struct estado;
  std::unique_ptr<estado> e_;
};

}  // namespace brenvia::entrada
