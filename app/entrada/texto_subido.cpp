// Entrada de texto: reconocimiento y lectura de ZIP en memoria con minizip, decodificación Latin-1,
// corte en líneas y campos, y las operaciones de caracteres (dígitos, espacios, mayúsculas) tanto
// sobre bytes Latin-1 como sobre UTF-8 con ICU.
#include "entrada/texto_subido.h"

#include <minizip/unzip.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace brenvia::entrada {

namespace {

std::uint32_t leer_u32(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + i]));
  };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::uint16_t leer_u16(std::string_view s, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[pos]) |
                                    (static_cast<unsigned char>(s[pos + 1]) << 8));
}

constexpr std::uint32_t FIRMA_FIN_DIRECTORIO = 0x06054b50;
constexpr std::uint32_t FIRMA_DIRECTORIO = 0x02014b50;
constexpr std::uint32_t FIRMA_LOCALIZADOR_ZIP64 = 0x07064b50;
constexpr std::size_t LARGO_FIN_DIRECTORIO = 22;
constexpr std::size_t MAX_COMENTARIO = 0xFFFF;

constexpr const char* MENSAJE_ENTRADA_GRANDE =
    "El contenido del ZIP supera el tamaño máximo de 512 MiB descomprimido: no se procesó nada.";

// Qué bytes separan líneas, en una tabla: una sola consulta por byte.
constexpr auto SEPARA_LINEAS = [] {
  std::array<bool, 256> tabla{};
  for (int c = 0x0A; c <= 0x0D; ++c) tabla[c] = true;
  for (int c = 0x1C; c <= 0x1E; ++c) tabla[c] = true;
  tabla[0x85] = true;
  return tabla;
}();

// Dónde termina la línea que empieza en inicio: el primer separador de línea desde ahí, o el
// largo del texto.
std::size_t fin_de_linea(std::string_view t, std::size_t inicio) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t i = inicio;
  while (i < t.size() && !SEPARA_LINEAS[p[i]]) ++i;
  return i;
}

// Lectura en memoria para minizip: el "archivo" es una vista del contenido subido.
struct memoria_zip {
  std::string_view datos;
  std::uint64_t pos = 0;
};

