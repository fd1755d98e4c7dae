// Ayudas de los programas de medición: reloj, la CLI sqlite3 cronometrada y el servicio en un
// proceso aparte con su memoria máxima.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace medicion {

// El padrón de las mediciones: 46.000 CUIT, de 20000000000 en pasos de 7, como SQL.
inline constexpr const char* PADRON_46000 =
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 45999) "
    "INSERT INTO base_apoc SELECT printf('%011d', 20000000000 + i*7), '01/01/2024' FROM n;";

inline double segundos_desde(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// La mediana de las mediciones (la del medio, o la de arriba de las dos del medio).
inline double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// El rango de las razones, como "mín-máx".
inline std::string rango(const std::vector<double>& v) {
  auto [menor, mayor] = std::minmax_element(v.begin(), v.end());
  char texto[32];
  std::snprintf(texto, sizeof texto, "%.2f-%.2f", *menor, *mayor);
  return texto;
}

// Segundos que tarda la CLI sqlite3 en correr el guion sobre la base.
inline double cronometrar_sqlite(const std::string& db, const std::string& guion) {
  auto t = std::chrono::steady_clock::now();
  std::string cmd = "sqlite3 '" + db + "' < '" + guion + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 falló: %s\n", cmd.c_str());
  return segundos_desde(t);
}

}  // namespace medicion

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "almacen/base_datos.h"
#include "comun/ayuda.h"
#include "comun/motor_de_prueba.h"
#include "programa/rutas.h"

