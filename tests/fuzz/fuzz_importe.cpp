// Objetivo de fuzzing: formato de importes, sobre el valor leído del texto y sobre cualquier
// patrón de bits de un double.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "auditoria/lector_comprobantes.h"
#include "auditoria/paginas_auditoria.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  brenvia::auditoria::formato_importe(brenvia::auditoria::leer_importe(texto));
  if (n >= sizeof(double)) {
    double v;
    std::memcpy(&v, datos, sizeof v);
    brenvia::auditoria::formato_importe(v);
  }
  return 0;
}
