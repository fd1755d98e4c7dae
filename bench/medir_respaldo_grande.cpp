// Backup y restauración de una base grande (por omisión 10.000.000 de filas de historial, unos
// 1,3 GB) por HTTP, con el servicio en un proceso aparte: la memoria máxima que cada operación
// suma a la del servicio en reposo, junto a su cota de 64 MiB, y una auditoría chica que empieza
// mientras cada una corre (debe terminar bien; puede esperar). La restauración se compara con lo
// que tarda la CLI sqlite3 en el mismo trabajo sobre el mismo archivo: comprobarlo (PRAGMA
// integrity_check), copiar cada fila a una base nueva armada por init_db (INSERT … SELECT) y
// llevar esa base al archivo vivo con la copia en línea (.backup). Meta: a lo sumo 1,5 veces. La
// copia de la CLI se mide de dos maneras: con SELECT *, que pasa cada fila tal como está escrita,
// y con la sentencia del programa, que copia columna por columna (y no deja pasar campos
// escondidos de más en las filas); la segunda es el mismo trabajo que hace el programa.
//
// El tiempo de la restauración va desde que el pedido empieza a enviarse (con el cuerpo ya armado)
// hasta la respuesta: incluye la subida del archivo, que la CLI no necesita.
//
// La restauración y cada forma de la CLI se miden REPETICIONES veces (3 si no se dice): en esta
// máquina una sola vuelta de la CLI varía casi un segundo. La razón es la de las medianas.
//
//   medir_respaldo_grande [FILAS [REPETICIONES]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "almacen/base_datos.h"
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

