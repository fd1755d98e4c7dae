// Objetivo de fuzzing: lectura y formato de importes, sobre el valor leído del texto y sobre
// cualquier patrón de bits de un double. El campo se lee sin copiarlo saltando "$" y ".", así que
// agregarlos en cualquier lugar no puede cambiar el valor: se comprueba bit a bit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "auditoria/lector_comprobantes.h"
#include "web/marco_pagina.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  const double valor = brenvia::auditoria::leer_importe(texto);
  brenvia::aplicacion::formato_importe(valor);
  if (n > 0) {
    const std::size_t donde = datos[0] % (n + 1);
    std::string con_separador(texto);
    con_separador.insert(donde, datos[n - 1] % 2 ? "." : "$");
    const double otro = brenvia::auditoria::leer_importe(con_separador);
    if (std::memcmp(&valor, &otro, sizeof valor) != 0) __builtin_trap();
  }
  if (n >= sizeof(double)) {
    double v;
    std::memcpy(&v, datos, sizeof v);
    brenvia::aplicacion::formato_importe(v);
  }
  return 0;
}
