// Ayudas de los programas de medición: reloj, memoria máxima y la CLI sqlite3 cronometrada.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace medicion {

inline double segundos_desde(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Memoria residente máxima del proceso, en MiB.
inline double memoria_maxima_mib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss / 1024.0;
}

// Segundos que tarda la CLI sqlite3 en correr el guion sobre la base.
inline double cronometrar_sqlite(const std::string& db, const std::string& guion) {
  auto t = std::chrono::steady_clock::now();
  std::string cmd = "sqlite3 '" + db + "' < '" + guion + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 falló: %s\n", cmd.c_str());
  return segundos_desde(t);
}

}  // namespace medicion
