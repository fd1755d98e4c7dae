// La parte de los otros programas que no depende del sistema: esperar a que la CLI abierta haya
// corrido lo que se le mandó.
#include "comun/programas.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "comun/ayuda.h"

namespace prueba {

// Después del SQL, la CLI escribe una marca en un archivo propio y lo cierra (.output vuelve a
// la salida estándar): cuando la marca está entera, ya corrió todo lo anterior.
void sqlite_abierto::correr(const std::string& sql) {
  const auto marca = marcas_->ruta / ("marca" + std::to_string(++vueltas_) + ".txt");
  mandar(sql + "\n.output '" + marca.string() + "'\n.print listo\n.output stdout\n");
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (leer(marca).rfind("listo", 0) != 0) {
    if (std::chrono::steady_clock::now() > limite)
      throw std::runtime_error("la CLI de SQLite no corrió: " + sql);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace prueba
