// La restauración nunca escribe la subida sobre la base ni deja entrar nada de su SQL: comprueba el
// archivo subido, copia solo sus filas a un archivo nuevo junto a la base hecho por init_db (sin
// disparadores, vistas ni índices del respaldo), y pone ese contenido en la base con la copia en
// línea del motor. Esa copia toma los bloqueos de archivo como cualquier escritor, así que otro
// proceso con la base abierta nunca la ve a medias, y escribe con su diario: un corte deja el
// contenido viejo. Mientras copia tiene la guarda del archivo en exclusiva: ninguna conexión del
// programa está adentro.
#include "mantenimiento/mantenimiento.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "almacen/base_datos.h"
#include "aplicacion/marco_pagina.h"
#include "aplicacion/servicio_web.h"
#include "auditoria/auditoria.h"
#include "auditoria/novedades.h"
#include "plataforma/sistema.h"
#include "tablero/lista_clientes.h"

namespace brenvia::mantenimiento {

namespace fs = std::filesystem;

namespace {

// La falla de una llamada al sistema, con el motivo que dio.
std::runtime_error error_sistema(const std::string& que, const fs::path& ruta, std::error_code ec) {
  return std::runtime_error(que + " " + plataforma::utf8_de_ruta(ruta) + ": " + ec.message());
}

[[noreturn]] void fallar_sistema(const std::string& que, const fs::path& ruta, std::error_code ec) {
  throw error_sistema(que, ruta, ec);
}

// Borra el temporal y lanza la falla ya armada.
[[noreturn]] void fallar_borrando(const fs::path& temporal, const std::runtime_error& falla) {
  std::error_code ec;
  fs::remove(temporal, ec);
  throw falla;
}

void escribir_todo(plataforma::archivo_salida& archivo, const char* datos, std::size_t n,
                   const fs::path& ruta) {
  std::error_code ec;
  archivo.escribir(std::string_view(datos, n), ec);
  if (ec) fallar_sistema("No se pudo escribir", ruta, ec);
}

// El backup copia la base en tramos, cada uno con su propia transacción de lectura: entre dos
// tramos otro escritor (una auditoría) puede confirmar sin esperar la copia entera. Nunca hay más
// de un tramo en memoria.
constexpr std::size_t TRAMO_BACKUP = std::size_t{8} << 20;
constexpr int VUELTAS_EN_TRAMOS = 3;

// Una vuelta de copia de la base al archivo, desde su comienzo. Con un_solo_bloqueo, toda la
// copia va dentro de una transacción de lectura; si no, una por tramo, y devuelve false si alguien
// confirmó un cambio entre el primer tramo y el último: lo copiado no es la base de un solo
// momento.
bool copiar_contenido(plataforma::archivo_salida& archivo, const fs::path& destino,
                      bool un_solo_bloqueo) {
  almacen::conexion cx;
  std::vector<char> tramo(TRAMO_BACKUP);
  std::optional<std::uint32_t> contador_inicial;
  for (std::int64_t desde = 0;;) {
    cx.fijar_archivo();
    const std::uint32_t contador = cx.contador_cambios();
    if (contador_inicial && contador != *contador_inicial) return false;
    contador_inicial = contador;
    const std::size_t n = cx.leer_archivo(desde, tramo);
    if (!un_solo_bloqueo) cx.descartar();
    escribir_todo(archivo, tramo.data(), n, destino);
    if (n < tramo.size()) return true;
    desde += static_cast<std::int64_t>(n);
  }
}

// Copia la base en el temporal ya creado, de nuevo desde el comienzo en cada vuelta. Si otros
// escritores la cambian en cada vuelta, la última la hace entera con una sola transacción de
// lectura.
void copiar_base_en(const fs::path& temporal) {
  for (int vuelta = 1;; ++vuelta) {
    std::error_code ec;
    plataforma::archivo_salida archivo(temporal, ec);
    if (ec) fallar_sistema("No se pudo crear", temporal, ec);
    if (!copiar_contenido(archivo, temporal, vuelta > VUELTAS_EN_TRAMOS)) continue;
    archivo.guardar_en_disco(ec);
    if (ec) fallar_sistema("No se pudo guardar en disco", temporal, ec);
    return;
  }
}

// La ruta con el sufijo agregado al nombre. Se agrega a la ruta misma y no a su texto: en Windows
// el texto de una ruta no siempre vuelve a ser la misma ruta.
fs::path temporal_junto_a(const fs::path& ruta, std::string_view sufijo) {
  fs::path temporal = ruta;
  temporal += std::string(sufijo);
  return temporal;
}

void borrar_con_diario(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
  fs::remove(temporal_junto_a(ruta, "-journal"), ec);
}

// El diálogo de guardado que entrega quien registra las rutas (la ventana, en el programa).
dialogo_guardar& dialogo_del_backup() {
  static dialogo_guardar dialogo;
  return dialogo;
}

aplicacion::respuesta ejecutar_backup_nativo(const aplicacion::peticion&) {
  const std::tm local = plataforma::hora_local_actual();
  std::optional<std::filesystem::path> out_path;
  if (dialogo_del_backup())
    out_path = dialogo_del_backup()(nombre_sugerido_backup(local),
                                    {"Archivos Base Datos (*.db)", "All files (*.*)"});
  if (!out_path) return aplicacion::respuesta_json({{"status", "cancel"}});
  copiar_base(*out_path);
  return aplicacion::respuesta_json(
      {{"status", "ok"}, {"path", plataforma::utf8_de_ruta(*out_path)}});
}

const aplicacion::estilo_tarjeta estilo_exito{
    .ancho = "max-w-md",
    .relleno = "p-6",
    .borde = "border-emerald-500/40",
    .centrada = true,
    .sombra = true,
    .clases_titulo = "text-xl font-bold text-emerald-400 mb-2",
    .clases_enlace =
        "bg-amber-500 text-slate-950 font-bold px-6 py-2 rounded-lg text-xs uppercase"};

aplicacion::respuesta falla_restauracion(const std::string& mensaje) {
  return aplicacion::respuesta_pagina(aplicacion::pagina_mensaje(
      aplicacion::ESTILO_FALLA, "", "❌ ERROR AL RESTAURAR",
      {"<p class=\"text-xs text-slate-300 mb-6\">" + aplicacion::escapar_html(mensaje) + "</p>"},
      "⬅️ Volver"));
}

aplicacion::respuesta restaurar_backup(const aplicacion::peticion& p) {
  try {
    restaurar_base(p.archivo_en_disco("file_backup"));
  } catch (const std::exception& e) {
    return falla_restauracion(e.what());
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

// --- Restauración ---

constexpr std::uint64_t TOPE_RESPALDO = std::uint64_t{4} << 30;  // 4 GiB
constexpr const char* SUBIDA = "subida";  // esquema con el que se adjunta el archivo subido

// Cómo lee el programa cada columna: la clase de valor que acepta (además de NULL).
enum class clase {
  texto,
  numero,
  entero,
  id,  // entero y nunca NULL; se mira en la subida, porque la copia numeraría un NULL
};

struct columna {
  const char* nombre;
  clase tipo;
  bool puede_faltar = false;  // falta en respaldos viejos: se copia 0
};

struct tabla_programa {
  const char* nombre;
  std::vector<columna> columnas;
};

const std::vector<tabla_programa>& tablas_programa() {
  static const std::vector<tabla_programa> tablas = {
      {"base_apoc", {{"cuit", clase::texto}, {"fecha_inclusion", clase::texto}}},
      {"comprobantes_historicos",
       {{"id", clase::id},
        {"cliente", clase::texto},
        {"fecha_factura", clase::texto},
        {"cuit_emisor", clase::texto},
        {"razon_social_emisor", clase::texto},
        {"imp_neto", clase::numero},
        {"imp_iva", clase::numero},
        {"imp_total", clase::numero},
        {"fecha_auditoria", clase::texto},
        {"notificado", clase::entero, true}}},
      {"configuracion", {{"clave", clase::texto}, {"valor", clase::texto}}},
  };
  return tablas;
}

[[noreturn]] void no_es_respaldo(const std::string& que) {
  throw std::runtime_error("El archivo no es un respaldo de Brenvia: " + que + ".");
}

std::string entre_comillas(std::string_view nombre) { return "\"" + std::string(nombre) + "\""; }

// Lo que dijo el motor mientras leía la subida o armaba el archivo nuevo, para el usuario.
std::string explicar_falla_subida(const almacen::error_base_datos& e) {
  const std::string motor = std::string(" (") + e.what() + ")";
  switch (e.clase()) {
    case almacen::clase_falla::no_es_base:
      return "El archivo no es un respaldo de Brenvia: no es una base de datos SQLite." + motor;
    case almacen::clase_falla::danada:
      return "El archivo de respaldo está dañado: no se cambió nada." + motor;
    case almacen::clase_falla::demasiado_grande:
      return "El archivo no es un respaldo de Brenvia: guarda un valor demasiado grande." + motor;
    case almacen::clase_falla::clave_repetida:
      return "El archivo no es un respaldo de Brenvia: repite una clave que debe ser única." +
             motor;
    case almacen::clase_falla::error_sql:
      return "El archivo de respaldo no se pudo leer: no se cambió nada." + motor;
    case almacen::clase_falla::otra:
      break;
  }
  return almacen::mensaje_para_usuario(e);
}

void comprobar_integridad(almacen::conexion& cx) {
  auto st = cx.preparar(std::string("PRAGMA ") + SUBIDA + ".integrity_check");
  if (!st.paso() || st.vista(0) != "ok")
    throw std::runtime_error("El archivo de respaldo está dañado: no se cambió nada.");
}

// Qué es ese nombre en la subida ("table", "view", "virtual", …), o nada si no está.
std::optional<std::string> clase_de_tabla(almacen::conexion& cx, std::string_view nombre) {
  auto st = cx.preparar(
      "SELECT type FROM pragma_table_list WHERE schema = ? AND name = ? COLLATE NOCASE");
  st.ligar(1, std::string_view(SUBIDA)).ligar(2, nombre);
  if (!st.paso()) return std::nullopt;
  return st.texto(0).value_or("");
}

// Comprueba que la tabla de la subida tenga cada columna que el programa lee, ninguna calculada,
// y devuelve lo que se elige de ella para la copia, en el orden de t.columnas.
std::string columnas_de_la_subida(almacen::conexion& cx, const tabla_programa& t) {
  std::map<std::string, std::int64_t> ocultas;  // nombre en minúsculas -> columna "hidden"
  auto st = cx.preparar("SELECT lower(name), hidden FROM pragma_table_xinfo(?, ?)");
  st.ligar(1, std::string_view(t.nombre)).ligar(2, std::string_view(SUBIDA));
  while (st.paso()) ocultas.emplace(st.vista(0), st.entero(1));
  std::string elegidas;
  for (const auto& c : t.columnas) {
    if (!elegidas.empty()) elegidas += ", ";
    auto hallada = ocultas.find(c.nombre);
    if (hallada == ocultas.end() && c.puede_faltar) {
      elegidas += "0";
      continue;
    }
    if (hallada == ocultas.end()) no_es_respaldo(std::string("falta la columna ") + c.nombre);
    if (hallada->second != 0)
      no_es_respaldo(std::string("la columna ") + c.nombre + " es calculada");
    elegidas += entre_comillas(c.nombre);
  }
  return elegidas;
}

const char* clases_aceptadas(clase tipo) {
  switch (tipo) {
    case clase::texto:
      return "'text', 'null'";
    case clase::numero:
      return "'real', 'integer', 'null'";
    case clase::entero:
      return "'integer', 'null'";
    case clase::id:
      return "'integer'";
  }
  return "";
}

const char* nombre_de_clase(clase tipo) {
  switch (tipo) {
    case clase::texto:
      return "texto";
    case clase::numero:
      return "números";
    case clase::entero:
    case clase::id:
      return "números enteros";
  }
  return "";
}

// Recorre una vez la tabla esquema.tabla y rechaza la primera de esas columnas que guarde un valor
// de otra clase que la que el programa lee.
void comprobar_clases(almacen::conexion& cx, const std::string& esquema, const char* tabla,
                      const std::vector<columna>& columnas) {
  if (columnas.empty()) return;
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columnas.size(); ++i)
    sql += std::string(i ? ", " : "") + "max(typeof(" + entre_comillas(columnas[i].nombre) +
           ") NOT IN (" + clases_aceptadas(columnas[i].tipo) + "))";
  auto st = cx.preparar(sql + " FROM " + esquema + "." + entre_comillas(tabla));
  st.paso();
  for (std::size_t i = 0; i < columnas.size(); ++i)
    if (st.entero(static_cast<int>(i)) != 0)
      no_es_respaldo(std::string("la columna ") + columnas[i].nombre +
                     " guarda valores que no son " + nombre_de_clase(columnas[i].tipo));
}

std::vector<columna> de_clase(const std::vector<columna>& columnas, bool ids) {
  std::vector<columna> elegidas;
  for (const auto& c : columnas)
    if ((c.tipo == clase::id) == ids) elegidas.push_back(c);
  return elegidas;
}

// Trae las filas de una tabla de la subida, si la tiene, a la misma tabla del archivo nuevo (que
// init_db creó): solo las columnas que el programa lee, con las conversiones de su declaración.
void traer_tabla(almacen::conexion& cx, const tabla_programa& t) {
  auto tipo = clase_de_tabla(cx, t.nombre);
  if (!tipo) return;  // la tabla queda vacía
  if (*tipo != "table") no_es_respaldo(std::string(t.nombre) + " no es una tabla");
  const std::string elegidas = columnas_de_la_subida(cx, t);
  comprobar_clases(cx, SUBIDA, t.nombre, de_clase(t.columnas, true));
  std::string destino;
  for (const auto& c : t.columnas)
    destino += (destino.empty() ? "" : ", ") + entre_comillas(c.nombre);
  cx.ejecutar("INSERT INTO main." + entre_comillas(t.nombre) + " (" + destino + ") SELECT " +
              elegidas + " FROM " + SUBIDA + "." + entre_comillas(t.nombre));
  comprobar_clases(cx, "main", t.nombre, de_clase(t.columnas, false));
}

// El contador de id del historial que trae la subida, si lo trae.
std::optional<std::int64_t> contador_subido(almacen::conexion& cx) {
  if (clase_de_tabla(cx, "sqlite_sequence") != "table") return std::nullopt;
  auto st = cx.preparar(std::string("SELECT max(seq) FROM ") + SUBIDA +
                        ".sqlite_sequence WHERE name = 'comprobantes_historicos' COLLATE NOCASE "
                        "AND typeof(seq) = 'integer'");
  if (!st.paso() || st.es_nulo(0)) return std::nullopt;
  return st.entero(0);
}

// La copia de las filas ya llevó el contador hasta el id mayor; si el respaldo había dado números
// más altos (filas luego borradas), el contador sigue desde allí y esos números no se repiten.
void conservar_contador(almacen::conexion& cx) {
  const auto subido = contador_subido(cx);
  if (!subido) return;
  auto subir = cx.preparar(
      "UPDATE main.sqlite_sequence SET seq = max(seq, ?) WHERE name = 'comprobantes_historicos'");
  subir.ligar(1, *subido).paso();
  if (cx.cambios() > 0) return;
  auto agregar = cx.preparar(
      "INSERT INTO main.sqlite_sequence (name, seq) VALUES ('comprobantes_historicos', ?)");
  agregar.ligar(1, *subido).paso();
}

// Arma en `nueva` la base restaurada: el esquema de init_db con las filas comprobadas de la subida.
void armar_restauracion(const fs::path& subida, const fs::path& nueva) {
  try {
    almacen::init_db(nueva);
    {
      auto cx = almacen::conexion::sin_guarda(nueva);
      cx.adjuntar_ajeno(subida, SUBIDA);
      comprobar_integridad(cx);
      // La fila de términos viene del respaldo; si no la trae, init_db la repone con "0".
      cx.ejecutar("DELETE FROM main.configuracion");
      for (const auto& t : tablas_programa()) traer_tabla(cx, t);
      conservar_contador(cx);
      cx.confirmar();
    }
    almacen::init_db(nueva);
  } catch (const almacen::error_base_datos& e) {
    throw std::runtime_error(explicar_falla_subida(e));
  }
}

// Pone el contenido de `nueva` en DB_NAME por la copia en línea del motor.
void poner_en_lugar(const fs::path& nueva) {
  auto origen = almacen::conexion::sin_guarda(nueva);
  std::unique_lock exclusiva(almacen::guarda_archivo());
  // Sin guarda: ya se tiene en exclusiva.
  auto viva = almacen::conexion::sin_guarda(almacen::DB_NAME());
  try {
    origen.copiar_a(viva);
  } catch (const almacen::error_base_datos& e) {
    throw std::runtime_error(almacen::mensaje_para_usuario(e));
  }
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
  const auto permisos = fs::status(origen, ec).permissions();
  if (ec) fallar_sistema("No se pudo leer", origen, ec);
  const fs::path temporal = temporal_junto_a(destino, ".brenvia-tmp");
  try {
    copiar_base_en(temporal);
  } catch (const std::runtime_error& e) {
    fallar_borrando(temporal, e);
  }
  // Las fechas de la base ya copiada: leerla pudo mover la de acceso, y la copia lleva la de ahora.
  const auto fechas = plataforma::leer_fechas(origen, ec);
  if (ec) fallar_borrando(temporal, error_sistema("No se pudo leer", origen, ec));
  fs::permissions(temporal, permisos, ec);
  plataforma::poner_fechas(temporal, fechas, ec);
  if (ec)
    fallar_borrando(temporal, error_sistema("No se pudieron copiar las fechas a", destino, ec));
  plataforma::reemplazar_archivo(temporal, destino, ec);
  if (ec) fallar_borrando(temporal, error_sistema("No se pudo escribir", destino, ec));
  // Que el nombre nuevo también quede en el disco; en Windows no hay nada que hacer.
  plataforma::sincronizar_carpeta(destino.parent_path(), ec);
}

fs::path destino_de_subida() { return temporal_junto_a(almacen::DB_NAME(), ".subida"); }

void descartar_restauracion_interrumpida() {
  const fs::path& base = almacen::DB_NAME();
  const std::string subida = plataforma::utf8_de_ruta(base.filename()) + ".subida";
  const std::string restaurando = plataforma::utf8_de_ruta(base.filename()) + ".restaurando";
  std::error_code ec;
  const fs::path carpeta = base.parent_path().empty() ? fs::path(".") : base.parent_path();
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    const std::string nombre = plataforma::utf8_de_ruta(e.path().filename());
    if (nombre.rfind(subida, 0) == 0 || nombre.rfind(restaurando, 0) == 0) fs::remove(e.path(), ec);
  }
}

void restaurar_base(const fs::path& subida) {
  std::error_code ec;
  const auto tamano = fs::file_size(subida, ec);
  if (ec) throw std::runtime_error("No se pudo leer el archivo de respaldo: " + ec.message());
  if (tamano == 0)
    throw std::runtime_error("El archivo de respaldo está vacío: no se cambió nada.");
  const fs::path nueva = temporal_junto_a(almacen::DB_NAME(), ".restaurando");
  borrar_con_diario(nueva);
  try {
    armar_restauracion(subida, nueva);
    poner_en_lugar(nueva);
    auditoria::pedir_revision_novedades();
    tablero::avisar_base_reemplazada();
  } catch (...) {
    borrar_con_diario(nueva);
    throw;
  }
  borrar_con_diario(nueva);
}

long long eliminar_historial_cliente(std::string_view cliente_eliminar) {
  if (cliente_eliminar.empty()) return 0;
  const std::string cliente = auditoria::normalizar_cliente(cliente_eliminar);
  almacen::conexion cx;
  auto st = cx.preparar("DELETE FROM comprobantes_historicos WHERE UPPER(cliente) = ?");
  st.ligar(1, cliente);
  st.paso();
  long long borradas = cx.cambios();
  tablero::avisar_cliente_eliminado(cx, cliente);
  cx.confirmar();
  auditoria::pedir_revision_novedades();
  return borradas;
}

void registrar_rutas_mantenimiento(dialogo_guardar dialogo) {
  dialogo_del_backup() = std::move(dialogo);
  using aplicacion::metodo;
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = "/ejecutar-backup",
                              .sensible = true,
                              .manejador = ejecutar_backup_nativo});
  aplicacion::registrar_ruta({.verbo = metodo::post,
                              .camino = "/restaurar-backup",
                              .archivos = {"file_backup"},
                              .de_subida = true,
                              .manejador = restaurar_backup,
                              .tope_subida = TOPE_RESPALDO,
                              .rechazo_subida = falla_restauracion,
                              .destino_en_disco = destino_de_subida});
  aplicacion::registrar_ruta({.verbo = metodo::post,
                              .camino = "/eliminar-cliente",
                              .campos = {"cliente_eliminar"},
                              .manejador = eliminar_cliente});
}

}  // namespace brenvia::mantenimiento
