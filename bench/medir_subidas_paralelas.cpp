// Subidas a la vez: N clientes suben cada uno un archivo grande a /auditar al mismo tiempo, contra
// el servicio en un proceso aparte. El servicio tiene en memoria a lo sumo dos cuerpos (el que se
// trabaja y el que espera su turno); los demás esperan antes de leerse. Imprime el tiempo total,
// cuántas respondieron bien y la memoria máxima del servicio junto a lo que ocuparían todos los
// cuerpos a la vez.
// Uso: medir_subidas_paralelas [SUBIDAS] [MIB_POR_SUBIDA]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comun/ayuda.h"
#include "medicion.h"

int main(int argc, char** argv) {
  const int subidas = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  prueba::carpeta_temporal carpeta;
  const auto db = prueba::base_nueva(carpeta);
  medicion::servicio_aparte servicio(db);
  const double inicial = servicio.memoria_maxima_mib();

  // Líneas vacías: cuestan subir y recorrer, pero no guardan nada, así se mide el cuerpo.
  const std::string cuerpo(mib << 20, '\n');
  std::atomic<int> bien{0};
  const auto t = std::chrono::steady_clock::now();
  std::vector<std::thread> hilos;
  for (int i = 0; i < subidas; ++i)
    hilos.emplace_back([&, i] {
      auto r = servicio.cliente().Post(
          "/auditar",
          prueba::formulario({{"cliente", "PARALELA " + std::to_string(i)}}, {{"file", cuerpo}}));
      if (r && r->status == 200) ++bien;
    });
  for (auto& h : hilos) h.join();
  std::printf("%d subidas de %zu MiB a la vez: %d respondieron bien en %.1f s\n", subidas, mib,
              bien.load(), medicion::segundos_desde(t));
  std::printf(
      "memoria máxima del servicio: %.0f MiB (al empezar %.0f MiB; todos los cuerpos a la "
      "vez serían %zu MiB; cota: 2 cuerpos × 2 + 64 = %zu MiB)\n",
      servicio.memoria_maxima_mib(), inicial, mib * subidas, 4 * mib + 64);
}
