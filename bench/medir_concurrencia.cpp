// El servicio bajo carga, con un historial de 1.000.000 de filas: un cliente corre en bucle
// auditorías (una de 200.000 líneas), cargas manuales, eliminaciones y restauraciones (de un
// respaldo con ese historial), mientras otros ocho consultan el estado y CUIT y uno vuelve al
// tablero (GET /) una y otra vez durante un tiempo fijo. Imprime pedidos atendidos, errores por
// tipo y la latencia de la consulta de estado y la de GET / (mediana, percentil 99 y máximo), cada
// una junto a su meta.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comun/ayuda.h"
#include "medicion.h"

namespace {

std::string comprobantes(std::size_t n) {
  std::string s;
  s.reserve(n * 80);
  char l[160];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(l, sizeof l, "%02zu/%02zu/2024;1;%011zu;EMISOR %zu;1.000,00;210,00;1.210,00\n",
                  i % 28 + 1, i % 12 + 1, i % 10 ? 30000000000 + i : 20000000000 + i, i);
    s += l;
  }
  return s;
}

// Mediana, percentil 99 y máximo de las latencias, y si el percentil 99 queda bajo la meta.
void informar(const char* que, std::vector<double> latencias, double meta_p99) {
  std::sort(latencias.begin(), latencias.end());
  auto percentil = [&](double p) {
    return latencias.empty()
               ? 0.0
               : latencias[std::min(latencias.size() - 1, std::size_t(p * latencias.size()))];
  };
  const double p99 = percentil(0.99);
  std::printf(
      "%s: %zu pedidos, mediana %.2f ms, p99 %.2f ms, máximo %.2f ms   meta p99 < %.0f ms: %s\n",
      que, latencias.size(), percentil(0.5), p99, latencias.empty() ? 0 : latencias.back(),
      meta_p99, p99 < meta_p99 ? "cumple" : "NO CUMPLE");
}

}  // namespace

int main(int argc, char** argv) {
  const int segundos = argc > 1 ? std::atoi(argv[1]) : 20;
  prueba::carpeta_temporal carpeta;
  auto db = prueba::base_nueva(carpeta);
  prueba::servicio_en_marcha servicio;
  std::string lista;
  for (int i = 0; i < 46000; ++i) lista += std::to_string(20000000000LL + i * 10) + ";01/01/2024\n";
  servicio.cliente().Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", lista}}));
  const std::string grande = comprobantes(200000), chico = comprobantes(2000);
  prueba::sqlite(db,
                 "UPDATE configuracion SET valor = '1';"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 999999) "
                 "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
                 "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) "
                 "SELECT printf('CLIENTE %03d', (i / 50) % 800), printf('%02d/%02d/2023', i % 28 "
                 "+ 1, i % 12 + 1), printf('%011d', 27000000000 + i), 'EMISOR', 1000.0, 210.0, "
                 "1210.0, '01/01/2024 10:00', 1 FROM n;");
  const std::string respaldo = prueba::leer(db);
  // La lista de clientes cambió por la CLI: la primera visita la llena de nuevo, antes de medir.
  servicio.cliente().Get("/");

  std::atomic<bool> seguir{true};
  std::mutex m;
  std::map<std::string, long> errores;
  std::vector<double> latencias, latencias_tablero;
  std::atomic<long> atendidos{0};
  auto anotar = [&](const std::string& tipo) {
    std::lock_guard l(m);
    ++errores[tipo];
  };

  std::thread trabajo([&] {
    auto cli = servicio.cliente();
    cli.set_read_timeout(300, 0);
    for (int vuelta = 0; seguir; ++vuelta) {
      auto r =
          cli.Post("/auditar", prueba::formulario({{"cliente", "C" + std::to_string(vuelta % 3)}},
                                                  {{"file", vuelta % 4 == 0 ? grande : chico}}));
      if (!r || r->status != 200)
        anotar("auditoría sin respuesta");
      else if (r->body.find("ERROR AL PROCESAR") != std::string::npos)
        anotar("auditoría con falla (base ocupada)");
      ++atendidos;
      r = cli.Post("/cargar-base-manual", prueba::formulario({}, {{"file_apoc", lista}}));
      if (!r || r->status != 200) anotar("carga sin respuesta");
      ++atendidos;
      r = cli.Post("/eliminar-cliente", httplib::Params{{"cliente_eliminar", "C1"}});
      if (!r || r->status != 200) anotar("eliminación: " + std::to_string(r ? r->status : 0));
      ++atendidos;
      if (vuelta % 5 == 4) {
        r = cli.Post("/restaurar-backup", prueba::formulario({}, {{"file_backup", respaldo}}));
        if (!r || r->body.find("RESTAURADO CON") == std::string::npos)
          anotar("restauración fallida");
        ++atendidos;
      }
    }
  });
  std::vector<std::thread> lectores;
  for (int k = 0; k < 8; ++k)
    lectores.emplace_back([&, k] {
      auto cli = servicio.cliente();
      std::vector<double> propias;
      while (seguir) {
        auto t = std::chrono::steady_clock::now();
        auto r = cli.Get("/estado-arca");
        propias.push_back(medicion::segundos_desde(t) * 1000);
        if (!r)
          anotar("estado sin respuesta");
        else if (r->status != 200)
          anotar("estado " + std::to_string(r->status));
        auto c = cli.Get("/consultar-cuit-individual?cuit=2000000000" + std::to_string(k));
        if (!c)
          anotar("consulta sin respuesta");
        else if (c->status != 200)
          anotar("consulta " + std::to_string(c->status));
        atendidos += 2;
      }
      std::lock_guard l(m);
      latencias.insert(latencias.end(), propias.begin(), propias.end());
    });
  // El usuario que vuelve al tablero: una visita cada 20 ms.
  lectores.emplace_back([&] {
    auto cli = servicio.cliente();
    std::vector<double> propias;
    while (seguir) {
      auto t = std::chrono::steady_clock::now();
      auto r = cli.Get("/");
      propias.push_back(medicion::segundos_desde(t) * 1000);
      if (!r || r->status != 200 || r->body.find("CLIENTE 799") == std::string::npos)
        anotar("tablero sin la lista");
      ++atendidos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard l(m);
    latencias_tablero = std::move(propias);
  });
  std::this_thread::sleep_for(std::chrono::seconds(segundos));
  seguir = false;
  for (auto& t : lectores) t.join();
  trabajo.join();
  std::printf("segundos: %d\npedidos atendidos: %ld\n", segundos, atendidos.load());
  informar("consulta de estado", latencias, 5);
  informar("GET / (1.000.000 de filas)", latencias_tablero, 50);
  if (errores.empty()) std::printf("errores: ninguno\n");
  for (const auto& [tipo, n] : errores) std::printf("error %s: %ld\n", tipo.c_str(), n);
  return 0;
}
