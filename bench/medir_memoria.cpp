// Memoria máxima de la auditoría, de la carga del padrón y de la descarga según la forma del
// archivo: muchas líneas vacías o sin nada, una sola línea enorme, todo repetido, o muchos
// comprobantes distintos. Cada caso corre en un proceso hijo que arma su propio contenido (tal como
// lo tendría el servicio: la subida, o el ZIP comprimido) y llama a las mismas funciones que las
// rutas; su memoria residente máxima (ru_maxrss) se imprime junto a la cota de 2 veces el
// contenido descomprimido más 64 MiB. No es una prueba: imprime cifras.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "almacen/base_datos.h"
#include "auditoria/auditoria.h"
#include "comun/ayuda.h"
#include "entrada/comprimido_por_partes.h"
#include "lista/cargador_lista.h"
#include "lista/sincronizacion.h"
#include "medicion.h"

namespace {

constexpr std::uint64_t MB = 1000000;
const std::string COMPROBANTE = "01/03/2024;20123456789;EMISOR LISTADO;1.000,00;210,00;1.210,00\n";
const std::string REGISTRO = "20123456789;01/01/2024;01/02/2024\n";

// Un caso: cómo se arma el contenido dentro del hijo y cuántos bytes tiene su texto.
struct forma {
  std::string nombre;
  std::uint64_t texto;
  std::function<std::string()> armar;
};

// `bloque` repetido hasta `largo` bytes, con `inicio` delante y `fin` detrás (fuera del largo).
std::string repetido(const std::string& bloque, std::uint64_t largo, const std::string& inicio = "",
                     const std::string& fin = "") {
  std::string s;
  s.reserve(inicio.size() + largo + fin.size());
  s += inicio;
  while (s.size() + bloque.size() <= inicio.size() + largo) s += bloque;
  s.append(bloque, 0, inicio.size() + largo - s.size());
  s += fin;
  return s;
}

// Líneas distintas de la forma real de "Mis Comprobantes" hasta `largo` bytes.
std::string comprobantes_distintos(std::uint64_t largo) {
  std::string s;
  s.reserve(largo + 256);
  char linea[256];
  for (std::size_t i = 0; s.size() < largo; ++i) {
    int n =
        std::snprintf(linea, sizeof linea,
                      "%02zu/%02zu/2024;1;%05zu;%08zu;%08zu;7412345678%04zu;CUIT;%011zu;EMISOR "
                      "N\xda"
                      "MERO %zu S.A.;1,00;$;%zu.%03zu,00;0,00;0,00;0,00;%zu,21;%zu.%03zu,21\r\n",
                      i % 28 + 1, i % 12 + 1, i % 9999, i, i, i % 10000,
                      i % 50 == 0 ? 20123456789 : 30000000000 + i, i, i % 900 + 1, i % 1000,
                      i % 500, i % 900 + 1, i % 1000);
    s.append(linea, static_cast<std::size_t>(n));
  }
  return s;
}

// Comprobantes distintos de una línea corta (fecha, emisor, nombre, un importe).
std::string comprobantes_cortos(std::uint64_t largo) {
  std::string s;
  s.reserve(largo + 64);
  char linea[64];
  for (std::size_t i = 0; s.size() < largo; ++i)
    s.append(linea,
             static_cast<std::size_t>(std::snprintf(
                 linea, sizeof linea, "%02zu/03/2024;%011zu;E;1\n", i % 28 + 1, 30000000000 + i)));
  return s;
}

// Registros distintos del padrón, de la forma real.
std::string registros_distintos(std::uint64_t largo) {
  std::string s;
  s.reserve(largo + 128);
  char linea[128];
  for (std::size_t i = 0; s.size() < largo; ++i)
    s.append(linea, static_cast<std::size_t>(std::snprintf(
                        linea, sizeof linea,
                        "%011zu,%02zu/%02zu/2023,%02zu/%02zu/2024,FACTURAS APOCRIFAS\r\n",
                        20000000000 + i * 7, i % 28 + 1, i % 12 + 1, i % 28 + 1, i % 12 + 1)));
  return s;
}

// Las partes de `primero` seguido de saltos de línea hasta `largo` bytes en total.
std::function<bool(std::string&)> partes_de_saltos(const std::string& primero,
                                                   std::uint64_t largo) {
  auto resto = prueba::partes_repetidas("\n", largo - primero.size());
  return [primero, resto, empezado = false](std::string& parte) mutable {
    if (!empezado) parte = primero;
    empezado = true;
    return resto(parte);
  };
}

std::string zip_de_saltos(const std::string& primero, std::uint64_t largo) {
  return prueba::zip_por_partes("saltos.csv", partes_de_saltos(primero, largo), Z_BEST_COMPRESSION);
}

struct medida {
  double mib = 0, segundos = 0;
  std::string resultado;
};

// Corre `trabajo` en un proceso hijo y devuelve su memoria máxima; el texto que devuelve el
// trabajo llega por un tubo.
medida en_hijo(const std::function<std::string()>& trabajo) {
  int tubo[2];
  if (pipe(tubo) != 0) std::abort();
  auto inicio = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(tubo[0]);
    std::string r;
    try {
      r = trabajo();
    } catch (const std::exception& e) {
      r = std::string("FALLÓ: ") + e.what();
    }
    if (write(tubo[1], r.data(), r.size()) < 0) _exit(1);
    _exit(0);
  }
  close(tubo[1]);
  medida m;
  char bufer[512];
  for (ssize_t n; (n = read(tubo[0], bufer, sizeof bufer)) > 0;) m.resultado.append(bufer, n);
  close(tubo[0]);
  int estado = 0;
  rusage uso{};
  wait4(pid, &estado, 0, &uso);
  m.segundos = medicion::segundos_desde(inicio);
  m.mib = uso.ru_maxrss / 1024.0;  // ru_maxrss va en KiB
  return m;
}

