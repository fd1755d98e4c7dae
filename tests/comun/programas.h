// Otros programas que corren las pruebas, como los correría un usuario: la CLI de SQLite y las
// herramientas de Linux con que se arman y se leen archivos (sh, python3, zip, iconv).
//
// En Linux son los del sistema. Bajo Wine, la CLI es el sqlite3.exe compilado de la misma fuente
// que la biblioteca: bloquea el archivo como un programa de Windows (LockFileEx, que emula Wine),
// igual que el servicio; un sqlite3 de Linux lo haría a la manera de POSIX y no probaría lo que ve
// otro programa de Windows. Las herramientas siguen siendo las de Linux, que Wine arranca como
// procesos de Unix; sus rutas se les dan como las ve Linux (ruta_linux) y su salida vuelve por un
// archivo.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace prueba {

struct carpeta_temporal;

struct resultado_programa {
  int codigo = -1;     // el código de salida del programa
  std::string salida;  // su salida estándar y la de errores, juntas
};

// Corre la CLI de SQLite sobre la base (con -bail) y le da `entrada` por su entrada estándar.
// Bajo Wine, los fines de línea "\r\n" de la salida vuelven como "\n".
resultado_programa correr_sqlite(const std::filesystem::path& db, const std::string& entrada);

// Corre `orden` con el sh de Linux dentro de la carpeta.
resultado_programa correr_sh(const std::string& orden, const std::filesystem::path& carpeta);

// La ruta tal como la nombra un programa de Linux: la misma en Linux; bajo Wine, la del sistema
// de archivos de Unix donde Wine guarda el archivo.
std::string ruta_linux(const std::filesystem::path& ruta);

// La CLI de SQLite abierta sobre la base mientras dure el objeto: otro programa que la usa a la
// vez que el servicio. El destructor le pide terminar y espera que termine. Espera los bloqueos
// hasta 10 s, como el servicio: sin espera, un BEGIN EXCLUSIVE o un COMMIT suyo falla en el acto si
// justo entonces el servicio está leyendo (la pasada de novedades, el llenado de la lista de
// clientes), y la prueba sigue sin el bloqueo que creía tener o con la escritura del otro abierta.
class sqlite_abierto {
 public:
  explicit sqlite_abierto(const std::filesystem::path& db);
  ~sqlite_abierto();
  sqlite_abierto(const sqlite_abierto&) = delete;
  sqlite_abierto& operator=(const sqlite_abierto&) = delete;

  // Le manda el SQL (o una orden de la CLI) y vuelve cuando la CLI ya lo corrió entero.
  void correr(const std::string& sql);
  // Le manda el SQL y vuelve enseguida.
  void mandar(const std::string& sql);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  std::unique_ptr<carpeta_temporal> marcas_;  // donde la CLI deja las marcas de correr()
  int vueltas_ = 0;
};

}  // namespace prueba
