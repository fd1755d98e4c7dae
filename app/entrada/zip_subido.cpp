// El lector de ZIP: reconoce un ZIP en memoria por su registro final y lo lee con minizip,
// entrada por entrada, sin pasar de los topes; y lee con expat la primera hoja de un libro Excel,
// que es un ZIP.
#include "entrada/zip_subido.h"

#include <expat.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "entrada/reglas_cuit.h"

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

std::atomic<std::uint64_t>& contador_descomprimidas() {
  static std::atomic<std::uint64_t> n{0};
  return n;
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
  contador_descomprimidas().fetch_add(1, std::memory_order_relaxed);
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

// Lo que un registro final declara del directorio central: cuántas entradas, cuántos bytes ocupa,
// dónde empieza contado desde el comienzo del archivo ZIP, y dónde termina dentro del contenido.
struct directorio_declarado {
  std::uint64_t entradas, largo, desplazamiento;
  std::size_t fin;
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

// La primera hoja del libro.
hoja_de_libro leer_hoja(unzFile zip) {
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

// Da a f, del último al primero, cada lugar del contenido donde puede estar el registro de fin de
// directorio: tiene su firma y detrás a lo sumo el comentario que declara. Todos están en los
// últimos COLA_ZIP bytes. Termina con el primero para el que f da un valor, y lo devuelve.
template <class al_hallar>
auto recorrer_fines_de_directorio(std::string_view s, al_hallar&& f) -> decltype(f(std::size_t{})) {
  if (s.size() < LARGO_FIN_DIRECTORIO) return std::nullopt;
  std::size_t fin_busqueda = s.size() - LARGO_FIN_DIRECTORIO;
  std::size_t inicio_busqueda = fin_busqueda > MAX_COMENTARIO ? fin_busqueda - MAX_COMENTARIO : 0;
  for (std::size_t p = fin_busqueda + 1; p-- > inicio_busqueda;) {
    if (leer_u32(s, p) != FIRMA_FIN_DIRECTORIO) continue;
    std::size_t largo_comentario = leer_u16(s, p + 20);
    std::size_t sobrante = s.size() - (p + LARGO_FIN_DIRECTORIO);
    if (sobrante > largo_comentario) continue;
    if (auto hallado = f(p)) return hallado;
  }
  return std::nullopt;
}

static_assert(COLA_ZIP == LARGO_FIN_DIRECTORIO + MAX_COMENTARIO);

}  // namespace

// Si el contenido es un ZIP, dónde está. Se prueba cada firma de registro final desde el fondo;
// cuando la precede el localizador de un registro ZIP64, manda ese registro (los campos del clásico
// pueden estar saturados en 0xFFFF o 0xFFFFFFFF o no), y si no lleva a un directorio se prueba el
// clásico tal cual.
std::optional<ubicacion_zip> ubicar_zip(std::string_view s) {
  return recorrer_fines_de_directorio(s, [s](std::size_t p) -> std::optional<ubicacion_zip> {
    if (p >= LARGO_LOCALIZADOR_ZIP64 &&
        leer_u32(s, p - LARGO_LOCALIZADOR_ZIP64) == FIRMA_LOCALIZADOR_ZIP64) {
      if (auto d = directorio_zip64(s, p - LARGO_LOCALIZADOR_ZIP64))
        if (auto zip = ubicar_directorio(s, *d)) return zip;
    }
    return ubicar_directorio(s, directorio_clasico(s, p));
  });
}

bool puede_ser_zip(std::string_view cola) {
  return recorrer_fines_de_directorio(cola, [](std::size_t) -> std::optional<bool> { return true; })
      .has_value();
}

bool es_zip(std::string_view s) { return ubicar_zip(s).has_value(); }

std::uint64_t entradas_descomprimidas() {
  return contador_descomprimidas().load(std::memory_order_relaxed);
}

struct zip_subido::estado {
  memoria_zip mem;
  zip_abierto zip;
  entrada_actual actual;
  unz64_file_pos guardada{};
};

zip_subido::zip_subido(std::string_view contenido, const ubicacion_zip& donde)
    // minizip lee el archivo desde su comienzo: con un registro ZIP64 no sabe saltar lo que tenga
    // delante.
    : e_(new estado{memoria_zip{contenido.substr(donde.delante), 0}, nullptr, {}}) {
  e_->zip = abrir_zip_en_memoria(e_->mem);
}

zip_subido::~zip_subido() = default;

bool zip_subido::es_libro() { return entrada::es_libro(e_->zip.get()); }

hoja_de_libro zip_subido::leer_libro() { return leer_hoja(e_->zip.get()); }

void zip_subido::ir_a_la_primera() { entrada::ir_a_la_primera(e_->zip.get()); }

bool zip_subido::ir_a_la_siguiente() {
  const int rc = unzGoToNextFile(e_->zip.get());
  if (rc == UNZ_END_OF_LIST_OF_FILE) return false;
  if (rc != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
  return true;
}

entrada_zip zip_subido::describir(std::string_view cual) {
  e_->actual = describir_entrada(e_->zip.get(), cual);
  return {e_->actual.nombre, (e_->actual.info.flag & (1u << 11)) != 0};
}

std::string zip_subido::leer(std::string_view cual, std::uint64_t tope) {
  return leer_entrada(e_->zip.get(), e_->actual, cual, tope);
}

void zip_subido::guardar_posicion() { unzGetFilePos64(e_->zip.get(), &e_->guardada); }

void zip_subido::volver_a_la_guardada() { unzGoToFilePos64(e_->zip.get(), &e_->guardada); }

posicion_zip zip_subido::posicion() {
  unz64_file_pos p{};
  if (unzGetFilePos64(e_->zip.get(), &p) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
  return {p.pos_in_zip_directory, p.num_of_file};
}

void zip_subido::ir_a(const posicion_zip& donde) {
  // minizip mira que en la posición empiece un registro del directorio, pero no que el número de
  // orden quepa en el directorio: eso se mira aquí.
  unz_global_info64 global{};
  unz64_file_pos p{donde.en_directorio, donde.numero};
  if (unzGetGlobalInfo64(e_->zip.get(), &global) != UNZ_OK || donde.numero >= global.number_entry ||
      unzGoToFilePos64(e_->zip.get(), &p) != UNZ_OK)
    throw error_entrada("El archivo ZIP está dañado: no se puede leer su directorio central.");
}

std::string zip_subido::leer_primera_entrada() {
  ir_a_la_primera();
  describir(PRIMERA_ENTRADA);
  return leer(PRIMERA_ENTRADA, TOPE_ENTRADA_ZIP);
}

}  // namespace brenvia::entrada