void imprimir(const std::string& que, const forma& f, const medida& m) {
  const double texto_mib = f.texto / 1048576.0;
  const double cota = 2 * texto_mib + 64;
  std::printf("%-9s %-46s %9.1f %9.1f %9.1f %-8s %7.1f  %s\n", que.c_str(), f.nombre.c_str(),
              texto_mib, m.mib, cota, m.mib <= cota ? "dentro" : "EXCEDE", m.segundos,
              m.resultado.c_str());
  std::fflush(stdout);
}

std::string auditar(const std::filesystem::path& db, const forma& f) {
  brenvia::almacen::arrancar_almacen(db);
  // Como el servicio, que suelta el cuerpo de la subida en cuanto la corrida lo pide.
  std::string contenido = f.armar();
  auto hallazgos = brenvia::auditoria::ejecutar_auditoria("ACME", contenido, "05/03/2024 09:07",
                                                          [&] { std::string().swap(contenido); });
  auto filas =
      brenvia::almacen::conexion().preparar("SELECT COUNT(*) FROM comprobantes_historicos");
  filas.paso();
  return std::to_string(filas.entero(0)) + " filas, " + std::to_string(hallazgos.size()) +
         " hallazgos";
}

std::string cargar(const std::filesystem::path& db, const forma& f) {
  brenvia::almacen::arrancar_almacen(db);
  const std::string contenido = f.armar();
  auto cargados = brenvia::lista::procesar_contenido_apoc(contenido);
  auto filas = brenvia::almacen::conexion().preparar("SELECT COUNT(*) FROM base_apoc");
  filas.paso();
  return std::to_string(cargados) + " cargados, " + std::to_string(filas.entero(0)) + " CUIT";
}

// Un servidor HTTPS en otro proceso que responde siempre el cuerpo dado como gzip.
struct servidor_gzip {
  pid_t pid = -1;
  int puerto = 0;
  servidor_gzip(const prueba::certificado& c, const std::string& cuerpo) {
    int tubo[2];
    if (pipe(tubo) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(tubo[0]);
      httplib::SSLServer svr(c.cert.c_str(), c.clave.c_str());
      svr.Get("/lista", [&cuerpo](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(cuerpo, "application/octet-stream");
      });
      int p = svr.bind_to_any_port("127.0.0.1");
      if (write(tubo[1], &p, sizeof p) != sizeof p) _exit(1);
      svr.listen_after_bind();
      _exit(0);
    }
    close(tubo[1]);
    if (read(tubo[0], &puerto, sizeof puerto) != sizeof puerto) std::abort();
    close(tubo[0]);
  }
  ~servidor_gzip() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

}  // namespace