voidpf ZCALLBACK abrir_mem(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK leer_mem(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<memoria_zip*>(stream);
  if (m->pos >= m->datos.size()) return 0;
  std::uint64_t n = std::min<std::uint64_t>(size, m->datos.size() - m->pos);
  std::memcpy(buf, m->datos.data() + m->pos, n);
  m->pos += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK escribir_mem(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK posicion_mem(voidpf, voidpf stream) {
  return static_cast<memoria_zip*>(stream)->pos;
}

long ZCALLBACK mover_mem(voidpf, voidpf stream, ZPOS64_T offset, int origen) {
  auto* m = static_cast<memoria_zip*>(stream);
  std::uint64_t base = 0;
  if (origen == ZLIB_FILEFUNC_SEEK_CUR) base = m->pos;
  if (origen == ZLIB_FILEFUNC_SEEK_END) base = m->datos.size();
  std::uint64_t nueva = base + offset;
  if (nueva > m->datos.size()) return -1;
  m->pos = nueva;
  return 0;
}

int ZCALLBACK cerrar_mem(voidpf, voidpf) { return 0; }
int ZCALLBACK error_mem(voidpf, voidpf) { return 0; }

struct cerrar_zip {
  void operator()(unzFile f) const { unzClose(f); }
};
using zip_abierto = std::unique_ptr<void, cerrar_zip>;

// Los bytes de la primera entrada del directorio central, descomprimidos.
std::string leer_primera_entrada(std::string_view contenido) {
  memoria_zip mem{contenido, 0};
  zlib_filefunc64_def funciones{};
  funciones.zopen64_file = abrir_mem;
  funciones.zread_file = leer_mem;
  funciones.zwrite_file = escribir_mem;
  funciones.ztell64_file = posicion_mem;
  funciones.zseek64_file = mover_mem;
  funciones.zclose_file = cerrar_mem;
  funciones.zerror_file = error_mem;
  funciones.opaque = &mem;

  zip_abierto zip(unzOpen2_64("memoria", &funciones));
  if (!zip)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
  if (global.number_entry == 0) throw error_entrada("El archivo ZIP no contiene ningún archivo.");
  int rc = unzGoToFirstFile(zip.get());
  if (rc == UNZ_END_OF_LIST_OF_FILE)
    throw error_entrada("El archivo ZIP no contiene ningún archivo.");
  if (rc != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");

  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su primera entrada.");
  if (info.flag & 1u)
    throw error_entrada("El archivo ZIP está cifrado con contraseña: no se puede leer.");
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
    throw error_entrada("El archivo ZIP usa un método de compresión no soportado (" +
                        std::to_string(info.compression_method) + ").");
  // minizip nunca entrega más bytes que el largo que declara el directorio central: con ese largo
  // dentro del tope, la entrada tampoco lo pasa. Se vuelve a mirar al leer, por las dudas.
  if (info.uncompressed_size > TOPE_ENTRADA_ZIP) throw error_entrada(MENSAJE_ENTRADA_GRANDE);
  if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede abrir su primera entrada.");

  std::string salida;
  salida.reserve(static_cast<std::size_t>(info.uncompressed_size));
  char bufer[1 << 16];
  while (true) {
    int n = unzReadCurrentFile(zip.get(), bufer, sizeof bufer);
    if (n < 0) {
      unzCloseCurrentFile(zip.get());
      throw error_entrada(
          "El archivo ZIP está dañado: su primera entrada no se puede descomprimir.");
    }
    if (n == 0) break;
    if (salida.size() + static_cast<std::size_t>(n) > TOPE_ENTRADA_ZIP) {
      unzCloseCurrentFile(zip.get());
      throw error_entrada(MENSAJE_ENTRADA_GRANDE);
    }
    salida.append(bufer, static_cast<std::size_t>(n));
  }
  // minizip compara el CRC recién al cerrar la entrada.
  if (unzCloseCurrentFile(zip.get()) == UNZ_CRCERROR)
    throw error_entrada("El archivo ZIP está dañado: la verificación de integridad (CRC) falló.");
  return salida;
}

bool es_espacio_unicode(UChar32 c) {
  return (c >= 0x1C && c <= 0x1F) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool es_digito_unicode(UChar32 c) {
  auto tipo = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
  return tipo == U_NT_DECIMAL || tipo == U_NT_DIGIT;
}

// Si el contenido es un ZIP, la cantidad de entradas que declara su registro final (o -1 si lo
// declara un registro ZIP64); si no, nada.
std::optional<long> entradas_zip(std::string_view s) {
  if (s.size() < LARGO_FIN_DIRECTORIO) return std::nullopt;
  std::size_t fin_busqueda = s.size() - LARGO_FIN_DIRECTORIO;
  std::size_t inicio_busqueda = fin_busqueda > MAX_COMENTARIO ? fin_busqueda - MAX_COMENTARIO : 0;
  for (std::size_t p = fin_busqueda + 1; p-- > inicio_busqueda;) {
    if (leer_u32(s, p) != FIRMA_FIN_DIRECTORIO) continue;
    std::size_t largo_comentario = leer_u16(s, p + 20);
    std::size_t sobrante = s.size() - (p + LARGO_FIN_DIRECTORIO);
    if (sobrante > largo_comentario) continue;
    std::uint32_t largo_dir = leer_u32(s, p + 12);
    std::uint32_t entradas = leer_u16(s, p + 10);
    if (largo_dir == 0xFFFFFFFFu || entradas == 0xFFFFu) {
      // ZIP64: el directorio lo describe otro registro, anunciado justo antes de este.
      if (p >= 20 && leer_u32(s, p - 20) == FIRMA_LOCALIZADOR_ZIP64) return -1;
      continue;
    }
    if (largo_dir > p) continue;
    if (largo_dir == 0 && entradas == 0) return 0;
    if (largo_dir > 0 && leer_u32(s, p - largo_dir) == FIRMA_DIRECTORIO) return entradas;
  }
  return std::nullopt;
}

}  // namespace

bool es_zip(std::string_view s) { return entradas_zip(s).has_value(); }

lineas abrir_texto_subido(std::string_view contenido, std::string& descomprimido) {
  if (auto entradas = entradas_zip(contenido)) {
    if (*entradas == 0) throw error_entrada("El archivo ZIP no contiene ningún archivo.");
    descomprimido = leer_primera_entrada(contenido);
    return lineas(descomprimido);
  }
  return lineas(contenido);
}

lineas::iterador::iterador(std::string_view texto, std::size_t inicio)
    : texto_(texto),
      inicio_(inicio),
      fin_(inicio < texto.size() ? fin_de_linea(texto, inicio) : inicio) {}

lineas::iterador& lineas::iterador::operator++() {
  std::size_t siguiente = fin_;
  if (siguiente < texto_.size()) {
    // Salta el separador; CR LF cuenta como uno.
    if (texto_[siguiente] == '\r' && siguiente + 1 < texto_.size() && texto_[siguiente + 1] == '\n')
      ++siguiente;
    ++siguiente;
  }
  inicio_ = siguiente;
  fin_ = siguiente < texto_.size() ? fin_de_linea(texto_, siguiente) : siguiente;
  return *this;
}

char separador_de_campos(std::string_view linea) {
  return linea.find(';') != std::string_view::npos ? ';' : ',';
}

campos separar_campos(std::string_view linea) { return campos(linea, separador_de_campos(linea)); }

campos::iterador::iterador(std::string_view linea, char separador, std::size_t inicio)
    : linea_(linea), separador_(separador), inicio_(inicio) {
  if (inicio_ <= linea_.size()) fin_ = std::min(linea_.find(separador_, inicio_), linea_.size());
}

campos::iterador& campos::iterador::operator++() {
  inicio_ = fin_ + 1;
  if (inicio_ <= linea_.size()) fin_ = std::min(linea_.find(separador_, inicio_), linea_.size());
  return *this;
}

bool es_digito_latin1(unsigned char c) {
  return (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

bool es_espacio_latin1(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

std::string limpiar_cuit(std::optional<std::string_view> cuit_raw) {
  std::string limpio;
  if (!cuit_raw) return limpio;
  for (char c : *cuit_raw)
    if (es_digito_latin1(static_cast<unsigned char>(c))) limpio.push_back(c);
  return limpio;
}

std::string limpiar_cuit_unicode(std::optional<std::string_view> cuit_raw) {
  std::string limpio;
  if (!cuit_raw) return limpio;
  // Camino corto para el caso de siempre: texto ASCII, cuyos únicos dígitos son 0-9.
  bool ascii = true;
  for (char c : *cuit_raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : *cuit_raw)
      if (c >= '0' && c <= '9') limpio.push_back(c);
    return limpio;
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(cuit_raw->data());
  auto n = static_cast<std::int32_t>(cuit_raw->size());
  for (std::int32_t i = 0; i < n;) {
    std::int32_t inicio = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && es_digito_unicode(c)) limpio.append(cuit_raw->substr(inicio, i - inicio));
  }
  return limpio;
}

std::optional<std::string> cuit_de_campo(std::string_view campo) {
  std::size_t digitos = 0;
  for (char c : campo)
    if (es_digito_latin1(static_cast<unsigned char>(c)) && ++digitos > 11) return std::nullopt;
  if (digitos != 11) return std::nullopt;
  return limpiar_cuit(campo);
}

std::string_view recortar(std::string_view t) {
  std::size_t a = 0, b = t.size();
  while (a < b && es_espacio_latin1(static_cast<unsigned char>(t[a]))) ++a;
  while (b > a && es_espacio_latin1(static_cast<unsigned char>(t[b - 1]))) --b;
  return t.substr(a, b - a);
}

std::string recortar_unicode(std::string_view utf8) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  auto n = static_cast<std::int32_t>(utf8.size());
  std::int32_t a = 0;
  while (a < n) {
    std::int32_t i = a;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || !es_espacio_unicode(c)) break;
    a = i;
  }
  std::int32_t b = n;
  while (b > a) {
    std::int32_t i = b;
    UChar32 c;
    U8_PREV(s, a, i, c);
    if (c < 0 || !es_espacio_unicode(c)) break;
    b = i;
  }
  return std::string(utf8.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
}

std::string mayusculas_unicode(std::string_view utf8) {
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string salida;
  u.toUTF8String(salida);
  return salida;
}

std::string latin1_a_utf8(std::string_view latin1) {
  std::string salida;
  salida.reserve(latin1.size() + latin1.size() / 8);
  for (char ch : latin1) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      salida.push_back(ch);
    } else {
      salida.push_back(static_cast<char>(0xC0 | (c >> 6)));
      salida.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return salida;
}

}  // namespace brenvia::entrada
