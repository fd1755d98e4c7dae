// El texto de estado no toca la base ni la red: solo el valor y su bloqueo.
#include "lista/estado_sincro.h"

#include <mutex>

namespace brenvia::lista {

namespace {

std::mutex bloqueo_estado;
std::string estado_sincro = "Verificando ARCA...";

}  // namespace

std::string leer_estado_sincro() {
  std::lock_guard l(bloqueo_estado);
  return estado_sincro;
}

void escribir_estado_sincro(const std::string& texto) {
  std::lock_guard l(bloqueo_estado);
  estado_sincro = texto;
}

}  // namespace brenvia::lista
