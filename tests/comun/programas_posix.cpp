// Los otros programas en Linux: los del sistema, por popen y sh.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "comun/ayuda.h"
#include "comun/programas.h"

namespace prueba {

namespace fs = std::filesystem;

namespace {

// Corre la línea con sh y devuelve su código y lo que escribió.
resultado_programa correr_linea(const std::string& linea) {
  resultado_programa r;
  FILE* p = popen(linea.c_str(), "r");
  if (!p) throw std::runtime_error("popen: " + linea);
  std::array<char, 65536> bufer;
  std::size_t n;
  while ((n = fread(bufer.data(), 1, bufer.size(), p)) > 0) r.salida.append(bufer.data(), n);
  // Reading to end of file comes first, so the child can't stall on a full pipe; pclose then waits
  // for it and yields the wait status.
  const int estado = pclose(p);
  // An exit 3 comes back as 3; a shell killed by a signal has no exit code and gives -1.
  r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return r;
}

}  // namespace

resultado_programa correr_sqlite(const fs::path& db, const std::string& entrada) {
  // popen with "r" only carries output, so the SQL goes in through a file, which must outlive
  // correr_linea.
  carpeta_temporal c;
  const auto archivo_sql = c.ruta / "entrada.sql";
  escribir(archivo_sql, entrada);
  return correr_linea("sqlite3 -bail '" + db.string() + "' < '" + archivo_sql.string() + "' 2>&1");
}

resultado_programa correr_sh(const std::string& orden, const fs::path& carpeta) {
  carpeta_temporal c;
  escribir(c.ruta / "orden.sh", orden);
  // If cd fails, && skips the script and its nonzero code is returned.
  return correr_linea("cd '" + carpeta.string() + "' && sh '" + (c.ruta / "orden.sh").string() +
                      "' 2>&1");
}

std::string ruta_linux(const fs::path& ruta) { return ruta.string(); }

struct sqlite_abierto::impl {
  FILE* entrada = nullptr;
};

sqlite_abierto::sqlite_abierto(const fs::path& db)
    : impl_(std::make_unique<impl>()), marcas_(std::make_unique<carpeta_temporal>()) {
  // The pipe only carries input, so correr() learns of progress through mark files.
  impl_->entrada = popen(("sqlite3 '" + db.string() + "' >/dev/null 2>&1").c_str(), "w");
  if (!impl_->entrada) throw std::runtime_error("no arrancó sqlite3");
  mandar(".timeout 10000");
}

void sqlite_abierto::mandar(const std::string& sql) {
  std::fputs((sql + "\n").c_str(), impl_->entrada);
  // Without the flush the SQL could sit in the stdio buffer while correr() waits for its mark.
  std::fflush(impl_->entrada);
}

sqlite_abierto::~sqlite_abierto() {
  std::fputs("\n.quit\n", impl_->entrada);
  // Waits for the CLI to exit, before marcas_ deletes its folder.
  pclose(impl_->entrada);
}

}  // namespace prueba
