// La auditoría por lotes por HTTP (POST /auditar-lote) de 100 clientes con 2.000 líneas cada uno,
// contra la suma de las mismas 100 auditorías sueltas (POST /auditar) sobre una base igual, con el
// padrón de 46.000 CUIT (un emisor de cada 50 está en él). Meta: el lote a lo sumo 1,2 veces la
// suma. Imprime los dos tiempos, la razón, la memoria máxima del servicio en cada caso y lo que
// leyó: el lote recibe los archivos a disco y los lee de allí; las sueltas, en memoria. Después,
// los mismos archivos como exportaciones de un solo ZIP (subirlo lista sus entradas, y confirmar
// audita cada una): cada exportación se descomprime una vez, así que el ZIP entero debe costar
// lo mismo que el lote de archivos sueltos, no crecer con el cuadrado de las exportaciones.
//
//   medir_lote [CLIENTES] [LINEAS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comun/ayuda.h"
#include "medicion.h"

namespace {

// Un archivo de `lineas` líneas del cliente k: los emisores fuera del padrón son propios de él.
std::string archivo(std::size_t k, std::size_t lineas) {
  std::string s;
  s.reserve(lineas * 120);
  char linea[256];
  for (std::size_t i = 0; i < lineas; ++i) {
    const std::size_t cuit =
        i % 50 == 0 ? 20000000000 + (i / 50 % 46000) * 7 : 30000000000 + k * 100000 + i;
    std::snprintf(linea, sizeof linea,
                  "%02zu/%02zu/2024;1;%05zu;%08zu;%08zu;7412345678%04zu;CUIT;%011zu;EMISOR %zu "
                  "S.A.;1,00;$;%zu,00;0,00;0,00;0,00;%zu,21;%zu,21\r\n",
                  i % 28 + 1, i % 12 + 1, i % 9999, i, i, i % 10000, cuit, i, i % 900 + 1, i % 500,
                  i % 900 + 1);
    s += linea;
  }
  return s;
}

void preparar(const std::filesystem::path& db) {
  prueba::sqlite(db, std::string("BEGIN;") + medicion::PADRON_46000 +
                         "UPDATE configuracion SET valor = '1'; COMMIT;");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t clientes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::size_t lineas = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  prueba::carpeta_temporal carpeta;
  std::vector<std::string> archivos;
  for (std::size_t k = 0; k < clientes; ++k) archivos.push_back(archivo(k, lineas));

  // Las sueltas, una tras otra.
  const auto db_sueltas = prueba::base_nueva(carpeta, "sueltas.db");
  preparar(db_sueltas);
  double sueltas = 0;
  double mib_sueltas = 0;
  double leido_sueltas = 0;
  {
    medicion::servicio_aparte servicio(db_sueltas);
    auto cli = servicio.cliente();
    for (std::size_t k = 0; k < clientes; ++k) {
      const auto f = medicion::armar_formulario("CLIENTE " + std::to_string(k), archivos[k]);
      auto t = std::chrono::steady_clock::now();
      auto r = medicion::enviar_formulario(cli, "/auditar", f);
      sueltas += medicion::segundos_desde(t);
      if (!r || r->status != 200) std::printf("falló la auditoría suelta %zu\n", k);
    }
    mib_sueltas = servicio.memoria_maxima_mib();
    leido_sueltas = servicio.leido_mib();
  }

  // El lote, en un solo pedido.
  const auto db_lote = prueba::base_nueva(carpeta, "lote.db");
  preparar(db_lote);
  double lote = 0;
  double mib_lote = 0;
  double leido_lote = 0;
  {
    medicion::servicio_aparte servicio(db_lote);
    auto cli = servicio.cliente();
    httplib::MultipartFormDataItems items;
    for (std::size_t k = 0; k < clientes; ++k) {
      items.push_back({"archivo_" + std::to_string(k), archivos[k],
                       "cliente " + std::to_string(k) + ".csv", "text/csv"});
      items.push_back({"cliente_" + std::to_string(k), "CLIENTE " + std::to_string(k), "", ""});
    }
    cli.set_read_timeout(3600);
    auto t = std::chrono::steady_clock::now();
    auto r = cli.Post("/auditar-lote", items);
    lote = medicion::segundos_desde(t);
    if (!r || r->status != 200 || r->body.find("con error") == std::string::npos ||
        r->body.find(" 0 con error.") == std::string::npos)
      std::printf("falló el lote\n");
    mib_lote = servicio.memoria_maxima_mib();
    leido_lote = servicio.leido_mib();
  }
  // El mismo lote dentro de un ZIP: la subida y la confirmación, por separado.
  const auto db_zip = prueba::base_nueva(carpeta, "zip.db");
  preparar(db_zip);
  double zip_listar = 0, zip_confirmar = 0;
  double mib_zip = 0;
  std::size_t bytes_zip = 0;
  {
    // Las entradas (una copia de los archivos) se sueltan antes de arrancar el servicio, que si no
    // las tendría en su memoria.
    const std::string zip = [&] {
      std::vector<prueba::entrada_zip> entradas;
      for (std::size_t k = 0; k < clientes; ++k)
        entradas.push_back({"CLIENTE " + std::to_string(k) + ".csv", archivos[k]});
      return prueba::armar_zip(entradas);
    }();
    bytes_zip = zip.size();
    medicion::servicio_aparte servicio(db_zip);
    auto cli = servicio.cliente();
    cli.set_read_timeout(3600);
    auto t = std::chrono::steady_clock::now();
    auto r = cli.Post("/auditar-lote", httplib::MultipartFormDataItems{
                                           {"archivo_0", zip, "clientes.zip", "application/zip"}});
    zip_listar = medicion::segundos_desde(t);
    const std::string marca = "name=\"pase\" value=\"";
    const auto desde = r ? r->body.find(marca) : std::string::npos;
    if (desde == std::string::npos) {
      std::printf("falló la subida del ZIP\n");
    } else {
      const auto inicio = desde + marca.size();
      const std::string pase = r->body.substr(inicio, r->body.find('"', inicio) - inicio);
      t = std::chrono::steady_clock::now();
      auto resumen = cli.Post("/confirmar-lote", httplib::Params{{"pase", pase}});
      zip_confirmar = medicion::segundos_desde(t);
      if (!resumen || resumen->body.find(" 0 con error.") == std::string::npos)
        std::printf("falló la confirmación del ZIP\n");
    }
    mib_zip = servicio.memoria_maxima_mib();
  }
  const auto contar = [](const std::filesystem::path& db) {
    return prueba::sqlite(db, "SELECT COUNT(*), SUM(notificado) FROM comprobantes_historicos;");
  };
  std::size_t bytes = 0;
  for (const auto& a : archivos) bytes += a.size();
  std::printf("%zu clientes x %zu líneas (%.1f MiB de archivos)\n", clientes, lineas,
              static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::printf("sueltas: %.2f s (%.0f MiB máx.)  filas|informadas %s", sueltas, mib_sueltas,
              contar(db_sueltas).c_str());
  std::printf("lote:    %.2f s (%.0f MiB máx.)  filas|informadas %s", lote, mib_lote,
              contar(db_lote).c_str());
  std::printf(
      "ZIP:     %.2f s = subir y listar %.2f s + confirmar %.2f s (%.0f MiB máx., ZIP de "
      "%.1f MiB)  filas|informadas %s",
      zip_listar + zip_confirmar, zip_listar, zip_confirmar, mib_zip,
      static_cast<double>(bytes_zip) / (1024.0 * 1024.0), contar(db_zip).c_str());
  std::printf("leído por el servicio: sueltas %.1f MiB, lote %.1f MiB\n", leido_sueltas,
              leido_lote);
  std::printf("razón lote/sueltas: %.2f (meta <= 1.20)\n", lote / sueltas);
  std::printf("razón ZIP/lote: %.2f\n", (zip_listar + zip_confirmar) / lote);
}
