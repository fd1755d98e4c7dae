// Clientes lentos contra el servicio: 200 conexiones que mandan una línea de cabecera cada 3 s y
// se vuelven a abrir apenas el servicio las cierra, durante un tiempo fijo, mientras otro cliente
// consulta el estado como el tablero. Imprime la latencia de la consulta (mediana, p99, máxima),
// cuántas consultas fallaron y cuántas veces se reabrieron las conexiones lentas.
// Uso: medir_clientes_lentos [SEGUNDOS] [CONEXIONES]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comun/ayuda.h"
#include "medicion.h"

namespace {

using reloj = std::chrono::steady_clock;

// Una conexión lenta: empieza un pedido y manda una cabecera cada 3 s; si el servicio la cierra,
// abre otra enseguida.
void goteo(int puerto, const std::string& host, std::atomic<bool>& seguir,
           std::atomic<long>& reaperturas) {
  while (seguir) {
    int s = prueba::conectar(puerto);
    const std::string inicio = "GET /estado-arca HTTP/1.1\r\nHost: " + host + "\r\n";
    send(s, inicio.data(), inicio.size(), MSG_NOSIGNAL);
    bool abierta = true;
    while (seguir && abierta) {
      for (int i = 0; i < 30 && seguir && abierta; ++i) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
          char b[512];
          abierta = recv(s, b, sizeof b, MSG_DONTWAIT) > 0;
        }
      }
      if (abierta && send(s, "X-Gota: 1\r\n", 11, MSG_NOSIGNAL) < 0) abierta = false;
    }
    close(s);
    if (seguir) ++reaperturas;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int segundos = argc > 1 ? std::atoi(argv[1]) : 30;
  const int conexiones = argc > 2 ? std::atoi(argv[2]) : 200;
  prueba::carpeta_temporal carpeta;
  prueba::base_nueva(carpeta);
  prueba::servicio_en_marcha servicio;
  const std::string host = "127.0.0.1:" + std::to_string(servicio.puerto());

  std::atomic<bool> seguir{true};
  std::atomic<long> reaperturas{0};
  std::vector<std::thread> lentos;
  for (int i = 0; i < conexiones; ++i)
    lentos.emplace_back(goteo, servicio.puerto(), host, std::ref(seguir), std::ref(reaperturas));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> latencias;
  long fallidas = 0;
  const auto fin = reloj::now() + std::chrono::seconds(segundos);
  while (reloj::now() < fin) {
    auto cli = servicio.cliente();
    cli.set_read_timeout(10, 0);
    const auto t = reloj::now();
    auto r = cli.Get("/estado-arca");
    if (r && r->status == 200)
      latencias.push_back(medicion::segundos_desde(t));
    else
      ++fallidas;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  seguir = false;
  for (auto& h : lentos) h.join();

  std::sort(latencias.begin(), latencias.end());
  auto percentil = [&](double p) {
    return latencias.empty()
               ? 0.0
               : latencias[std::min(latencias.size() - 1, std::size_t(p * latencias.size()))];
  };
  std::printf("clientes lentos: %d conexiones, %d s, %ld reaperturas\n", conexiones, segundos,
              reaperturas.load());
  std::printf(
      "consulta de estado: %zu atendidas, %ld fallidas; mediana %.1f ms, p99 %.1f ms, "
      "máxima %.1f ms (meta p99 < 1000 ms)\n",
      latencias.size(), fallidas, percentil(0.5) * 1000, percentil(0.99) * 1000,
      latencias.empty() ? 0.0 : latencias.back() * 1000);
}
