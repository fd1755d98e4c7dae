// La restauración escribe primero un archivo temporal junto a la base, lo prepara y verifica allí,
// y recién entonces lo pone en lugar de la base con un rename atómico, con la guarda del archivo
// tomada en exclusiva para que ninguna conexión del programa esté adentro en ese momento.
#include "mantenimiento/mantenimiento.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "almacen/base_datos.h"
#include "aplicacion/marco_pagina.h"
#include "aplicacion/servicio_web.h"
#include "aplicacion/ventana.h"
#include "entrada/texto_subido.h"

namespace brenvia::mantenimiento {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fallar_sistema(const std::string& que, const fs::path& ruta) {
  throw std::runtime_error(que + " " + ruta.string() + ": " + std::strerror(errno));
}

void sincronizar_disco(const fs::path& ruta, bool carpeta) {
  int fd = open(ruta.c_str(), carpeta ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd < 0) fallar_sistema("No se pudo abrir", ruta);
  int rc = fsync(fd);
  close(fd);
  if (rc != 0) fallar_sistema("No se pudo guardar en disco", ruta);
}

void escribir_archivo(const fs::path& ruta, std::string_view bytes, mode_t modo) {
  int fd = open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
  if (fd < 0) fallar_sistema("No se pudo crear", ruta);
  std::size_t escritos = 0;
  while (escritos < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + escritos, bytes.size() - escritos);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      fallar_sistema("No se pudo escribir", ruta);
    }
    escritos += static_cast<std::size_t>(n);
  }
  int rc = fsync(fd);
  close(fd);
  if (rc != 0) fallar_sistema("No se pudo guardar en disco", ruta);
}

std::string leer_archivo(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) fallar_sistema("No se pudo leer", ruta);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

fs::path temporal_junto_a(const fs::path& ruta, const char* sufijo) {
  return ruta.parent_path() / (ruta.filename().string() + sufijo);
}

aplicacion::respuesta ejecutar_backup_nativo(const aplicacion::peticion&) {
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  localtime_r(&ahora, &local);
  auto ventanas = aplicacion::ventana::ventanas();
  std::optional<std::string> out_path;
  if (!ventanas.empty())
    out_path = aplicacion::ventana::dialogo_guardar(
        ventanas.front(), nombre_sugerido_backup(local),
        {"Archivos Base Datos (*.db)", "All files (*.*)"});
  if (!out_path) return aplicacion::respuesta_json({{"status", "cancel"}});
  copiar_base(*out_path);
  return aplicacion::respuesta_json({{"status", "ok"}, {"path", *out_path}});
}

aplicacion::estilo_tarjeta estilo_exito{
    "max-w-md", "p-6", "border-emerald-500/40", true, true,
    "text-xl font-bold text-emerald-400 mb-2",
    "bg-amber-500 text-slate-950 font-bold px-6 py-2 rounded-lg text-xs uppercase"};
aplicacion::estilo_tarjeta estilo_falla{"max-w-md", "p-6", "border-red-500/40", true, false,
                                        "text-xl font-bold text-red-400 mb-2",
                                        "bg-slate-700 text-white px-6 py-2 rounded-lg text-xs"};

aplicacion::respuesta restaurar_backup(const aplicacion::peticion& p) {
  try {
    restaurar_base(p.archivo("file_backup"));
  } catch (const std::exception& e) {
    return aplicacion::respuesta_pagina(aplicacion::pagina_mensaje(
        estilo_falla, "", "❌ ERROR AL RESTAURAR",
        {"<p class=\"text-xs text-slate-300 mb-6\">" + aplicacion::escapar_html(e.what()) +
         "</p>"},
        "⬅️ Volver"));
  }
  return aplicacion::respuesta_pagina(aplicacion::pagina_mensaje(
      estilo_exito, "", "¡BACKUP RESTAURADO CON ÉXITO!",
      {"<p class=\"text-xs text-slate-300 mb-6\">Se importaron todos los clientes y "
       "comprobantes del archivo de respaldo.</p>"},
      "⬅️ Volver al Inicio"));
}

aplicacion::respuesta eliminar_cliente(const aplicacion::peticion& p) {
  eliminar_historial_cliente(p.campo("cliente_eliminar"));
  return aplicacion::respuesta_pagina(aplicacion::pagina_redireccion());
}

}  // namespace

std::string nombre_sugerido_backup(const std::tm& local) {
  char fecha_str[32];
  std::strftime(fecha_str, sizeof fecha_str, "%Y%m%d_%H%M", &local);
  return std::string("Backup_Brenvia_") + fecha_str + ".db";
}

