// Objetivo de fuzzing: reconocimiento y lectura de ZIP, reconocimiento de la codificación y corte
// en líneas y campos. Ninguna línea tiene un separador de línea adentro, las líneas van en orden
// sin pisarse, y lo que sale en UTF-8 (el CUIT y los campos recortados) es UTF-8 válido según ICU.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entrada/texto_subido.h"

namespace {

using brenvia::entrada::codificacion;

bool tiene_separador(std::string_view linea, codificacion cod) {
  if (linea.find_first_of("\x0a\x0b\x0c\x0d\x1c\x1d\x1e") != std::string_view::npos) return true;
  return cod == codificacion::latin1 ? linea.find('\x85') != std::string_view::npos
                                     : linea.find("\xc2\x85") != std::string_view::npos;
}

bool utf8_valido(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace brenvia::entrada;
  std::string_view contenido(reinterpret_cast<const char*>(datos), n);
  try {
    const char* fin_anterior = nullptr;
    const auto ls = abrir_texto_subido(contenido);
    const codificacion cod = ls.codificacion();
    for (auto linea : ls) {
      if (tiene_separador(linea, cod)) __builtin_trap();
      if (fin_anterior && linea.data() <= fin_anterior) __builtin_trap();
      fin_anterior = linea.data() + linea.size();
      for (auto campo : separar_campos(linea)) {
        if (auto cuit = cuit_de_campo(campo, cod); cuit && !utf8_valido(a_utf8(*cuit, cod)))
          __builtin_trap();
        const auto recortado = recortar(campo, cod);
        if (!utf8_valido(a_utf8(recortado, cod))) __builtin_trap();
        solo_digitos(recortado, cod);
      }
    }
  } catch (const error_entrada&) {
  }
  return 0;
}