namespace medicion {

// Un archivo de comprobantes de `lineas` líneas, numeradas desde `desde`, en el que uno de cada
// `cada` emisores es uno de los 46.000 CUIT 20000000000 + 7·k (el padrón de las mediciones).
inline std::string archivo_comprobantes(std::size_t lineas, std::size_t cada,
                                        std::size_t desde = 0) {
  std::string s =
      "Fecha;Tipo;Punto de Venta;N\xfamero Desde;N\xfamero Hasta;C\xf3"
      "d. Autorizaci\xf3n;Tipo Doc. "
      "Emisor;Nro. Doc. Emisor;Denominaci\xf3n Emisor;Tipo Cambio;Moneda;Imp. Neto Gravado;Imp. "
      "Neto No Gravado;Imp. Op. Exentas;Otros Tributos;IVA;Imp. Total\r\n";
  s.reserve(lineas * 160);
  char linea[256];
  for (std::size_t k = 0; k < lineas; ++k) {
    const std::size_t i = desde + k;
    std::size_t cuit = i % cada == 0 ? 20000000000 + (i / cada % 46000) * 7 : 30000000000 + i;
    std::snprintf(linea, sizeof linea,
                  "%02zu/%02zu/2024;1;%05zu;%08zu;%08zu;7412345678%04zu;CUIT;%011zu;EMISOR "
                  "N\xda"
                  "MERO %zu S.A.;1,00;$;%zu.%03zu,00;0,00;0,00;0,00;%zu,21;%zu.%03zu,21\r\n",
                  i % 28 + 1, i % 12 + 1, i % 9999, i, i, i % 10000, cuit, i, i % 900 + 1, i % 1000,
                  i % 500, i % 900 + 1, i % 1000);
    s += linea;
  }
  return s;
}

// Los hilos de este proceso.
inline int hilos_propios() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// El servicio en un proceso hijo sobre la base dada, para medir su memoria aparte de la del
// programa de medición. Se crea antes de armar los datos grandes y antes de cualquier hilo de este
// proceso (las bases, con prueba::base_nueva). Con destino_backup, el diálogo de guardado del
// backup contesta siempre esa ruta. Con base_compartida (una cadena de conexión), usa esa base
// compartida en lugar del archivo.
struct servicio_aparte {
  pid_t pid = -1;
  int puerto = 0;
  std::string cookie;  // la de la clave de acceso de ese servicio
  explicit servicio_aparte(const std::filesystem::path& db,
                           std::optional<std::filesystem::path> destino_backup = {},
                           std::optional<std::string> base_compartida = {}) {
    // fork copia solo este hilo: el estado de cualquier otro (sus bloqueos, la tarea que atendía)
    // quedaría en el hijo sin nadie que lo lleve.
    if (hilos_propios() != 1) {
      std::fprintf(stderr, "servicio_aparte: el proceso ya tiene %d hilos; debe crearse antes\n",
                   hilos_propios());
      std::abort();
    }
    int tubo[2];
    if (pipe(tubo) != 0) std::abort();
    std::fflush(nullptr);  // si no, el hijo repite lo que quedó en el búfer de stdout
    // Lo que este proceso ya liberó vuelve al sistema: si no, el hijo lo hereda residente y su
    // memoria incluiría los archivos de las mediciones anteriores.
    malloc_trim(0);
    pid = fork();
    if (pid == 0) {
      close(tubo[0]);
      brenvia::almacen::arrancar_almacen(db);
      // Con la base compartida, el servicio usa esa base (ya preparada por quien mide).
      if (base_compartida) brenvia::almacen::usar_base_compartida(*base_compartida);
      if (destino_backup)
        brenvia::aplicacion::completar_tabla_rutas(
            [d = *destino_backup](const std::string&, const std::vector<std::string>&) {
              return std::optional(d);
            });
      prueba::servicio_en_marcha s;
      int p = s.puerto();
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
  ~servicio_aparte() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Un cliente con la cookie de la clave, como la ventana.
  httplib::Client cliente() const {
    httplib::Client c("127.0.0.1", puerto);
    c.set_read_timeout(900, 0);
    c.set_write_timeout(900, 0);
    c.set_default_headers({{"Cookie", cookie}});
    return c;
  }
  // Memoria residente máxima del servicio, en MiB.
  double memoria_maxima_mib() const { return memoria_mib("VmHWM:"); }
  // Memoria residente actual del servicio, en MiB.
  double memoria_actual_mib() const { return memoria_mib("VmRSS:"); }
  // Los bytes que el servicio leyó hasta ahora con read() y pread(), de archivos y de conexiones
  // (el "rchar" del núcleo), en MiB.
  double leido_mib() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/io");
    std::string campo;
    double valor = 0;
    while (f >> campo >> valor)
      if (campo == "rchar:") return valor / (1024.0 * 1024.0);
    return 0;
  }
  // Vuelve a poner la memoria máxima en la actual.
  void reiniciar_maxima() const {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  }

 private:
  double memoria_mib(const std::string& campo) const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string linea;
    while (std::getline(f, linea))
      if (linea.rfind(campo, 0) == 0) return std::stod(linea.substr(campo.size())) / 1024.0;
    return 0;
  }
};

// Espera a que termine la revisión de novedades que el servicio corre en segundo plano después de
// cada auditoría: si no, esa lectura del historial compite con la medición siguiente (y un import
// de la CLI, que no espera bloqueos, fallaría).
inline void esperar_novedades(httplib::Client& cli) {
  for (int i = 0; i < 6000; ++i) {
    auto r = cli.Get("/novedades");
    if (r && r->status == 200 && r->body.find("Revisando") == std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "la revisión de novedades no terminó\n");
}

// Un formulario multipart ya armado, como lo tiene listo el navegador al enviar: armarlo (copiar
// el archivo) no es parte de lo que se mide.
struct formulario_armado {
  std::string cuerpo;
  std::string tipo;  // el Content-Type, con su separador
};

// Un formulario con un solo archivo en el campo dado.
inline formulario_armado armar_subida(const std::string& campo, const std::string& archivo) {
  const std::string separador = "----medicion7f3a9c";
  formulario_armado f;
  f.tipo = "multipart/form-data; boundary=" + separador;
  f.cuerpo.reserve(archivo.size() + 256);
  f.cuerpo += "--" + separador + "\r\nContent-Disposition: form-data; name=\"" + campo +
              "\"; filename=\"" + campo + ".db\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  f.cuerpo += archivo;
  f.cuerpo += "\r\n--" + separador + "--\r\n";
  return f;
}

inline formulario_armado armar_formulario(const std::string& cliente, const std::string& archivo) {
  const std::string separador = "----medicion7f3a9c";
  formulario_armado f;
  f.tipo = "multipart/form-data; boundary=" + separador;
  f.cuerpo.reserve(archivo.size() + 512);
  f.cuerpo += "--" + separador + "\r\nContent-Disposition: form-data; name=\"cliente\"\r\n\r\n" +
              cliente + "\r\n--" + separador +
              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.csv\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n";
  f.cuerpo += archivo;
  f.cuerpo += "\r\n--" + separador + "--\r\n";
  return f;
}

// Envía el formulario por tramos directo desde su cuerpo, sin copiarlo.
inline httplib::Result enviar_formulario(httplib::Client& cli, const std::string& camino,
                                         const formulario_armado& f) {
  return cli.Post(
      camino, f.cuerpo.size(),
      [&f](std::size_t desde, std::size_t largo, httplib::DataSink& destino) {
        return destino.write(f.cuerpo.data() + desde, std::min<std::size_t>(largo, 1 << 20));
      },
      f.tipo);
}

}  // namespace medicion
