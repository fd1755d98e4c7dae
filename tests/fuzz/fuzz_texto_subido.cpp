// Objetivo de fuzzing: reconocimiento y lectura de ZIP, decodificación y corte en líneas y campos.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entrada/texto_subido.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view contenido(reinterpret_cast<const char*>(datos), n);
  try {
    std::string descomprimido;
    for (auto linea : brenvia::entrada::abrir_texto_subido(contenido, descomprimido))
      for (auto campo : brenvia::entrada::separar_campos(linea)) brenvia::entrada::cuit_de_campo(campo);
  } catch (const brenvia::entrada::error_entrada&) {
  }
  return 0;
}
