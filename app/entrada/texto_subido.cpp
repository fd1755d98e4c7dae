// Entrada de texto: reconocimiento y lectura de ZIP en memoria con minizip, reconocimiento de la
// codificación (Latin-1 o UTF-8), corte en líneas y campos, y las operaciones de caracteres
// (dígitos, espacios, mayúsculas) sobre el texto del archivo en cualquiera de las dos y sobre
// UTF-8 con ICU.
//
// En el texto UTF-8 del archivo las clases de caracteres se buscan byte a byte sin decodificar:
// los únicos caracteres de más de un byte que pertenecen a alguna son NEL, el espacio duro y los
// superíndices ¹ ² ³, todos de la forma C2 xx, y C2 nunca es un byte de continuación. Así un par
// C2 xx es siempre ese carácter, aunque haya secuencias inválidas alrededor, y ningún byte de
// continuación de otra letra (la "Å", C3 85; la "à", C3 A0) se toma por uno de ellos.
#include "entrada/texto_subido.h"

#include <expat.h>
#include <minizip/unzip.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace brenvia::entrada {

namespace {

std::uint32_t leer_u32(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + i]));
  };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::uint64_t leer_u64(std::string_view s, std::size_t pos) {
  return leer_u32(s, pos) | (static_cast<std::uint64_t>(leer_u32(s, pos + 4)) << 32);
}

std::uint16_t leer_u16(std::string_view s, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[pos]) |
                                    (static_cast<unsigned char>(s[pos + 1]) << 8));
}

constexpr std::uint32_t FIRMA_FIN_DIRECTORIO = 0x06054b50;
constexpr std::uint32_t FIRMA_DIRECTORIO = 0x02014b50;
constexpr std::uint32_t FIRMA_LOCALIZADOR_ZIP64 = 0x07064b50;
constexpr std::uint32_t FIRMA_FIN_DIRECTORIO_ZIP64 = 0x06064b50;
constexpr std::size_t LARGO_FIN_DIRECTORIO = 22;
constexpr std::size_t LARGO_LOCALIZADOR_ZIP64 = 20;
// El registro final ZIP64 sin datos extensibles: 12 bytes de firma y largo, y los 44 que declara.
constexpr std::size_t LARGO_FIN_DIRECTORIO_ZIP64 = 56;
constexpr std::size_t MAX_COMENTARIO = 0xFFFF;

constexpr const char* MENSAJE_ENTRADA_GRANDE =
    "El contenido del ZIP supera el tamaño máximo de 512 MiB descomprimido: no se procesó nada.";

// Qué bytes separan líneas, en una tabla: una sola consulta por byte. En UTF-8 el NEL son dos
// bytes, C2 85: la tabla marca el C2 y quien la consulta mira el byte que sigue.
constexpr auto separa_lineas(codificacion cod) {
  std::array<bool, 256> tabla{};
  for (int c = 0x0A; c <= 0x0D; ++c) tabla[c] = true;
  for (int c = 0x1C; c <= 0x1E; ++c) tabla[c] = true;
  tabla[cod == codificacion::latin1 ? 0x85 : 0xC2] = true;
  return tabla;
}
constexpr auto SEPARA_LINEAS_LATIN1 = separa_lineas(codificacion::latin1);
constexpr auto SEPARA_LINEAS_UTF8 = separa_lineas(codificacion::utf8);

// Cuántos bytes ASCII hay al comienzo del texto desde i; se saltan de a ocho.
std::size_t tramo_ascii(std::string_view t, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size(), desde = i;
  for (std::uint64_t ocho;
       i + 8 <= n && (std::memcpy(&ocho, p + i, 8), (ocho & 0x8080808080808080ull) == 0);)
    i += 8;
  while (i < n && p[i] < 0x80) ++i;
  return i - desde;
}

bool es_ascii(std::string_view t) { return tramo_ascii(t, 0) == t.size(); }

// Si el texto es UTF-8 válido y si tiene algún carácter de más de un byte.
struct validez_utf8 {
  bool valido, multibyte;
};

validez_utf8 revisar_utf8(std::string_view t) {
  bool multibyte = false;
  for (std::size_t i = tramo_ascii(t, 0); i < t.size(); i += tramo_ascii(t, i)) {
    const auto c = leer_caracter_utf8(t, i);
    if (c.codigo < 0) return {false, multibyte};
    multibyte = true;
    i += c.largo;
  }
  return {true, multibyte};
}

bool es_utf8_valido(std::string_view t) { return revisar_utf8(t).valido; }

bool es_utf8_con_multibyte(std::string_view t) {
  const auto v = revisar_utf8(t);
  return v.valido && v.multibyte;
}

constexpr std::string_view MARCA_UTF8 = "\xEF\xBB\xBF";

