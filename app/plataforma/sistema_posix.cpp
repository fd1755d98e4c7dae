// La parte POSIX de la plataforma: localtime_r para la hora local, close para los descriptores.
#include <unistd.h>

#include "plataforma/sistema.h"

namespace brenvia::plataforma {

std::tm hora_local_actual() {
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  localtime_r(&ahora, &local);
  return local;
}

std::string sello_hora_local(const char* formato) {
  const std::tm local = hora_local_actual();
  char texto[64];
  const std::size_t n = std::strftime(texto, sizeof texto, formato, &local);
  return std::string(texto, n);
}

descriptor::~descriptor() { cerrar(); }

int descriptor::cerrar() {
  if (fd_ < 0) return 0;
  const int rc = close(fd_);
  fd_ = -1;
  return rc;
}

}  // namespace brenvia::plataforma
