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

#include <minizip/unzip.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>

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

// La primera entrada del directorio central, abierta para leer, y su largo descomprimido.
unz_file_info64 abrir_primera_entrada(unzFile zip, std::uint64_t& largo) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
  if (global.number_entry == 0) throw error_entrada("El archivo ZIP no contiene ningún archivo.");
  int rc = unzGoToFirstFile(zip);
  if (rc == UNZ_END_OF_LIST_OF_FILE)
    throw error_entrada("El archivo ZIP no contiene ningún archivo.");
  if (rc != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");

  unz_file_info64 info{};
  char extra[0xFFFF];
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, extra, sizeof extra, nullptr, 0) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su primera entrada.");
  if (info.flag & 1u)
    throw error_entrada("El archivo ZIP está cifrado con contraseña: no se puede leer.");
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
    throw error_entrada("El archivo ZIP usa un método de compresión no soportado (" +
                        std::to_string(info.compression_method) + ").");
  largo = largo_descomprimido(info, std::string_view(extra, info.size_file_extra));
  // Nunca se leen más bytes que el largo declarado: con ese largo dentro del tope, la entrada
  // tampoco lo pasa. Se vuelve a mirar al leer, por las dudas.
  if (largo > TOPE_ENTRADA_ZIP) throw error_entrada(MENSAJE_ENTRADA_GRANDE);
  if (unzOpenCurrentFile(zip) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede abrir su primera entrada.");
  return info;
}

// Los bytes de la entrada ya abierta, hasta su largo; falla si minizip no puede descomprimir o
// si pasan del tope. El CRC de lo leído va en crc cuando crc_propio.
std::string leer_entrada_abierta(unzFile zip, std::uint64_t largo, bool crc_propio, uLong& crc) {
  std::string salida;
  salida.reserve(static_cast<std::size_t>(largo));
  char bufer[1 << 16];
  while (salida.size() < largo) {
    const auto pedir =
        static_cast<unsigned>(std::min<std::uint64_t>(sizeof bufer, largo - salida.size()));
    int n = unzReadCurrentFile(zip, bufer, pedir);
    if (n < 0) {
      unzCloseCurrentFile(zip);
      throw error_entrada(
          "El archivo ZIP está dañado: su primera entrada no se puede descomprimir.");
    }
    if (n == 0) break;
    if (salida.size() + static_cast<std::size_t>(n) > TOPE_ENTRADA_ZIP) {
      unzCloseCurrentFile(zip);
      throw error_entrada(MENSAJE_ENTRADA_GRANDE);
    }
    salida.append(bufer, static_cast<std::size_t>(n));
    if (crc_propio)
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bufer), static_cast<std::size_t>(n));
  }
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

// Los bytes de la primera entrada del directorio central, descomprimidos.
std::string leer_primera_entrada(std::string_view contenido) {
  memoria_zip mem{contenido, 0};
  zip_abierto zip = abrir_zip_en_memoria(mem);
  std::uint64_t largo = 0;
  const unz_file_info64 info = abrir_primera_entrada(zip.get(), largo);
  // minizip compara el CRC recién al cerrar la entrada, y solo si entregó el largo que cree que
  // tiene: con el largo en el campo ZIP64 nunca llega, así que entonces se compara aquí.
  const bool crc_propio = largo != info.uncompressed_size;
  uLong crc = crc32(0, nullptr, 0);
  std::string salida = leer_entrada_abierta(zip.get(), largo, crc_propio, crc);
  const bool crc_roto = crc_propio && (salida.size() != largo || crc != info.crc);
  if (unzCloseCurrentFile(zip.get()) == UNZ_CRCERROR || crc_roto)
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

}  // namespace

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