// Cuántos bytes de marca de orden de bytes tiene delante el texto ya descomprimido, y su
// codificación.
std::pair<std::size_t, codificacion> reconocer_codificacion(std::string_view texto) {
  if (texto.substr(0, MARCA_UTF8.size()) == MARCA_UTF8)
    return {MARCA_UTF8.size(), codificacion::utf8};
  return {0, es_utf8_con_multibyte(texto) ? codificacion::utf8 : codificacion::latin1};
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

constexpr std::uint64_t SATURADO_32 = 0xFFFFFFFFu;

// El largo descomprimido de la entrada: el del directorio central o, si está saturado en
// 0xFFFFFFFF, el del campo extra ZIP64 (id 1), que es el primero de sus valores. minizip 1.1 no
// toma ese campo: para él la entrada sigue midiendo 0xFFFFFFFF.
std::uint64_t largo_descomprimido(const unz_file_info64& info, std::string_view extra) {
  if (info.uncompressed_size != SATURADO_32) return info.uncompressed_size;
  for (std::size_t i = 0; i + 4 <= extra.size();) {
    const std::size_t largo = leer_u16(extra, i + 2);
    if (leer_u16(extra, i) == 1 && largo >= 8 && i + 4 + largo <= extra.size())
      return leer_u64(extra, i + 4);
    i += 4 + largo;
  }
  return info.uncompressed_size;
}

// Va a la primera entrada del directorio central; falla si no hay ninguna.
void ir_a_la_primera(unzFile zip) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
  if (global.number_entry == 0) throw error_entrada("El archivo ZIP no contiene ningún archivo.");
  int rc = unzGoToFirstFile(zip);
  if (rc == UNZ_END_OF_LIST_OF_FILE)
    throw error_entrada("El archivo ZIP no contiene ningún archivo.");
  if (rc != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
}

// Lo que el directorio central dice de la entrada actual: sus datos, su nombre tal como está
// guardado y su largo descomprimido.
struct entrada_actual {
  unz_file_info64 info{};
  std::string nombre;
  std::uint64_t largo = 0;
  // Una carpeta: su nombre termina en "/" (o en "\" si la guardó un programa de Windows).
  bool es_carpeta() const {
    return !nombre.empty() && (nombre.back() == '/' || nombre.back() == '\\');
  }
};

// La entrada actual según el directorio central; cual la nombra en los mensajes.
entrada_actual describir_entrada(unzFile zip, std::string_view cual) {
  entrada_actual e;
  const std::string no_se_lee =
      "El archivo ZIP está dañado: no se puede leer " + std::string(cual) + ".";
  if (unzGetCurrentFileInfo64(zip, &e.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw error_entrada(no_se_lee);
  e.nombre.resize(e.info.size_filename);
  std::string extra(e.info.size_file_extra, '\0');
  // El búfer de minizip no puede ir vacío aunque el largo sea cero.
  char nada = 0;
  if (unzGetCurrentFileInfo64(zip, &e.info, e.nombre.empty() ? &nada : e.nombre.data(),
                              e.nombre.size(), extra.empty() ? &nada : extra.data(), extra.size(),
                              nullptr, 0) != UNZ_OK)
    throw error_entrada(no_se_lee);
  e.largo = largo_descomprimido(e.info, extra);
  return e;
}

// Abre la entrada actual para leerla, si se puede y su largo declarado no pasa de tope.
void abrir_entrada(unzFile zip, const entrada_actual& e, std::string_view cual,
                   std::uint64_t tope) {
  if (e.info.flag & 1u)
    throw error_entrada("El archivo ZIP está cifrado con contraseña: no se puede leer.");
  if (e.info.compression_method != 0 && e.info.compression_method != Z_DEFLATED)
    throw error_entrada("El archivo ZIP usa un método de compresión no soportado (" +
                        std::to_string(e.info.compression_method) + ").");
  // Nunca se leen más bytes que el largo declarado: con ese largo dentro del tope, la entrada
  // tampoco lo pasa. Se vuelve a mirar al leer, por las dudas.
  if (e.largo > tope) throw error_entrada(MENSAJE_ENTRADA_GRANDE);
  if (unzOpenCurrentFile(zip) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede abrir " + std::string(cual) + ".");
}

// Los bytes de la entrada ya abierta, de a tramos, a f(tramo), hasta su largo; falla si minizip no
// puede descomprimir o si pasan del tope. El CRC de lo leído va en crc cuando crc_propio. Devuelve
// cuántos bytes entregó.
template <class F>
std::uint64_t leer_entrada_abierta(unzFile zip, std::uint64_t largo, std::string_view cual,
                                   std::uint64_t tope, bool crc_propio, uLong& crc, F&& f) {
  std::uint64_t leidos = 0;
  std::vector<char> bufer(1 << 16);
  while (leidos < largo) {
    const auto pedir = static_cast<unsigned>(std::min<std::uint64_t>(bufer.size(), largo - leidos));
    int n = unzReadCurrentFile(zip, bufer.data(), pedir);
    if (n < 0) {
      unzCloseCurrentFile(zip);
      throw error_entrada("El archivo ZIP está dañado: " + std::string(cual) +
                          " no se puede descomprimir.");
    }
    if (n == 0) break;
    if (leidos + static_cast<std::size_t>(n) > tope) {
      unzCloseCurrentFile(zip);
      throw error_entrada(MENSAJE_ENTRADA_GRANDE);
    }
    leidos += static_cast<std::size_t>(n);
    if (crc_propio)
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bufer.data()), static_cast<std::size_t>(n));
    f(std::string_view(bufer.data(), static_cast<std::size_t>(n)));
  }
  return leidos;
}

// La entrada actual entera, de a tramos a f, verificada; a lo sumo tope bytes. Devuelve cuántos
// bytes entregó.
template <class F>
std::uint64_t recorrer_entrada(unzFile zip, const entrada_actual& e, std::string_view cual,
                               std::uint64_t tope, F&& f) {
  abrir_entrada(zip, e, cual, tope);
  // minizip compara el CRC recién al cerrar la entrada, y solo si entregó el largo que cree que
  // tiene: con el largo en el campo ZIP64 nunca llega, así que entonces se compara aquí.
  const bool crc_propio = e.largo != e.info.uncompressed_size;
  uLong crc = crc32(0, nullptr, 0);
  const std::uint64_t leidos = leer_entrada_abierta(zip, e.largo, cual, tope, crc_propio, crc, f);
  const bool crc_roto = crc_propio && (leidos != e.largo || crc != e.info.crc);
  if (unzCloseCurrentFile(zip) == UNZ_CRCERROR || crc_roto)
    throw error_entrada("El archivo ZIP está dañado: la verificación de integridad (CRC) falló.");
  return leidos;
}

// Los bytes de la entrada actual, descomprimidos; a lo sumo tope.
std::string leer_entrada(unzFile zip, const entrada_actual& e, std::string_view cual,
                         std::uint64_t tope) {
  std::string salida;
  salida.reserve(static_cast<std::size_t>(std::min(e.largo, tope)));
  recorrer_entrada(zip, e, cual, tope, [&salida](std::string_view tramo) { salida += tramo; });
  return salida;
}

// El ZIP en memoria abierto con minizip: el "archivo" es la vista mem.
zip_abierto abrir_zip_en_memoria(memoria_zip& mem) {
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
  return zip;
}

constexpr std::string_view PRIMERA = "su primera entrada";

// Los bytes de la primera entrada del directorio central, descomprimidos.
std::string leer_primera_entrada(std::string_view contenido) {
  memoria_zip mem{contenido, 0};
  zip_abierto zip = abrir_zip_en_memoria(mem);
  ir_a_la_primera(zip.get());
  return leer_entrada(zip.get(), describir_entrada(zip.get(), PRIMERA), PRIMERA, TOPE_ENTRADA_ZIP);
}

bool es_espacio_unicode(UChar32 c) {
  return (c >= 0x1C && c <= 0x1F) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool es_digito_unicode(UChar32 c) {
  auto tipo = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
  return tipo == U_NT_DECIMAL || tipo == U_NT_DIGIT;
}

// Los caracteres de 0x80 a 0xFF de las clases: en UTF-8 son el segundo byte tras un C2.
bool es_superindice(unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; }
bool es_espacio_alto(unsigned char c) { return c == 0x85 || c == 0xA0; }

// El largo en bytes del carácter dígito que empieza en i (0 si no empieza uno): en UTF-8 los
// superíndices son C2 B9, C2 B2 y C2 B3.
std::size_t largo_digito(std::string_view t, std::size_t i, codificacion cod) {
  const auto c = static_cast<unsigned char>(t[i]);
  if (c >= '0' && c <= '9') return 1;
  if (cod == codificacion::latin1) return es_digito_latin1(c) ? 1 : 0;
  return c == 0xC2 && i + 1 < t.size() && es_superindice(static_cast<unsigned char>(t[i + 1])) ? 2
                                                                                               : 0;
}

// Lo que un registro final declara del directorio central: cuántas entradas, cuántos bytes ocupa,
// dónde empieza contado desde el comienzo del archivo ZIP, y dónde termina dentro del contenido.
struct directorio_declarado {
  std::uint64_t entradas, largo, desplazamiento;
  std::size_t fin;
};

// Dónde está un ZIP dentro del contenido: cuántas entradas declara y cuántos bytes ajenos tiene
// delante (los de un ejecutable autoextraíble, por ejemplo).
struct ubicacion_zip {
  std::uint64_t entradas;
  std::size_t delante;
};

// El directorio que declara el registro final clásico que empieza en p. El directorio termina
// justo delante del registro.
directorio_declarado directorio_clasico(std::string_view s, std::size_t p) {
  return {leer_u16(s, p + 10), leer_u32(s, p + 12), leer_u32(s, p + 16), p};
}

// El directorio que declara el registro final ZIP64 que termina donde empieza el localizador (en
// loc), si está: sin datos extensibles, justo delante del localizador; con ellos, donde lo pone el
// localizador cuando el archivo no tiene nada delante. El directorio termina delante del registro.
std::optional<directorio_declarado> directorio_zip64(std::string_view s, std::size_t loc) {
  const std::uint64_t declarado = leer_u64(s, loc + 8);
  std::uint64_t candidatos[] = {loc - LARGO_FIN_DIRECTORIO_ZIP64, declarado};
  for (std::uint64_t q : candidatos) {
    if (loc < LARGO_FIN_DIRECTORIO_ZIP64 || q > loc - LARGO_FIN_DIRECTORIO_ZIP64) continue;
    if (leer_u32(s, q) != FIRMA_FIN_DIRECTORIO_ZIP64 || leer_u64(s, q + 4) != loc - q - 12)
      continue;
    return directorio_declarado{leer_u64(s, q + 32), leer_u64(s, q + 40), leer_u64(s, q + 48),
                                static_cast<std::size_t>(q)};
  }
  return std::nullopt;
}

// El ZIP del directorio declarado, si el directorio está en el contenido donde dice el registro.
std::optional<ubicacion_zip> ubicar_directorio(std::string_view s, const directorio_declarado& d) {
  if (d.largo > d.fin) return std::nullopt;
  const std::size_t inicio = d.fin - static_cast<std::size_t>(d.largo);
  if (d.largo == 0) {
    if (d.entradas != 0) return std::nullopt;
    return ubicacion_zip{0, 0};
  }
  if (leer_u32(s, inicio) != FIRMA_DIRECTORIO) return std::nullopt;
  // Un desplazamiento mayor que la posición real no deja saber qué hay delante: minizip recibe
  // entonces el contenido entero.
  const std::size_t delante = d.desplazamiento <= inicio ? inicio - d.desplazamiento : 0;
  return ubicacion_zip{d.entradas, delante};
}

// Si el contenido es un ZIP, dónde está. Se prueba cada firma de registro final desde el fondo;
// cuando la precede el localizador de un registro ZIP64, manda ese registro (los campos del clásico
// pueden estar saturados en 0xFFFF o 0xFFFFFFFF o no), y si no lleva a un directorio se prueba el
// clásico tal cual.
std::optional<ubicacion_zip> ubicar_zip(std::string_view s) {
  if (s.size() < LARGO_FIN_DIRECTORIO) return std::nullopt;
  std::size_t fin_busqueda = s.size() - LARGO_FIN_DIRECTORIO;
  std::size_t inicio_busqueda = fin_busqueda > MAX_COMENTARIO ? fin_busqueda - MAX_COMENTARIO : 0;
  for (std::size_t p = fin_busqueda + 1; p-- > inicio_busqueda;) {
    if (leer_u32(s, p) != FIRMA_FIN_DIRECTORIO) continue;
    std::size_t largo_comentario = leer_u16(s, p + 20);
    std::size_t sobrante = s.size() - (p + LARGO_FIN_DIRECTORIO);
    if (sobrante > largo_comentario) continue;
    if (p >= LARGO_LOCALIZADOR_ZIP64 &&
        leer_u32(s, p - LARGO_LOCALIZADOR_ZIP64) == FIRMA_LOCALIZADOR_ZIP64) {
      if (auto d = directorio_zip64(s, p - LARGO_LOCALIZADOR_ZIP64))
        if (auto zip = ubicar_directorio(s, *d)) return zip;
    }
    if (auto zip = ubicar_directorio(s, directorio_clasico(s, p))) return zip;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Lo que suben los usuarios como archivo de comprobantes, además del texto del ZIP o del archivo.

constexpr std::string_view MARCA_UTF16_LE = "\xFF\xFE";
constexpr std::string_view MARCA_UTF16_BE = "\xFE\xFF";

constexpr const char* MENSAJE_TEXTO_GRANDE =
    "El texto del archivo supera el tamaño máximo de 512 MiB: no se procesó nada.";

// Agrega el carácter de código c, en UTF-8, al final de s.
void agregar_utf8(std::string& s, std::uint32_t c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// El texto UTF-16 (ya sin su marca) en UTF-8. Cada unidad de 16 bits ocupa a lo sumo tres bytes
// en UTF-8, así que el resultado se mide antes de armarlo.
std::string utf16_a_utf8(std::string_view t, bool menor_primero) {
  if (t.size() / 2 * 3 + 3 > TOPE_ENTRADA_ZIP) {
    // Solo el ASCII ocupa menos: se cuenta de verdad antes de rechazar.
    std::uint64_t largo = 0;
    for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
      const auto alto = static_cast<unsigned char>(t[i + (menor_primero ? 1 : 0)]);
      const auto bajo = static_cast<unsigned char>(t[i + (menor_primero ? 0 : 1)]);
      largo += alto == 0 && bajo < 0x80 ? 1 : 3;
    }
    if (largo > TOPE_ENTRADA_ZIP) throw error_entrada(MENSAJE_TEXTO_GRANDE);
  }
  auto unidad = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(t[i]), b = static_cast<unsigned char>(t[i + 1]);
    return static_cast<std::uint32_t>(menor_primero ? a | (b << 8) : (a << 8) | b);
  };
  std::string s;
  s.reserve(t.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < t.size(); i += 2) {
    const std::uint32_t u = unidad(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < t.size()) {
      const std::uint32_t v = unidad(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        agregar_utf8(s, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    agregar_utf8(s, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  if (i < t.size()) agregar_utf8(s, 0xFFFD);
  return s;
}

// Si el texto empieza con la marca de orden de bytes de UTF-16, el texto en UTF-8 sin ella.
std::optional<std::string> utf16_con_marca(std::string_view bytes) {
  const bool le = bytes.substr(0, 2) == MARCA_UTF16_LE, be = bytes.substr(0, 2) == MARCA_UTF16_BE;
  if (!le && !be) return std::nullopt;
  return utf16_a_utf8(bytes.substr(2), le);
}

// true si alguna línea del texto tiene un CUIT en alguno de sus campos.
bool tiene_cuit(std::string_view texto, codificacion cod) {
  for (auto linea : lineas(texto, cod)) {
    if (linea.size() < 11) continue;
    for (auto campo : campos(linea, separador_de_comprobantes(linea)))
      if (cuit_de_campo(campo, cod)) return true;
  }
  return false;
}

// Una página web en lugar de la exportación: tras los espacios empieza con "<" y en su comienzo
// hay alguna de las etiquetas que abren una página.
bool es_pagina_web(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size() && es_espacio_latin1(static_cast<unsigned char>(texto[i]))) ++i;
  if (i == texto.size() || texto[i] != '<') return false;
  std::string comienzo(texto.substr(i, 4096));
  for (char& c : comienzo)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* etiqueta : {"<!doctype html", "<html", "<head", "<body", "<meta", "<title"})
    if (comienzo.find(etiqueta) != std::string::npos) return true;
  return false;
}

// El nombre de una entrada en UTF-8, para decirlo: UTF-8 si el ZIP lo marca así o si lo es; si
// no, cada byte como su carácter Latin-1.
std::string nombre_para_mostrar(const entrada_actual& e) {
  const bool utf8 = (e.info.flag & (1u << 11)) != 0 || es_utf8_valido(e.nombre);
  const std::string s = a_utf8(e.nombre, utf8 ? codificacion::utf8 : codificacion::latin1);
  const std::size_t corte = bytes_de_caracteres(s, codificacion::utf8, 120);
  return corte < s.size() ? s.substr(0, corte) + "…" : s;
}

// ---------------------------------------------------------------------------------------------
// El libro Excel (.xlsx): su primera hoja leída como filas con expat. El libro dice cuál es su
// primera hoja (xl/workbook.xml) y dónde está (xl/_rels/workbook.xml.rels); los textos de las
// celdas de tipo "s" están en xl/sharedStrings.xml, por su posición. Cada XML se lee de a tramos
// mientras se descomprime: ninguno se guarda entero. Un libro de verdad no declara tipo de
// documento ni entidades: si trae una declaración de tipo de documento, el libro se rechaza antes
// de que expat lea ninguna entidad (y expat nunca busca una entidad externa: no tiene con qué).

constexpr std::string_view LIBRO = "xl/workbook.xml";

[[noreturn]] void libro_ilegible(const std::string& detalle) {
  throw error_entrada("El libro Excel no se puede leer: " + detalle);
}

struct liberar_xml {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using analizador_xml = std::unique_ptr<std::remove_pointer_t<XML_Parser>, liberar_xml>;

// El nombre local de un elemento o atributo: expat lo da como "espacio de nombres" + " " + local.
std::string_view local(const XML_Char* nombre) {
  std::string_view n(nombre);
  const std::size_t espacio = n.rfind(' ');
  return espacio == std::string_view::npos ? n : n.substr(espacio + 1);
}

// El valor del atributo de nombre local dado, si está.
std::optional<std::string_view> atributo(const XML_Char** atributos, std::string_view nombre) {
  for (std::size_t i = 0; atributos[i]; i += 2)
    if (local(atributos[i]) == nombre) return std::string_view(atributos[i + 1]);
  return std::nullopt;
}

// El libro abierto: su ZIP y cuánto se puede descomprimir todavía entre todas sus partes.
struct libro_abierto {
  unzFile zip;
  std::uint64_t resto = TOPE_ENTRADA_ZIP;
};

// Lo que el analizador lleva a los manejadores: quién escucha y si se rechazó el documento.
template <class lector>
struct contexto_xml {
  lector* l;
  XML_Parser p;
  bool con_tipo = false;
};

// Recorre con expat la parte del libro de ese nombre (si no está y no hace falta, no hace nada),
// llamando a l.abrir(local, atributos), l.cerrar(local) y l.texto(tramo).
template <class lector>
void recorrer_xml(libro_abierto& libro, const std::string& nombre, lector& l, bool hace_falta) {
  if (unzLocateFile(libro.zip, nombre.c_str(), 2) != UNZ_OK) {
    if (hace_falta) libro_ilegible("le falta su parte «" + nombre + "».");
    return;
  }
  const std::string cual = "su entrada «" + nombre + "»";
  const entrada_actual e = describir_entrada(libro.zip, cual);
  analizador_xml p(XML_ParserCreateNS(nullptr, ' '));
  if (!p) throw std::bad_alloc();
  contexto_xml<lector> ctx{&l, p.get()};
  XML_SetUserData(p.get(), &ctx);
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetStartDoctypeDeclHandler(
      p.get(), [](void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* c = static_cast<contexto_xml<lector>*>(d);
        c->con_tipo = true;
        XML_StopParser(c->p, XML_FALSE);
      });
  XML_SetElementHandler(
      p.get(),
      [](void* d, const XML_Char* n, const XML_Char** a) {
        static_cast<contexto_xml<lector>*>(d)->l->abrir(local(n), a);
      },
      [](void* d, const XML_Char* n) {
        static_cast<contexto_xml<lector>*>(d)->l->cerrar(local(n));
      });
  XML_SetCharacterDataHandler(p.get(), [](void* d, const XML_Char* s, int n) {
    static_cast<contexto_xml<lector>*>(d)->l->texto(
        std::string_view(s, static_cast<std::size_t>(n)));
  });
  auto fallo = [&] {
    if (ctx.con_tipo)
      libro_ilegible("su parte «" + nombre +
                     "» declara un tipo de documento, que un libro no lleva.");
    libro_ilegible("el XML de su parte «" + nombre + "» está mal formado (" +
                   XML_ErrorString(XML_GetErrorCode(p.get())) + ").");
  };
  const std::uint64_t leidos =
      recorrer_entrada(libro.zip, e, cual, libro.resto, [&](std::string_view tramo) {
        if (XML_Parse(p.get(), tramo.data(), static_cast<int>(tramo.size()), XML_FALSE) !=
            XML_STATUS_OK)
          fallo();
      });
  if (XML_Parse(p.get(), "", 0, XML_TRUE) != XML_STATUS_OK) fallo();
  libro.resto -= leidos;
}

// La primera hoja que nombra el libro: su nombre y el id de su relación.
struct lector_libro {
  std::optional<std::string> nombre, id;
  bool fechas_desde_1904 = false;  // el sistema de fechas de los libros viejos de Mac
  void abrir(std::string_view n, const XML_Char** a) {
    if (n == "workbookPr") {
      const auto v = atributo(a, "date1904");
      fechas_desde_1904 = v == "1" || v == "true";
    }
    if (n != "sheet" || id) return;
    nombre = std::string(atributo(a, "name").value_or(""));
    id = std::string(atributo(a, "id").value_or(""));
  }
  void cerrar(std::string_view) {}
  void texto(std::string_view) {}
};

// Dónde está la parte de una relación del libro.
struct lector_relaciones {
  explicit lector_relaciones(std::string i) : id(std::move(i)) {}
  std::string id;
  std::optional<std::string> destino;
  void abrir(std::string_view n, const XML_Char** a) {
    if (n != "Relationship" || destino || atributo(a, "Id") != id) return;
    destino = std::string(atributo(a, "Target").value_or(""));
  }
  void cerrar(std::string_view) {}
  void texto(std::string_view) {}
};

// Cambia lo que en una celda rompería la línea o sus campos: ";" pasa a "," y cada separador de
// línea (también el NEL, C2 85) a un espacio. Agrega el resultado a destino.
void agregar_celda(std::string& destino, std::string_view texto) {
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c == ';') {
      destino.push_back(',');
    } else if (SEPARA_LINEAS_LATIN1[c] && c != 0x85) {
      destino.push_back(' ');
    } else if (c == 0xC2 && i + 1 < texto.size() &&
               static_cast<unsigned char>(texto[i + 1]) == 0x85) {
      destino.push_back(' ');
      ++i;
    } else {
      destino.push_back(static_cast<char>(c));
    }
  }
}

// Las cadenas compartidas, en orden: el texto de cada <si>, sin las lecturas fonéticas (<rPh>).
struct lector_cadenas {
  std::vector<std::string> cadenas;
  bool en_t = false;
  int en_fonetica = 0;
  void abrir(std::string_view n, const XML_Char**) {
    if (n == "si") cadenas.emplace_back();
    if (n == "rPh") ++en_fonetica;
    if (n == "t") en_t = true;
  }
  void cerrar(std::string_view n) {
    if (n == "rPh") --en_fonetica;
    if (n == "t") en_t = false;
  }
  void texto(std::string_view s) {
    if (en_t && en_fonetica == 0 && !cadenas.empty()) cadenas.back() += s;
  }
};

// Qué estilos de celda (por su posición en <cellXfs>) muestran el número como fecha: los formatos
// de fecha que trae Excel (14 a 17 y 22) o uno propio cuyo código, fuera de comillas y corchetes,
// tiene día o año.
struct lector_estilos {
  std::vector<std::pair<std::string, bool>> formatos_propios;  // id, si es de fecha
  std::vector<bool> es_fecha;
  bool en_celdas = false;
  static bool codigo_de_fecha(std::string_view codigo) {
    bool comillas = false;
    int corchetes = 0;
    for (char c : codigo) {
      if (c == '"') comillas = !comillas;
      if (comillas) continue;
      if (c == '[') ++corchetes;
      if (c == ']' && corchetes > 0) --corchetes;
      if (corchetes == 0 && (c == 'd' || c == 'D' || c == 'y' || c == 'Y')) return true;
    }
    return false;
  }
  void abrir(std::string_view n, const XML_Char** a) {
    if (n == "numFmt")
      formatos_propios.emplace_back(atributo(a, "numFmtId").value_or(""),
                                    codigo_de_fecha(atributo(a, "formatCode").value_or("")));
    if (n == "cellXfs") en_celdas = true;
    if (n != "xf" || !en_celdas) return;
    const std::string id(atributo(a, "numFmtId").value_or("0"));
    int numero = -1;
    std::from_chars(id.data(), id.data() + id.size(), numero);
    bool fecha = (numero >= 14 && numero <= 17) || numero == 22;
    for (const auto& [propio, de_fecha] : formatos_propios)
      if (propio == id) fecha = de_fecha;
    es_fecha.push_back(fecha);
  }
  void cerrar(std::string_view n) {
    if (n == "cellXfs") en_celdas = false;
  }
  void texto(std::string_view) {}
};

// El número de serie de una fecha de Excel como "dd/mm/aaaa", como las exportaciones en texto; la
// hora se descarta. Nada si no es un número de una fecha entre los años 1900 y 9999.
std::optional<std::string> fecha_de_serie(std::string_view valor, bool desde_1904) {
  double serie = 0;
  const auto r = std::from_chars(valor.data(), valor.data() + valor.size(), serie);
  if (r.ec != std::errc() || r.ptr != valor.data() + valor.size() || !(serie >= 1) ||
      serie > 2958465)
    return std::nullopt;
  auto dias = static_cast<long long>(serie);
  // En el sistema de 1900 Excel cuenta un 29/02/1900 que no existió (la serie 60).
  if (!desde_1904 && dias <= 60) return std::nullopt;
  // Días desde el 1/1/1970, y de ahí la fecha civil (el algoritmo de H. Hinnant).
  long long z = dias - (desde_1904 ? 24107 : 25569) + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long a = yoe + era * 400 + (m <= 2);
  auto cifras = [](long long n, std::size_t ancho) {
    std::string t = std::to_string(n);
    return std::string(ancho > t.size() ? ancho - t.size() : 0, '0') + t;
  };
  return cifras(d, 2) + "/" + cifras(m, 2) + "/" + cifras(a, 4);
}

// El número de columna (desde 1) de una referencia de celda como "AB12", o 0 si no tiene letras.
std::size_t columna_de(std::string_view referencia) {
  std::size_t col = 0;
  for (char c : referencia) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
    if (col > 16384) return 0;  // más allá de la última columna de Excel (XFD)
  }
  return col;
}

// Las filas de la hoja como líneas de texto: cada celda en su columna, separadas por ";". Los
// números van como están escritos, con la coma decimal de una exportación en castellano.
struct lector_hoja {
  lector_hoja(const std::vector<std::string>& c, const std::vector<bool>& f, bool d)
      : cadenas(c), estilos_de_fecha(f), desde_1904(d) {}
  const std::vector<std::string>& cadenas;
  const std::vector<bool>& estilos_de_fecha;
  bool desde_1904;
  bool con_estilo_de_fecha = false;
  std::string salida;
  std::string fila;
  std::size_t columnas = 0;  // cuántas celdas lleva la fila
  std::string tipo, valor;
  std::size_t columna = 0;
  bool en_celda = false, en_valor = false, en_t = false;
  int en_fonetica = 0;

  void abrir(std::string_view n, const XML_Char** a) {
    if (n == "row") {
      fila.clear();
      columnas = 0;
    } else if (n == "c") {
      en_celda = true;
      tipo = std::string(atributo(a, "t").value_or("n"));
      const std::string estilo(atributo(a, "s").value_or(""));
      std::size_t s = 0;
      con_estilo_de_fecha =
          std::from_chars(estilo.data(), estilo.data() + estilo.size(), s).ec == std::errc() &&
          s < estilos_de_fecha.size() && estilos_de_fecha[s];
      valor.clear();
      const std::size_t col = columna_de(atributo(a, "r").value_or(""));
      columna = col > columnas ? col : columnas + 1;
    } else if (en_celda && n == "v") {
      en_valor = true;
    } else if (en_celda && n == "t") {
      en_t = true;
    } else if (n == "rPh") {
      ++en_fonetica;
    }
  }
  void cerrar(std::string_view n) {
    if (n == "v") en_valor = false;
    if (n == "t") en_t = false;
    if (n == "rPh") --en_fonetica;
    if (n == "c" && en_celda) cerrar_celda();
    if (n == "row") {
      if (salida.size() + fila.size() + 1 > TOPE_ENTRADA_ZIP)
        throw error_entrada(MENSAJE_TEXTO_GRANDE);
      salida += fila;
      salida += '\n';
    }
  }
  void texto(std::string_view s) {
    if (en_valor || (en_t && en_fonetica == 0 && tipo == "inlineStr")) valor += s;
    if (valor.size() > TOPE_ENTRADA_ZIP) throw error_entrada(MENSAJE_TEXTO_GRANDE);
  }
  void cerrar_celda() {
    en_celda = false;
    // Una columna repetida o hacia atrás (un libro mal armado) va a continuación.
    // Las celdas que faltan antes de esta son campos vacíos: solo su separador.
    for (; columnas + 1 < columna; ++columnas)
      if (columnas > 0) fila += ';';
    if (columnas > 0) fila += ';';
    ++columnas;
    if (tipo == "s") {
      std::size_t i = 0;
      const auto r = std::from_chars(valor.data(), valor.data() + valor.size(), i);
      if (r.ec == std::errc() && i < cadenas.size()) agregar_celda(fila, cadenas[i]);
    } else if (tipo == "n" && con_estilo_de_fecha && fecha_de_serie(valor, desde_1904)) {
      agregar_celda(fila, *fecha_de_serie(valor, desde_1904));
    } else if (tipo == "n") {
      std::string numero = valor;
      std::replace(numero.begin(), numero.end(), '.', ',');
      agregar_celda(fila, numero);
    } else {
      agregar_celda(fila, valor);
    }
    if (fila.size() > TOPE_ENTRADA_ZIP) throw error_entrada(MENSAJE_TEXTO_GRANDE);
  }
};

// true si el ZIP es un libro Excel: tiene la parte xl/workbook.xml.
bool es_libro(unzFile zip) { return unzLocateFile(zip, std::string(LIBRO).c_str(), 2) == UNZ_OK; }

// La parte de la hoja a la que lleva el destino de una relación del libro (relativo a xl/, o
// absoluto desde la raíz del paquete).
std::string parte_de_destino(std::string_view destino) {
  if (!destino.empty() && destino.front() == '/') return std::string(destino.substr(1));
  return "xl/" + std::string(destino);
}

// El texto de la primera hoja del libro, y su nombre.
std::pair<std::string, std::string> leer_libro(unzFile zip) {
  libro_abierto libro{zip};
  lector_libro hojas;
  recorrer_xml(libro, std::string(LIBRO), hojas, true);
  if (!hojas.id) libro_ilegible("no tiene ninguna hoja.");
  lector_relaciones relaciones(*hojas.id);
  recorrer_xml(libro, "xl/_rels/workbook.xml.rels", relaciones, false);
  const std::string hoja =
      relaciones.destino ? parte_de_destino(*relaciones.destino) : "xl/worksheets/sheet1.xml";
  lector_cadenas cadenas;
  recorrer_xml(libro, "xl/sharedStrings.xml", cadenas, false);
  lector_estilos estilos;
  recorrer_xml(libro, "xl/styles.xml", estilos, false);
  lector_hoja filas(cadenas.cadenas, estilos.es_fecha, hojas.fechas_desde_1904);
  recorrer_xml(libro, hoja, filas, true);
  return {std::move(filas.salida), std::move(*hojas.nombre)};
}

}  // namespace

namespace {

// true si los bytes de una entrada, leídos como los lee abrir_comprobantes_subidos, tienen un CUIT.
bool bytes_con_cuit(std::string_view bytes) {
  if (auto utf8 = utf16_con_marca(bytes)) return tiene_cuit(*utf8, codificacion::utf8);
  const auto [salto, cod] = reconocer_codificacion(bytes);
  return tiene_cuit(bytes.substr(salto), cod);
}

// Recorre las entradas con CUIT de un ZIP que no es un libro, en orden, y da a f el nombre para
// mostrar y los bytes de cada una; f devuelve false para terminar. Nada si no es un ZIP así.
template <class al_hallar>
void recorrer_exportaciones(std::string_view contenido, al_hallar&& f) {
  auto ubicado = ubicar_zip(contenido);
  if (!ubicado || ubicado->entradas == 0) return;
  memoria_zip mem{contenido.substr(ubicado->delante), 0};
  zip_abierto zip = abrir_zip_en_memoria(mem);
  if (es_libro(zip.get())) return;
  ir_a_la_primera(zip.get());
  std::uint64_t resto = TOPE_ENTRADA_ZIP;
  int rc = UNZ_OK;
  for (; rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
    const entrada_actual e = describir_entrada(zip.get(), "una de sus entradas");
    if (e.es_carpeta()) continue;
    const std::string nombre = nombre_para_mostrar(e);
    const std::string bytes = leer_entrada(zip.get(), e, "su entrada «" + nombre + "»", resto);
    resto -= bytes.size();
    if (bytes_con_cuit(bytes) && !f(nombre, bytes)) return;
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
}

}  // namespace

std::vector<std::string> exportaciones_del_zip(std::string_view contenido) {
  std::vector<std::string> nombres;
  recorrer_exportaciones(contenido, [&](const std::string& nombre, const std::string&) {
    nombres.push_back(nombre);
    return true;
  });
  return nombres;
}

std::string exportacion_del_zip(std::string_view contenido, std::size_t n) {
  std::optional<std::string> hallada;
  std::size_t vistas = 0;
  recorrer_exportaciones(contenido, [&](const std::string&, const std::string& bytes) {
    if (vistas++ < n) return true;
    hallada = bytes;
    return false;
  });
  if (!hallada) throw error_entrada("El archivo ZIP ya no tiene la exportación pedida.");
  return std::move(*hallada);
}

bool es_zip(std::string_view s) { return ubicar_zip(s).has_value(); }

texto_subido abrir_texto_subido(std::string_view contenido) {
  texto_subido t;
  if (auto zip = ubicar_zip(contenido)) {
    if (zip->entradas == 0) throw error_entrada("El archivo ZIP no contiene ningún archivo.");
    // minizip lee el archivo desde su comienzo: con un registro ZIP64 no sabe saltar lo que
    // tenga delante.
    t.descomprimido_ = leer_primera_entrada(contenido.substr(zip->delante));
    t.propio_ = true;
  } else {
    t.ajeno_ = contenido;
  }
  std::tie(t.salto_, t.cod_) = reconocer_codificacion(t.propio_ ? t.descomprimido_ : t.ajeno_);
  return t;
}

texto_subido abrir_comprobantes_subidos(std::string_view contenido) {
  texto_subido t;
  auto fijar_codificacion = [&t] {
    const std::string_view bytes = t.propio_ ? std::string_view(t.descomprimido_) : t.ajeno_;
    if (auto utf8 = utf16_con_marca(bytes)) {
      t.descomprimido_ = std::move(*utf8);
      t.propio_ = true;
      t.salto_ = 0;
      t.cod_ = codificacion::utf8;
    } else {
      std::tie(t.salto_, t.cod_) = reconocer_codificacion(bytes);
    }
  };
  if (auto ubicado = ubicar_zip(contenido)) {
    if (ubicado->entradas == 0) throw error_entrada("El archivo ZIP no contiene ningún archivo.");
    memoria_zip mem{contenido.substr(ubicado->delante), 0};
    zip_abierto zip = abrir_zip_en_memoria(mem);
    if (es_libro(zip.get())) {
      auto [filas, hoja] = leer_libro(zip.get());
      t.descomprimido_ = std::move(filas);
      t.propio_ = true;
      t.cod_ = codificacion::utf8;
      const std::size_t corte = bytes_de_caracteres(hoja, codificacion::utf8, 120);
      t.origen_ = "la hoja «" + hoja.substr(0, corte) + (corte < hoja.size() ? "…" : "") +
                  "» del libro Excel";
      return t;
    }
    // Las entradas que no son carpetas, en orden, hasta la primera con un CUIT; lo que se
    // descomprime entre todas no pasa del tope.
    ir_a_la_primera(zip.get());
    std::uint64_t resto = TOPE_ENTRADA_ZIP;
    std::size_t entradas = 0, archivos = 0;
    unz64_file_pos primera{};
    std::string nombre_primera;
    bool con_cuit = false;
    int rc = UNZ_OK;
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zip.get()), ++entradas) {
      const std::string describir = entradas == 0 ? std::string(PRIMERA) : "una de sus entradas";
      const entrada_actual e = describir_entrada(zip.get(), describir);
      if (e.es_carpeta()) continue;
      const std::string nombre = nombre_para_mostrar(e);
      if (archivos++ == 0) {
        unzGetFilePos64(zip.get(), &primera);
        nombre_primera = nombre;
      }
      const std::string cual = entradas == 0 ? std::string(PRIMERA) : "su entrada «" + nombre + "»";
      t.descomprimido_ = leer_entrada(zip.get(), e, cual, resto);
      resto -= t.descomprimido_.size();
      t.propio_ = true;
      fijar_codificacion();
      if (tiene_cuit(t.texto(), t.cod_)) {
        t.origen_ = "el archivo «" + nombre + "» del ZIP";
        con_cuit = true;
        break;
      }
    }
    if (!con_cuit && rc != UNZ_END_OF_LIST_OF_FILE)
      throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
    if (archivos == 0)
      throw error_entrada("El archivo ZIP no tiene ningún archivo: solo carpetas.");
    if (!con_cuit) {
      // Ninguno tiene un CUIT: se lee el primero, para decir qué trae.
      if (archivos > 1) {
        unzGoToFilePos64(zip.get(), &primera);
        const entrada_actual e = describir_entrada(zip.get(), PRIMERA);
        t.descomprimido_ = leer_entrada(zip.get(), e, PRIMERA, TOPE_ENTRADA_ZIP);
        fijar_codificacion();
      }
      t.origen_ = "el archivo «" + nombre_primera + "» del ZIP";
      if (archivos > 1)
        t.origen_ += " (ninguno de sus " + std::to_string(archivos) + " archivos tiene un CUIT)";
    }
  } else {
    t.ajeno_ = contenido;
    fijar_codificacion();
  }
  if (es_pagina_web(t.texto()))
    throw error_entrada(
        "El archivo es una página web (HTML), no una exportación de comprobantes: descargue de "
        "nuevo el archivo de «Mis Comprobantes» de ARCA y súbalo tal como se descargó.");
  return t;
}

std::size_t fin_de_linea(std::string_view t, codificacion cod, std::size_t inicio) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  std::size_t i = inicio;
  if (cod == codificacion::latin1) {
    while (i < n && !SEPARA_LINEAS_LATIN1[p[i]]) ++i;
    return i;
  }
  for (;; ++i) {
    while (i < n && !SEPARA_LINEAS_UTF8[p[i]]) ++i;
    if (i == n || p[i] != 0xC2 || (i + 1 < n && p[i + 1] == 0x85)) return i;
  }
}

char separador_de_campos(std::string_view linea) {
  return linea.find(';') != std::string_view::npos ? ';' : ',';
}

char separador_de_comprobantes(std::string_view linea) {
  if (linea.find(';') != std::string_view::npos) return ';';
  return linea.find('\t') != std::string_view::npos ? '\t' : ',';
}

campos separar_campos(std::string_view linea) { return campos(linea, separador_de_campos(linea)); }

bool es_digito_latin1(unsigned char c) { return (c >= '0' && c <= '9') || es_superindice(c); }

bool es_espacio_latin1(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

std::string limpiar_cuit(std::optional<std::string_view> cuit_raw, codificacion cod) {
  std::string limpio;
  if (!cuit_raw) return limpio;
  const std::string_view t = *cuit_raw;
  for (std::size_t i = 0; i < t.size();) {
    if (std::size_t n = largo_digito(t, i, cod)) {
      limpio.append(t.substr(i, n));
      i += n;
    } else {
      ++i;
    }
  }
  return limpio;
}

bool once_cifras_ascii(std::string_view cuit) {
  return cuit.size() == 11 &&
         std::all_of(cuit.begin(), cuit.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool digito_verificador_valido(std::string_view cuit) {
  static constexpr int PESOS[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
  if (!once_cifras_ascii(cuit)) return false;
  int suma = 0;
  for (std::size_t i = 0; i < 10; ++i) suma += (cuit[i] - '0') * PESOS[i];
  const int digito = 11 - suma % 11;
  if (digito == 10) return false;
  return cuit[10] - '0' == (digito == 11 ? 0 : digito);
}

std::string limpiar_cuit_unicode(std::optional<std::string_view> cuit_raw) {
  std::string limpio;
  if (!cuit_raw) return limpio;
  if (once_cifras_ascii(*cuit_raw)) return std::string(*cuit_raw);  // el caso de casi siempre
  // Camino corto para el caso de siempre: texto ASCII, cuyos únicos dígitos son 0-9.
  bool ascii = true;
  for (char c : *cuit_raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : *cuit_raw)
      if (c >= '0' && c <= '9') limpio.push_back(c);
    return limpio;
  }
  por_caracter_utf8(*cuit_raw, [&limpio](std::int32_t c, std::string_view bytes) {
    if (c >= 0 && es_digito_unicode(c)) limpio.append(bytes);
    return true;
  });
  return limpio;
}

std::optional<std::string> cuit_de_campo(std::string_view campo, codificacion cod) {
  std::size_t digitos = 0;
  for (std::size_t i = 0; i < campo.size();) {
    if (std::size_t n = largo_digito(campo, i, cod)) {
      if (++digitos > 11) return std::nullopt;
      i += n;
    } else {
      ++i;
    }
  }
  if (digitos != 11) return std::nullopt;
  return limpiar_cuit(campo, cod);
}

bool solo_digitos(std::string_view t, codificacion cod) {
  if (t.empty()) return false;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = largo_digito(t, i, cod);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t espacio_al_inicio(std::string_view t, codificacion cod) {
  if (t.empty()) return 0;
  const auto c = static_cast<unsigned char>(t[0]);
  if (cod == codificacion::latin1 || c < 0x80) return es_espacio_latin1(c) ? 1 : 0;
  return c == 0xC2 && t.size() >= 2 && es_espacio_alto(static_cast<unsigned char>(t[1])) ? 2 : 0;
}

std::size_t espacio_al_final(std::string_view t, codificacion cod) {
  if (t.empty()) return 0;
  const auto c = static_cast<unsigned char>(t.back());
  if (cod == codificacion::latin1 || c < 0x80) return es_espacio_latin1(c) ? 1 : 0;
  return es_espacio_alto(c) && t.size() >= 2 && static_cast<unsigned char>(t[t.size() - 2]) == 0xC2
             ? 2
             : 0;
}

std::string_view recortar(std::string_view t, codificacion cod) {
  while (std::size_t n = espacio_al_inicio(t, cod)) t.remove_prefix(n);
  while (std::size_t n = espacio_al_final(t, cod)) t.remove_suffix(n);
  return t;
}

std::string recortar_unicode(std::string_view utf8) {
  // Del primer carácter que no es espacio hasta el final del último que no lo es.
  std::size_t desde = utf8.size(), hasta = 0, pos = 0;
  por_caracter_utf8(utf8, [&](std::int32_t c, std::string_view bytes) {
    if (c < 0 || !es_espacio_unicode(c)) {
      desde = std::min(desde, pos);
      hasta = pos + bytes.size();
    }
    pos += bytes.size();
    return true;
  });
  return desde < hasta ? std::string(utf8.substr(desde, hasta - desde)) : std::string();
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

std::string a_utf8(std::string_view texto, codificacion cod) {
  if (cod == codificacion::latin1) return latin1_a_utf8(texto);
  std::string salida;
  salida.reserve(texto.size());
  por_caracter_utf8(texto, [&salida](std::int32_t c, std::string_view bytes) {
    salida.append(c >= 0 ? bytes : std::string_view("\xEF\xBF\xBD"));
    return true;
  });
  return salida;
}

std::size_t bytes_de_caracteres(std::string_view texto, codificacion cod, std::size_t n) {
  if (cod == codificacion::latin1 || texto.size() <= n) return std::min(n, texto.size());
  std::size_t i = 0;
  for (; i < texto.size() && n > 0; --n) i += leer_caracter_utf8(texto, i).largo;
  return i;
}

std::optional<std::string> cortar_si_largo(std::string_view texto, codificacion cod) {
  // Un carácter ocupa al menos un byte: lo que no pasa del tope en bytes no lo pasa en caracteres.
  if (texto.size() <= MAXIMO_CARACTERES_GUARDADOS) return std::nullopt;
  if (bytes_de_caracteres(texto, cod, MAXIMO_CARACTERES_GUARDADOS) == texto.size())
    return std::nullopt;
  return a_utf8(texto.substr(0, bytes_de_caracteres(texto, cod, MAXIMO_CARACTERES_GUARDADOS - 1)),
                cod) +
         "…";
}

texto_utf8::texto_utf8(std::string_view texto, codificacion cod) {
  const bool igual = cod == codificacion::latin1 ? es_ascii(texto) : es_utf8_valido(texto);
  if (igual) {
    vista_ = texto;
  } else {
    copia_ = a_utf8(texto, cod);
    copiado_ = true;
  }
}

caracter_utf8 leer_caracter_utf8(std::string_view t, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data()) + i;
  const std::size_t n = t.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  std::size_t total;
  std::int32_t codigo;
  unsigned char minimo = 0x80, maximo = 0xBF;  // los del segundo byte
  if (c >= 0xC2 && c <= 0xDF) {
    total = 2, codigo = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    total = 3, codigo = c & 0x0F;
    if (c == 0xE0) minimo = 0xA0;  // sin formas largas
    if (c == 0xED) maximo = 0x9F;  // sin sustitutos
  } else if (c >= 0xF0 && c <= 0xF4) {
    total = 4, codigo = c & 0x07;
    if (c == 0xF0) minimo = 0x90;
    if (c == 0xF4) maximo = 0x8F;  // hasta U+10FFFF
  } else {
    return {-1, 1};
  }
  for (std::size_t k = 1; k < total; ++k) {
    if (k >= n || p[k] < minimo || p[k] > maximo) return {-1, k};
    codigo = (codigo << 6) | (p[k] & 0x3F);
    minimo = 0x80;
    maximo = 0xBF;
  }
  return {codigo, total};
}

}  // namespace brenvia::entrada
