// Objetivo de fuzzing: campos, limpieza de CUIT y recortes, en Latin-1 y en UTF-8 cualquiera. Los
// campos unidos otra vez con su separador dan la línea entera.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entrada/texto_subido.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  using namespace brenvia::entrada;
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  std::string unidos;
  bool primero = true;
  for (auto campo : separar_campos(texto)) {
    if (!primero) unidos.push_back(separador_de_campos(texto));
    primero = false;
    unidos.append(campo);
    limpiar_cuit(campo);
    recortar(campo);
  }
  if (unidos != texto) __builtin_trap();
  limpiar_cuit_unicode(texto);
  recortar_unicode(texto);
  mayusculas_unicode(texto);
  latin1_a_utf8(texto);
  return 0;
}
