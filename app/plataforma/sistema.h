// Lo que el programa pide al sistema operativo y comparten varios módulos: la hora local y el
// dueño de un descriptor de archivo. Sin estado propio; cada función vale desde cualquier hilo.
#pragma once

#include <ctime>
#include <string>

namespace brenvia::plataforma {

// La hora local actual, desglosada.
std::tm hora_local_actual();

// La hora local actual con el formato de strftime dado (un resultado de hasta 63 bytes).
std::string sello_hora_local(const char* formato);

// Dueño de un descriptor de archivo: lo cierra al destruirse. Un valor negativo no es descriptor
// (una apertura que falló) y no se cierra. No se copia; se mueve.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor();
  descriptor(descriptor&& otro) noexcept : fd_(otro.fd_) { otro.fd_ = -1; }
  descriptor& operator=(descriptor&&) = delete;
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  int get() const { return fd_; }
  bool valido() const { return fd_ >= 0; }
  // Cierra ya y devuelve el resultado de close (0, o -1 con errno), para quien debe saberlo.
  int cerrar();

 private:
  int fd_;
};

}  // namespace brenvia::plataforma
