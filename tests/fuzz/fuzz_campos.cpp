// Objetivo de fuzzing: campos, limpieza de CUIT y recortes, en Latin-1 y en UTF-8 cualquiera.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entrada/texto_subido.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace brenvia::entrada;
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  for (auto campo : separar_campos(texto)) {
    limpiar_cuit(campo);
    recortar(campo);
  }
  limpiar_cuit_unicode(texto);
  recortar_unicode(texto);
  mayusculas_unicode(texto);
  latin1_a_utf8(texto);
  return 0;
}
