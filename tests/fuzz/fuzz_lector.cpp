// Objetivo de fuzzing: lectura de una línea de comprobante y de un importe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auditoria/lector_comprobantes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  brenvia::auditoria::leer_linea_comprobante(texto);
  brenvia::auditoria::leer_importe(texto);
  return 0;
}
