// Backup y restauración de una base grande (por omisión 10.000.000 de filas de historial, unos
// 1,3 GB) por HTTP, con el servicio en un proceso aparte: la memoria máxima que cada operación
// suma a la del servicio en reposo, junto a su cota de 64 MiB, y una auditoría chica que empieza
// mientras cada una corre (debe terminar bien; puede esperar).
//
//   medir_respaldo_grande [FILAS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "almacen/base_datos.h"
#include "aplicacion/rutas.h"
#include "comun/ayuda.h"
#include "medicion.h"

namespace fs = std::filesystem;

namespace {

const char* ENCABEZADO =
    "Fecha;Tipo;Punto de Venta;N\xfamero Desde;N\xfamero Hasta;Cod. Autorizaci\xf3n;Tipo Doc. "
    "Emisor;Nro. Doc. Emisor;Denominaci\xf3n Emisor;Tipo Cambio;Moneda;Imp. Neto Gravado;Imp. Neto "
    "No Gravado;Imp. Op. Exentas;Otros Tributos;IVA;Imp. Total\n";

void llenar(const fs::path& db, long filas) {
  prueba::sqlite(db,
                 "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < " +
                     std::to_string(filas - 1) +
                     ") INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
                     "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, "
                     "notificado) SELECT 'CLIENTE ' || (i % 800), printf('%02d/%02d/2023', "
                     "i%28+1, i%12+1), printf('%011d', 27000000000 + i), 'EMISOR NUMERO ' || i "
                     "|| ' SOCIEDAD ANONIMA', 100.0, 21.0, 121.0, '01/01/2024 10:00', i % 2 FROM "
                     "n; COMMIT;");
}

// El servicio en un proceso hijo cuyo diálogo de guardado contesta siempre `destino`.
struct servicio_con_backup {
  pid_t pid = -1;
  int puerto = 0;
  std::string cookie;
  servicio_con_backup(const fs::path& db, const fs::path& destino) {
    int tubo[2];
    if (pipe(tubo) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(tubo[0]);
      brenvia::almacen::fijar_db_name(db);
      brenvia::aplicacion::completar_tabla_rutas(
          [destino](const std::string&, const std::vector<std::string>&) { return destino; });
      prueba::servicio_en_marcha s;
      const int p = s.puerto();
      const std::string c = s.cookie();
      if (write(tubo[1], &p, sizeof p) != sizeof p) _exit(1);
      if (write(tubo[1], c.data(), c.size()) != static_cast<ssize_t>(c.size())) _exit(1);
      close(tubo[1]);
      for (;;) pause();
    }
    close(tubo[1]);
    if (read(tubo[0], &puerto, sizeof puerto) != sizeof puerto) std::abort();
    char bufer[256];
    for (ssize_t n; (n = read(tubo[0], bufer, sizeof bufer)) > 0;) cookie.append(bufer, n);
    close(tubo[0]);
  }
  ~servicio_con_backup() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  httplib::Client cliente() const {
    httplib::Client c("127.0.0.1", puerto);
    c.set_read_timeout(1800, 0);
    c.set_write_timeout(1800, 0);
    c.set_default_headers({{"Cookie", cookie}});
    return c;
  }
  double memoria_maxima_mib() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string linea;
    while (std::getline(f, linea))
      if (linea.rfind("VmHWM:", 0) == 0) return std::stod(linea.substr(6)) / 1024.0;
    return 0;
  }
  double memoria_actual_mib() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string linea;
    while (std::getline(f, linea))
      if (linea.rfind("VmRSS:", 0) == 0) return std::stod(linea.substr(6)) / 1024.0;
    return 0;
  }
  // Vuelve a poner la memoria máxima en la actual.
  void reiniciar_maxima() const {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  }
};

// Una auditoría de diez comprobantes nuevos, medio segundo después de empezar la operación.
std::future<std::string> auditoria_al_mismo_tiempo(const servicio_con_backup& s, int vuelta) {
  return std::async(std::launch::async, [&s, vuelta] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string archivo = ENCABEZADO;
    for (int i = 0; i < 10; ++i)
      archivo += "10/03/2024;1;3;" + std::to_string(vuelta * 100 + i) +
                 ";1;74123456789012;CUIT;30999999990;EMISOR;1,00;$;100,00;0,00;0,00;0,00;21,00;"
                 "121,00\n";
    auto t = std::chrono::steady_clock::now();
    auto r = s.cliente().Post("/auditar",
                              prueba::formulario({{"cliente", "NUEVO"}}, {{"file", archivo}}));
    const bool bien = r && r->status == 200 && r->body.find("ERROR") == std::string::npos &&
                      r->body.find("ocupada") == std::string::npos;
    char texto[96];
    std::snprintf(texto, sizeof texto, "%s en %.2f s", bien ? "bien" : "FALLÓ",
                  medicion::segundos_desde(t));
    return std::string(texto);
  });
}

void informar(const char* que, double segundos, double sumada, const std::string& auditoria) {
  std::printf("%-14s %8.1f s   memoria sumada %6.1f MiB (cota 64)   auditoría a la vez: %s\n", que,
              segundos, sumada, auditoria.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const long filas = argc > 1 ? std::atol(argv[1]) : 10'000'000;
  prueba::carpeta_temporal carpeta;
  const fs::path db = prueba::base_nueva(carpeta, "apoc.db");
  const fs::path copia = carpeta.ruta / "backup.db";
  prueba::sqlite(db, "UPDATE configuracion SET valor = '1';");
  std::printf("armando %ld filas...\n", filas);
  llenar(db, filas);
  std::printf("base: %.0f MB\n", fs::file_size(db) / 1e6);
  servicio_con_backup servicio(db, copia);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double reposo = servicio.memoria_actual_mib();
  servicio.reiniciar_maxima();

  auto t = std::chrono::steady_clock::now();
  auto auditoria = auditoria_al_mismo_tiempo(servicio, 1);
  auto r = servicio.cliente().Get("/ejecutar-backup");
  const double s_backup = medicion::segundos_desde(t);
  if (!r || r->body.find("\"ok\"") == std::string::npos) std::printf("falló el backup\n");
  informar("backup", s_backup, servicio.memoria_maxima_mib() - reposo, auditoria.get());

  const std::string bytes = prueba::leer(copia);
  const auto formulario = prueba::formulario({}, {{"file_backup", bytes}});
  servicio.reiniciar_maxima();
  const double antes = servicio.memoria_actual_mib();
  t = std::chrono::steady_clock::now();
  auditoria = auditoria_al_mismo_tiempo(servicio, 2);
  r = servicio.cliente().Post("/restaurar-backup", formulario);
  const double s_restaurar = medicion::segundos_desde(t);
  if (!r || r->body.find("RESTAURADO") == std::string::npos) std::printf("falló la restauración\n");
  informar("restauración", s_restaurar, servicio.memoria_maxima_mib() - antes, auditoria.get());
  return 0;
}
