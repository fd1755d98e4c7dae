// Las reglas de los caracteres y del CUIT: cómo se lee un carácter UTF-8, qué es un dígito, un
// espacio o un separador de línea en el texto de un archivo (Latin-1 o UTF-8) y, con ICU, en el
// UTF-8 que no viene de un archivo; la limpieza y la verificación de un CUIT.
//
// En el texto UTF-8 del archivo las clases de caracteres se buscan byte a byte sin decodificar:
// los únicos caracteres de más de un byte que pertenecen a alguna son NEL, el espacio duro y los
// superíndices ¹ ² ³, todos de la forma C2 xx, y C2 nunca es un byte de continuación. Así un par
// C2 xx es siempre ese carácter, aunque haya secuencias inválidas alrededor, y ningún byte de
// continuación de otra letra (la "Å", C3 85; la "à", C3 A0) se toma por uno de ellos.
#include "entrada/reglas_cuit.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace brenvia::entrada {

namespace {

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

bool es_digito_latin1(unsigned char c) { return (c >= '0' && c <= '9') || es_superindice(c); }

// El largo en bytes del carácter dígito que empieza en i (0 si no empieza uno): en UTF-8 los
// superíndices son C2 B9, C2 B2 y C2 B3.
std::size_t largo_digito(std::string_view t, std::size_t i, codificacion cod) {
  const auto c = static_cast<unsigned char>(t[i]);
  if (c >= '0' && c <= '9') return 1;
  if (cod == codificacion::latin1) return es_digito_latin1(c) ? 1 : 0;
  return c == 0xC2 && i + 1 < t.size() && es_superindice(static_cast<unsigned char>(t[i + 1])) ? 2
                                                                                               : 0;
}

}  // namespace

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
