// Inundación de cabeceras contra el servicio: muchas conexiones a la vez mandan una línea de pedido
// sin clave y después cabeceras cortas sin fin (cada una hasta un tope de bytes, o hasta que el
// servicio responde o corta) y se vuelven a abrir enseguida, durante un tiempo fijo, mientras otro
// cliente consulta el estado como el tablero. El servicio corre en un proceso aparte. Imprime su
// memoria residente (antes, máxima durante la inundación, 3 s después y 35 s después, cuando los
// hilos libres ya terminaron), qué respuestas recibieron las conexiones y la latencia de la
// consulta de estado (mediana, p99, máxima) con cuántas fallaron.
// Uso: medir_inundacion_cabeceras [SEGUNDOS] [CONEXIONES] [MIB_POR_CONEXION]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

struct cuentas {
  std::atomic<long> negadas_431{0};
  std::atomic<long> otras_respuestas{0};
  std::atomic<long> sin_respuesta{0};
  std::atomic<long long> bytes_enviados{0};
};

// 64 KiB de líneas de cabecera cortas: la forma que más memoria le cuesta a quien las guarda.
std::string bloque_de_cabeceras() {
  std::string b;
  for (int i = 0; b.size() < 64 * 1024; ++i) b += "X-" + std::to_string(i % 1000) + ": 1\r\n";
  return b;
}

// Manda bloques hasta el tope o hasta que el servicio responda o corte; false si la conexión falló.
bool inundar(int s, const std::string& bloque, long long tope, const std::atomic<bool>& seguir,
             cuentas& c) {
  long long enviado = 0;
  std::size_t desde = 0;
  while (seguir && enviado < tope) {
    pollfd p{s, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 1000) < 0) return false;
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) break;  // respondió o cortó
    if (!(p.revents & POLLOUT)) continue;
    const auto n =
        send(s, bloque.data() + desde, bloque.size() - desde, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    enviado += n;
    c.bytes_enviados += n;
    desde = (desde + static_cast<std::size_t>(n)) % bloque.size();
  }
  return true;
}

// Una conexión que inunda: abre, manda el pedido sin fin, lee el comienzo de la respuesta (cada
// lectura espera a lo sumo 3 s), cierra y vuelve a abrir.
void inundacion(int puerto, long long tope, const std::atomic<bool>& seguir, cuentas& c) {
  const std::string inicio =
      "GET /estado-arca HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) + "\r\n";
  const std::string bloque = bloque_de_cabeceras();
  while (seguir) {
    int s = prueba::conectar(puerto);
    send(s, inicio.data(), inicio.size(), MSG_NOSIGNAL);
    const bool enviada = inundar(s, bloque, tope, seguir, c);
    if (!seguir) {  // cortada por el fin de la medición, no por el servicio
      close(s);
      break;
    }
    if (enviada) {
      char b[32] = {};
      const auto n = recv(s, b, sizeof b - 1, 0);
      if (n <= 0)
        ++c.sin_respuesta;
      else if (std::string(b).rfind("HTTP/1.1 431 ", 0) == 0)
        ++c.negadas_431;
      else
        ++c.otras_respuestas;
    } else {
      ++c.sin_respuesta;
    }
    close(s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int segundos = argc > 1 ? std::atoi(argv[1]) : 20;
  const int conexiones = argc > 2 ? std::atoi(argv[2]) : 256;
  const long long tope = (argc > 3 ? std::atoll(argv[3]) : 1024) << 20;
  prueba::carpeta_temporal carpeta;
  medicion::servicio_aparte servicio(prueba::base_nueva(carpeta));
  {
    auto cli = servicio.cliente();
    cli.Get("/estado-arca");  // el servicio ya atendió una vez antes de medir
  }
  const double antes = servicio.memoria_actual_mib();
  servicio.reiniciar_maxima();

  std::atomic<bool> seguir{true};
  cuentas c;
  std::vector<std::thread> hilos;
  for (int i = 0; i < conexiones; ++i)
    hilos.emplace_back(inundacion, servicio.puerto, tope, std::cref(seguir), std::ref(c));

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
  for (auto& h : hilos) h.join();
  const double maxima = servicio.memoria_maxima_mib();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double al_final = servicio.memoria_actual_mib();
  std::this_thread::sleep_for(std::chrono::seconds(32));
  const double tras_ociosos = servicio.memoria_actual_mib();
  auto despues = servicio.cliente().Get("/estado-arca");

  std::sort(latencias.begin(), latencias.end());
  auto percentil = [&](double p) {
    return latencias.empty()
               ? 0.0
               : latencias[std::min(latencias.size() - 1, std::size_t(p * latencias.size()))];
  };
  std::printf(
      "inundación de cabeceras: %d conexiones, %d s, hasta %lld MiB cada una, %.0f MiB "
      "enviados\n",
      conexiones, segundos, tope >> 20, c.bytes_enviados.load() / 1048576.0);
  std::printf("respuestas a las conexiones: %ld con 431, %ld de otro tipo, %ld sin respuesta\n",
              c.negadas_431.load(), c.otras_respuestas.load(), c.sin_respuesta.load());
  std::printf(
      "memoria del servicio: %.0f MiB antes, %.0f MiB máxima, %.0f MiB 3 s después, %.0f "
      "MiB 35 s después\n",
      antes, maxima, al_final, tras_ociosos);
  std::printf(
      "consulta de estado durante la inundación: %zu atendidas, %ld fallidas; mediana %.1f ms, "
      "p99 %.1f ms, máxima %.1f ms; después: %s\n",
      latencias.size(), fallidas, percentil(0.5) * 1000, percentil(0.99) * 1000,
      latencias.empty() ? 0.0 : latencias.back() * 1000,
      despues && despues->status == 200 ? "atendida" : "sin respuesta");
}
