// Objetivo de fuzzing: reconocimiento y lectura de ZIP, decodificación y corte en líneas y campos.
// Ninguna línea tiene un separador de línea adentro, y las líneas van en orden sin pisarse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entrada/texto_subido.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view contenido(reinterpret_cast<const char*>(datos), n);
  try {
    std::string descomprimido;
    const char* fin_anterior = nullptr;
    for (auto linea : brenvia::entrada::abrir_texto_subido(contenido, descomprimido)) {
      if (linea.find_first_of("\x0a\x0b\x0c\x0d\x1c\x1d\x1e\x85") != std::string_view::npos)
        __builtin_trap();
      if (fin_anterior && linea.data() <= fin_anterior) __builtin_trap();
      fin_anterior = linea.data() + linea.size();
      for (auto campo : brenvia::entrada::separar_campos(linea)) brenvia::entrada::cuit_de_campo(campo);
    }
  } catch (const brenvia::entrada::error_entrada&) {
  }
  return 0;
}