// Una auditoría de diez comprobantes nuevos, medio segundo después de empezar la operación.
std::future<std::string> auditoria_al_mismo_tiempo(const medicion::servicio_aparte& s, int vuelta) {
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
  const int repeticiones = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  prueba::carpeta_temporal carpeta;
  const fs::path db = prueba::base_nueva(carpeta, "apoc.db");
  const fs::path copia = carpeta.ruta / "backup.db";
  prueba::sqlite(db, "UPDATE configuracion SET valor = '1';");
  std::printf("armando %ld filas...\n", filas);
  llenar(db, filas);
  std::printf("base: %.0f MB\n", fs::file_size(db) / 1e6);
  medicion::servicio_aparte servicio(db, copia);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double reposo = servicio.memoria_actual_mib();
  servicio.reiniciar_maxima();

  auto t = std::chrono::steady_clock::now();
  auto auditoria = auditoria_al_mismo_tiempo(servicio, 1);
  auto cli = servicio.cliente();
  auto r = cli.Get("/ejecutar-backup");
  const double s_backup = medicion::segundos_desde(t);
  if (!r || r->body.find("\"ok\"") == std::string::npos) std::printf("falló el backup\n");
  informar("backup", s_backup, servicio.memoria_maxima_mib() - reposo, auditoria.get());

  // Armado antes, como lo tiene listo el navegador: copiar el archivo al cuerpo no es parte de la
  // restauración.
  const auto formulario = medicion::armar_subida("file_backup", prueba::leer(copia));
  std::vector<double> s_restaurar;
  for (int i = 0; i < repeticiones; ++i) {
    servicio.reiniciar_maxima();
    const double antes = servicio.memoria_actual_mib();
    t = std::chrono::steady_clock::now();
    auditoria = auditoria_al_mismo_tiempo(servicio, 2 + i);
    r = medicion::enviar_formulario(cli, "/restaurar-backup", formulario);
    s_restaurar.push_back(medicion::segundos_desde(t));
    if (!r || r->body.find("RESTAURADO") == std::string::npos)
      std::printf("falló la restauración\n");
    // Lo que el servicio hace después de responder (volver a llenar la lista del tablero, revisar
    // las novedades) cuenta en la memoria y no compite con la medición siguiente: el tablero
    // espera su lista.
    if (auto tablero = cli.Get("/"); !tablero || tablero->status != 200)
      std::printf("falló el tablero tras restaurar\n");
    medicion::esperar_novedades(cli);
    informar("restauración", s_restaurar.back(), servicio.memoria_maxima_mib() - antes,
             auditoria.get());
  }

  // El mismo trabajo con la CLI, sobre el mismo respaldo, de dos maneras: copiando con SELECT *
  // (entre tablas de igual declaración el motor pasa cada fila tal como está escrita, campos
  // escondidos de más incluidos) y con la sentencia que corre el programa, columna por columna.
  const auto guion = [&](const std::string& nombre, const std::string& texto) {
    const fs::path ruta = carpeta.ruta / nombre;
    prueba::escribir(ruta, texto);
    return ruta.string();
  };
  const std::string comprobar = guion("comprobar.sql", "PRAGMA integrity_check;\n");
  struct forma_de_copia {
    const char* nombre;
    std::string historial, padron, configuracion;  // lo que se elige de cada tabla
  };
  const forma_de_copia formas[] = {
      {"SELECT *", "*", "*", "*"},
      {"columnas",
       "id, cliente, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, imp_iva, "
       "imp_total, fecha_auditoria, notificado",
       "cuit, fecha_inclusion", "clave, valor"},
  };
  std::vector<double> s_cli[2];
  for (int vuelta = 0; vuelta < repeticiones; ++vuelta)
    for (int i = 0; i < 2; ++i) {
      const auto& f = formas[i];
      const auto lista = [](const std::string& columnas) {
        return columnas == "*" ? std::string() : " (" + columnas + ")";
      };
      const double s_comprobar = medicion::cronometrar_sqlite(copia.string(), comprobar);
      const fs::path nueva = prueba::base_nueva(carpeta, "nueva.db");
      const double s_copiar = medicion::cronometrar_sqlite(
          nueva.string(),
          guion("copiar.sql", "ATTACH '" + copia.string() +
                                  "' AS r; BEGIN; DELETE FROM main.configuracion; "
                                  "INSERT INTO main.comprobantes_historicos" +
                                  lista(f.historial) + " SELECT " + f.historial +
                                  " FROM r.comprobantes_historicos; INSERT INTO main.base_apoc" +
                                  lista(f.padron) + " SELECT " + f.padron +
                                  " FROM r.base_apoc; INSERT INTO main.configuracion" +
                                  lista(f.configuracion) + " SELECT " + f.configuracion +
                                  " FROM r.configuracion; COMMIT;\n"));
      // El archivo vivo como el del servicio: ya en el disco. Recién copiado, el sistema lo
      // escribiría durante la copia en línea y la haría parecer más lenta.
      const fs::path viva = carpeta.ruta / "viva.db";
      fs::copy_file(db, viva, fs::copy_options::overwrite_existing);
      if (std::system(("sync '" + viva.string() + "'").c_str()) != 0)
        std::printf("no se pudo bajar al disco %s\n", viva.string().c_str());
      const double s_llevar = medicion::cronometrar_sqlite(
          nueva.string(), guion("llevar.sql", ".backup '" + viva.string() + "'\n"));
      s_cli[i].push_back(s_comprobar + s_copiar + s_llevar);
      std::printf("CLI, %-9s %6.1f s   (comprobar %.1f + copiar %.1f + llevar %.1f)\n", f.nombre,
                  s_cli[i].back(), s_comprobar, s_copiar, s_llevar);
    }
  const double mediana = medicion::mediana(s_restaurar);
  std::printf(
      "medianas de %d: restauración %.1f s, CLI con SELECT * %.1f s, CLI por columnas %.1f s\n",
      repeticiones, mediana, medicion::mediana(s_cli[0]), medicion::mediana(s_cli[1]));
  std::printf(
      "restauración / CLI con SELECT *: %.2f; con la copia por columnas del programa: %.2f "
      "(meta <= 1.50)\n",
      mediana / medicion::mediana(s_cli[0]), mediana / medicion::mediana(s_cli[1]));
  return 0;
}