// Con un argumento, solo los casos cuyo nombre lo contienen.
int main(int argc, char** argv) {
  const std::string filtro = argc > 1 ? argv[1] : "";
  auto elegido = [&filtro](const std::string& nombre) {
    return nombre.find(filtro) != std::string::npos;
  };
  prueba::carpeta_temporal carpeta;
  std::printf("%-9s %-46s %9s %9s %9s %-8s %7s  %s\n", "que", "forma", "MiB_texto", "MiB_max",
              "MiB_cota", "", "s", "resultado");

  const forma auditorias[] = {
      {"5 MB de saltos y un comprobante", 5 * MB + COMPROBANTE.size(),
       [] { return repetido("\n", 5 * MB, "", COMPROBANTE); }},
      {"ZIP de 400 MB de saltos y un comprobante", 400 * MB,
       [] { return zip_de_saltos(COMPROBANTE, 400 * MB); }},
      {"200 MB de saltos y un comprobante", 200 * MB + COMPROBANTE.size(),
       [] { return repetido("\n", 200 * MB, "", COMPROBANTE); }},
      {"200 MB de \"x\\n\"", 200 * MB, [] { return repetido("x\n", 200 * MB); }},
      {"una línea de 200 MB de \"x\"", 200 * MB, [] { return repetido("x", 200 * MB); }},
      {"una línea de 200 MB de campos cortos", 200 * MB,
       [] { return repetido(";1", 200 * MB, "01/03/2024;20123456789;EMISOR"); }},
      {"una línea con un nombre de 200 MB", 200 * MB,
       [] { return repetido("N", 200 * MB, "01/03/2024;20123456789;", ";1,00;1,00;1,00"); }},
      {"una línea con un nombre de 200 MB, sin hallazgo", 200 * MB,
       [] { return repetido("N", 200 * MB, "01/03/2024;27111111110;", ";1,00;1,00;1,00"); }},
      {"una línea con un importe de 200 MB", 200 * MB,
       [] { return repetido("1", 200 * MB, "01/03/2024;20123456789;EMISOR;"); }},
      {"200 MB del mismo comprobante", 200 * MB, [] { return repetido(COMPROBANTE, 200 * MB); }},
      {"200 MB de comprobantes distintos", 200 * MB,
       [] { return comprobantes_distintos(200 * MB); }},
      {"100 MB de comprobantes distintos cortos", 100 * MB,
       [] { return comprobantes_cortos(100 * MB); }},
  };
  int i = 0;
  for (const auto& f : auditorias) {
    if (!elegido(f.nombre)) continue;
    auto db = prueba::base_nueva(carpeta, "auditoria" + std::to_string(i++) + ".db");
    brenvia::lista::procesar_contenido_apoc("20123456789;01/01/2024\n");
    imprimir("auditoría", f, en_hijo([&] { return auditar(db, f); }));
  }

  const forma cargas[] = {
      {"ZIP de 400 MB de saltos y un registro", 400 * MB,
       [] { return zip_de_saltos(REGISTRO, 400 * MB); }},
      {"200 MB de saltos y un registro", 200 * MB + REGISTRO.size(),
       [] { return repetido("\n", 200 * MB, "", REGISTRO); }},
      {"200 MB de \"x\\n\"", 200 * MB, [] { return repetido("x\n", 200 * MB); }},
      {"una línea de 200 MB de \"x\"", 200 * MB, [] { return repetido("x", 200 * MB); }},
      {"una línea de 200 MB de CUIT", 200 * MB, [] { return repetido("20123456789;", 200 * MB); }},
      {"200 MB del mismo registro", 200 * MB, [] { return repetido(REGISTRO, 200 * MB); }},
      {"200 MB de registros distintos", 200 * MB, [] { return registros_distintos(200 * MB); }},
  };
  for (const auto& f : cargas) {
    if (!elegido(f.nombre)) continue;
    auto db = prueba::base_nueva(carpeta, "carga" + std::to_string(i++) + ".db");
    imprimir("carga", f, en_hijo([&] { return cargar(db, f); }));
  }

  // La descarga: un gzip de unos 200 KB que se descomprime en 200 MB de saltos de línea.
  if (!elegido("gzip")) return 0;
  auto cert = prueba::crear_certificado(carpeta.ruta, "local");
  const std::string bomba = prueba::gzip_por_partes(partes_de_saltos(REGISTRO, 200 * MB));
  servidor_gzip servidor(cert, bomba);
  auto db = prueba::base_nueva(carpeta, "descarga.db");
  forma f{"gzip de " + std::to_string(bomba.size() / 1024) + " KiB: 200 MB de saltos", 200 * MB,
          nullptr};
  imprimir("descarga", f, en_hijo([&] {
             brenvia::almacen::arrancar_almacen(db);
             brenvia::lista::ajustes_descarga a;
             a.url = "https://127.0.0.1:" + std::to_string(servidor.puerto) + "/lista";
             a.certificados = cert.cert.string();
             a.pausa_inicial = std::chrono::milliseconds(0);
             brenvia::lista::sincronizar(a);
             return brenvia::lista::leer_estado_sincro();
           }));
  return 0;
}
