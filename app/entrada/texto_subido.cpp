// El texto de los archivos subidos: el reconocimiento de su codificación (Latin-1, UTF-8 o
// UTF-16 con su marca), el corte en líneas y campos, el paso a UTF-8, y la elección, dentro de un
// ZIP, de la entrada que trae los comprobantes.
#include "entrada/texto_subido.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

namespace brenvia::entrada {

namespace {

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

constexpr std::string_view MARCA_UTF16_LE = "\xFF\xFE";
constexpr std::string_view MARCA_UTF16_BE = "\xFE\xFF";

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
std::string nombre_para_mostrar(const entrada_zip& e) {
  const bool utf8 = e.nombre_utf8 || es_utf8_valido(e.nombre);
  const std::string s = a_utf8(e.nombre, utf8 ? codificacion::utf8 : codificacion::latin1);
  const std::size_t corte = bytes_de_caracteres(s, codificacion::utf8, 120);
  return corte < s.size() ? s.substr(0, corte) + "…" : s;
}

// true si los bytes de una entrada, leídos como los lee abrir_comprobantes_subidos, tienen un CUIT.
bool bytes_con_cuit(std::string_view bytes) {
  if (auto utf8 = utf16_con_marca(bytes)) return tiene_cuit(*utf8, codificacion::utf8);
  const auto [salto, cod] = reconocer_codificacion(bytes);
  return tiene_cuit(bytes.substr(salto), cod);
}

}  // namespace

std::vector<exportacion_zip> exportaciones_del_zip(std::string_view contenido) {
  std::vector<exportacion_zip> exportaciones;
  auto ubicado = ubicar_zip(contenido);
  if (!ubicado || ubicado->entradas == 0) return exportaciones;
  zip_subido zip(contenido, *ubicado);
  if (zip.es_libro()) return exportaciones;
  zip.ir_a_la_primera();
  std::uint64_t resto = TOPE_ENTRADA_ZIP;
  for (bool hay = true; hay; hay = zip.ir_a_la_siguiente()) {
    const entrada_zip e = zip.describir("una de sus entradas");
    if (e.es_carpeta()) continue;
    std::string nombre = nombre_para_mostrar(e);
    const std::string bytes = zip.leer("su entrada «" + nombre + "»", resto);
    resto -= bytes.size();
    if (bytes_con_cuit(bytes)) exportaciones.push_back({std::move(nombre), zip.posicion()});
  }
  return exportaciones;
}

std::string exportacion_del_zip(std::string_view contenido, const posicion_zip& donde) {
  const auto ubicado = ubicar_zip(contenido);
  if (!ubicado || ubicado->entradas == 0)
    throw error_entrada("El archivo ZIP ya no tiene la exportación pedida.");
  zip_subido zip(contenido, *ubicado);
  zip.ir_a(donde);
  const entrada_zip e = zip.describir("una de sus entradas");
  if (e.es_carpeta()) throw error_entrada("El archivo ZIP ya no tiene la exportación pedida.");
  std::string bytes = zip.leer("su entrada «" + nombre_para_mostrar(e) + "»", TOPE_ENTRADA_ZIP);
  if (!bytes_con_cuit(bytes))
    throw error_entrada("El archivo ZIP ya no tiene la exportación pedida.");
  return bytes;
}

texto_subido abrir_texto_subido(std::string_view contenido) {
  texto_subido t;
  if (auto zip = ubicar_zip(contenido)) {
    if (zip->entradas == 0) throw error_entrada("El archivo ZIP no contiene ningún archivo.");
    t.descomprimido_ = zip_subido(contenido, *zip).leer_primera_entrada();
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
    zip_subido zip(contenido, *ubicado);
    if (zip.es_libro()) {
      auto [filas, hoja] = zip.leer_libro();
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
    zip.ir_a_la_primera();
    std::uint64_t resto = TOPE_ENTRADA_ZIP;
    std::size_t entradas = 0, archivos = 0;
    std::string nombre_primera;
    bool con_cuit = false;
    for (bool hay = true; hay; hay = zip.ir_a_la_siguiente(), ++entradas) {
      const entrada_zip e =
          zip.describir(entradas == 0 ? PRIMERA_ENTRADA : std::string_view("una de sus entradas"));
      if (e.es_carpeta()) continue;
      const std::string nombre = nombre_para_mostrar(e);
      if (archivos++ == 0) {
        zip.guardar_posicion();
        nombre_primera = nombre;
      }
      const std::string cual =
          entradas == 0 ? std::string(PRIMERA_ENTRADA) : "su entrada «" + nombre + "»";
      t.descomprimido_ = zip.leer(cual, resto);
      resto -= t.descomprimido_.size();
      t.propio_ = true;
      fijar_codificacion();
      if (tiene_cuit(t.texto(), t.cod_)) {
        t.origen_ = "el archivo «" + nombre + "» del ZIP";
        con_cuit = true;
        break;
      }
    }
    if (archivos == 0)
      throw error_entrada("El archivo ZIP no tiene ningún archivo: solo carpetas.");
    if (!con_cuit) {
      // Ninguno tiene un CUIT: se lee el primero, para decir qué trae.
      if (archivos > 1) {
        zip.volver_a_la_guardada();
        zip.describir(PRIMERA_ENTRADA);
        t.descomprimido_ = zip.leer(PRIMERA_ENTRADA, TOPE_ENTRADA_ZIP);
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

std::string latin1_a_utf8(std::string_view latin1) {
  std::string salida;
  salida.reserve(latin1.size() + latin1.size() / 8);
  for (char ch : latin1) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) {
      salida.append(CARACTER_DE_REEMPLAZO);
    } else if (c < 0x80) {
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
    salida.append(c > 0 ? bytes : CARACTER_DE_REEMPLAZO);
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
  const bool igual = (cod == codificacion::latin1 ? es_ascii(texto) : es_utf8_valido(texto)) &&
                     texto.find('\0') == std::string_view::npos;
  if (igual) {
    vista_ = texto;
  } else {
    copia_ = a_utf8(texto, cod);
    copiado_ = true;
  }
}

}  // namespace brenvia::entrada
