// Las escrituras que el fin del programa espera (ver sistema.h). No depende del sistema: solo
// cuenta, bajo un cerrojo, las que están en curso y si el fin ya empezó.
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "plataforma/sistema.h"

namespace brenvia::plataforma {

namespace {

std::mutex cerrojo_escrituras;
std::condition_variable escritura_terminada;
int escrituras_en_curso = 0;
bool fin_empezado = false;

}  // namespace

escritura_sin_corte::escritura_sin_corte() {
  std::lock_guard l(cerrojo_escrituras);
  if (fin_empezado) throw std::runtime_error("Brenvia se está cerrando: no se empezó a escribir.");
  ++escrituras_en_curso;
}

escritura_sin_corte::~escritura_sin_corte() {
  std::lock_guard l(cerrojo_escrituras);
  if (--escrituras_en_curso == 0) escritura_terminada.notify_all();
}

void esperar_escrituras_sin_corte() {
  std::unique_lock l(cerrojo_escrituras);
  fin_empezado = true;
  escritura_terminada.wait(l, [] { return escrituras_en_curso == 0; });
}

}  // namespace brenvia::plataforma
