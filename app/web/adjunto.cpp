// El nombre de una descarga, en los dos parámetros de Content-Disposition.
#include "web/adjunto.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "entrada/texto_subido.h"
#include "web/marco_pagina.h"

namespace brenvia::aplicacion {

namespace {

// El nombre en UTF-8 con cada control y cada barra, común o invertida, como "_" (ningún sistema
// los admite en un nombre), y cada secuencia inválida como U+FFFD.
std::string nombre_limpio(std::string_view nombre) {
  std::string limpio;
  entrada::por_caracter_utf8(nombre, [&](UChar32 c, std::string_view bytes) {
    if (c < 0)
      limpio += "\xEF\xBF\xBD";
    else if (u_charType(c) == U_CONTROL_CHAR || c == '/' || c == '\\')
      limpio += '_';
    else
      limpio += bytes;
    return true;
  });
  return limpio;
}

// El nombre para `filename`, que solo lleva ASCII visible y sin comillas: una letra con tilde va
// sin ella (Ñ → N, por su descomposición canónica), y todo lo que no es letra, cifra, espacio ni
// uno de "-_.,()&+" va como "_".
std::string respaldo_ascii(std::string_view nombre) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
  auto simple = [](UChar32 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(" -_.,()&+").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string ascii;
  entrada::por_caracter_utf8(nombre, [&](UChar32 c, std::string_view) {
    icu::UnicodeString partes;
    if (c >= 0x80 && U_SUCCESS(error) && nfd->getDecomposition(c, partes) && !partes.isEmpty())
      c = partes.char32At(0);
    ascii += c >= 0 && c < 0x80 && simple(c) ? static_cast<char>(c) : '_';
    return true;
  });
  return ascii;
}

}  // namespace

std::string disposicion_adjunto(std::string_view nombre) {
  const std::string limpio = nombre_limpio(nombre);
  return "attachment; filename=\"" + respaldo_ascii(limpio) + "\"; filename*=UTF-8''" +
         aplicacion::codificar_porciento(limpio);
}

}  // namespace brenvia::aplicacion