void copiar_base(const fs::path& destino) {
  const fs::path& origen = almacen::DB_NAME();
  std::error_code ec;
  if (fs::exists(destino, ec) && fs::equivalent(destino, origen, ec))
    throw std::runtime_error("El destino del backup es la propia base de datos.");
  struct stat datos {};
  std::string bytes;
  {
    // Una transacción de lectura abierta impide que otro escritor confirme mientras se copia.
    almacen::conexion cx;
    cx.ejecutar("BEGIN");
    cx.ejecutar("SELECT COUNT(*) FROM sqlite_master");
    if (stat(origen.c_str(), &datos) != 0) fallar_sistema("No se pudo leer", origen);
    bytes = leer_archivo(origen);
  }
  const fs::path temporal = temporal_junto_a(destino, ".brenvia-tmp");
  escribir_archivo(temporal, bytes, datos.st_mode & 07777);
  chmod(temporal.c_str(), datos.st_mode & 07777);
  timespec tiempos[2] = {datos.st_atim, datos.st_mtim};
  if (utimensat(AT_FDCWD, temporal.c_str(), tiempos, 0) != 0) {
    fs::remove(temporal, ec);
    fallar_sistema("No se pudieron copiar las fechas a", destino);
  }
  if (std::rename(temporal.c_str(), destino.c_str()) != 0) {
    int e = errno;
    fs::remove(temporal, ec);
    errno = e;
    fallar_sistema("No se pudo escribir", destino);
  }
}

void descartar_restauracion_interrumpida() {
  const fs::path temporal = temporal_junto_a(almacen::DB_NAME(), ".restaurando");
  std::error_code ec;
  fs::remove(temporal, ec);
  fs::remove(temporal_junto_a(temporal, "-journal"), ec);
}

void restaurar_base(std::string_view contenido) {
  if (contenido.empty())
    throw std::runtime_error("El archivo de respaldo está vacío: no se cambió nada.");
  const fs::path& base = almacen::DB_NAME();
  const fs::path temporal = temporal_junto_a(base, ".restaurando");
  std::error_code ec;
  try {
    escribir_archivo(temporal, contenido, 0644);
    {
      // Un respaldo en modo WAL no debe pasar el programa a WAL: se vuelve al diario clásico.
      almacen::conexion cx(temporal);
      cx.ajustar("PRAGMA journal_mode = DELETE");
    }
    almacen::init_db(temporal);
    sincronizar_disco(temporal, false);
  } catch (...) {
    fs::remove(temporal, ec);
    fs::remove(temporal_junto_a(temporal, "-journal"), ec);
    throw;
  }
  std::unique_lock exclusiva(almacen::guarda_archivo());
  {
    // Si quedó un diario caliente de un corte anterior, abrir la base lo aplica y lo borra, así no
    // se aplica sobre el archivo nuevo.
    try {
      almacen::conexion cx(base);
      cx.ejecutar("SELECT COUNT(*) FROM sqlite_master");
    } catch (const almacen::error_base_datos&) {
    }
  }
  if (std::rename(temporal.c_str(), base.c_str()) != 0) {
    int e = errno;
    fs::remove(temporal, ec);
    errno = e;
    fallar_sistema("No se pudo reemplazar", base);
  }
  sincronizar_disco(base.parent_path().empty() ? fs::path(".") : base.parent_path(), true);
}

long long eliminar_historial_cliente(std::string_view cliente_eliminar) {
  if (cliente_eliminar.empty()) return 0;
  const std::string cliente =
      entrada::mayusculas_unicode(entrada::recortar_unicode(cliente_eliminar));
  almacen::conexion cx;
  auto st = cx.preparar("DELETE FROM comprobantes_historicos WHERE UPPER(cliente) = ?");
  st.ligar(1, cliente);
  st.paso();
  long long borradas = sqlite3_changes(cx.crudo());
  cx.confirmar();
  return borradas;
}

void registrar_rutas_mantenimiento() {
  using aplicacion::metodo;
  aplicacion::registrar_ruta(
      {metodo::get, "/ejecutar-backup", {}, {}, false, true, ejecutar_backup_nativo});
  aplicacion::registrar_ruta(
      {metodo::post, "/restaurar-backup", {}, {"file_backup"}, true, false, restaurar_backup});
  aplicacion::registrar_ruta(
      {metodo::post, "/eliminar-cliente", {"cliente_eliminar"}, {}, false, false,
       eliminar_cliente});
}

}  // namespace brenvia::mantenimiento
