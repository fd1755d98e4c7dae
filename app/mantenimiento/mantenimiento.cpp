// La restauración nunca escribe la subida sobre la base ni deja entrar nada de su SQL: el almacén
// (almacen/restauracion) rechaza el archivo que trae disparadores, vistas, índices o tablas que el
// programa no crea (mirando solo la lista del esquema, antes de leer una fila), comprueba el resto
// con un tope de tiempo y copia solo sus filas a un archivo nuevo junto a la base hecho por
// init_db; de aquí sale el tope, la fase para la página, y la copia que pone ese contenido en la
// base con la copia en línea del motor. Esa copia toma los bloqueos de archivo como cualquier
// escritor, así que otro proceso con la base abierta nunca la ve a medias, y escribe con su diario:
// un corte deja el contenido viejo. Mientras copia tiene la guarda del archivo en exclusiva:
// ninguna conexión del programa está adentro. Lo restaurado nunca rompe lo que viene después: ids y
// contador como los da el programa, cada nombre de cliente como lo guarda una auditoría.
//
// El backup escribe en un temporal de nombre al azar junto al destino, creado en exclusiva, y lo
// pone en lugar del destino de una vez; mientras existe, una nota en la carpeta de datos guarda su
// ruta para que el arranque siguiente lo borre si el programa muere antes.
#include "mantenimiento/mantenimiento.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "almacen/base_datos.h"
#include "almacen/historial.h"
#include "almacen/restauracion.h"
#include "entrada/nombre_cliente.h"
#include "plataforma/sistema.h"
#include "web/adjunto.h"
#include "web/marco_pagina.h"
#include "web/servicio_web.h"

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

// Copia la base en el temporal ya abierto, de nuevo desde el comienzo en cada vuelta. Si otros
// escritores la cambian en cada vuelta, la última la hace entera con una sola transacción de
// lectura.
void copiar_base_en(plataforma::archivo_salida& archivo, const fs::path& temporal) {
  for (int vuelta = 1;; ++vuelta) {
    std::error_code ec;
    if (vuelta > 1) archivo.vaciar(ec);
    if (ec) fallar_sistema("No se pudo vaciar", temporal, ec);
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

// Dieciséis cifras hexadecimales al azar: nadie puede adivinar el nombre antes de que exista.
std::string cifras_al_azar() {
  static const char* CIFRAS = "0123456789abcdef";
  std::random_device azar;
  std::string texto;
  for (int i = 0; i < 2; ++i) {
    std::uint32_t v = azar();
    for (int j = 0; j < 8; ++j, v >>= 4) texto.push_back(CIFRAS[v & 0xF]);
  }
  return texto;
}

// Lo que va entre el nombre del destino y las cifras al azar de su temporal, y entre el nombre de
// la base y las de la nota que lo recuerda en la carpeta de datos.
constexpr std::string_view SUFIJO_TEMPORAL = ".brenvia-tmp-";
constexpr std::string_view SUFIJO_NOTA = ".backup-";

// El temporal de un backup: un archivo nuevo junto al destino, de nombre al azar, creado en
// exclusiva (un enlace o un archivo plantado en esa ruta hace fallar la creación: se prueba otro
// nombre), solo para el dueño. Mientras existe, su ruta queda anotada en la carpeta de datos para
// que el arranque siguiente lo borre si el programa muere antes
// (descartar_restauracion_interrumpida). El destructor borra el temporal (salvo que ya esté en su
// lugar) y la nota.
class temporal_de_backup {
 public:
  explicit temporal_de_backup(const fs::path& destino)
      : nota_(temporal_junto_a(almacen::DB_NAME(), std::string(SUFIJO_NOTA) + cifras_al_azar())) {
    constexpr int INTENTOS = 16;
    std::error_code ec;
    for (int i = 0; i < INTENTOS; ++i) {
      ruta_ = temporal_junto_a(destino, std::string(SUFIJO_TEMPORAL) + cifras_al_azar());
      // Primero la nota: un corte entre las dos deja una nota de un temporal que no existe.
      plataforma::escribir_archivo(nota_, plataforma::utf8_de_ruta(ruta_), ec);
      if (ec) fallar_sistema("No se pudo anotar el temporal del backup en", nota_, ec);
      archivo_.emplace(ruta_, ec, plataforma::apertura::solo_nuevo);
      if (!ec) return;
      archivo_.reset();
      if (ec != std::errc::file_exists) break;
    }
    const fs::path intentado = ruta_;
    ruta_.clear();
    std::error_code ignorado;
    fs::remove(nota_, ignorado);
    fallar_sistema("No se pudo crear", intentado, ec);
  }
  ~temporal_de_backup() {
    archivo_.reset();
    std::error_code ec;
    if (!puesto_) fs::remove(ruta_, ec);
    fs::remove(nota_, ec);
  }
  temporal_de_backup(const temporal_de_backup&) = delete;
  temporal_de_backup& operator=(const temporal_de_backup&) = delete;

  const fs::path& ruta() const { return ruta_; }
  plataforma::archivo_salida& archivo() { return *archivo_; }
  // Cierra el archivo (ya escrito y guardado en disco), para ponerle fechas y moverlo.
  void cerrar() { archivo_.reset(); }
  // Ya está en el lugar del destino: el destructor no lo borra.
  void puesto_en_lugar() { puesto_ = true; }

 private:
  fs::path nota_;
  fs::path ruta_;
  std::optional<plataforma::archivo_salida> archivo_;
  bool puesto_ = false;
};

void borrar_con_diario(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
  fs::remove(temporal_junto_a(ruta, "-journal"), ec);
}

// Lo que entrega quien registra las rutas: el diálogo de guardado (la ventana, en el programa) y
// los avisos. Valor del proceso sin bloqueo: se fija una vez, antes de que el servicio atienda, y
// después solo se lee.
struct entregado_al_registrar {
  plataforma::ventana::dialogo_de_guardado dialogo;
  avisos_mantenimiento avisos;
};

entregado_al_registrar& entregado() {
  static entregado_al_registrar e;
  return e;
}

const plataforma::ventana::dialogo_de_guardado& dialogo_del_backup() { return entregado().dialogo; }

const avisos_mantenimiento& avisos() { return entregado().avisos; }

void avisar(const std::function<void()>& aviso) {
  if (aviso) aviso();
}

// La ruta por la que un navegador común baja el backup.
constexpr const char* RUTA_DESCARGA = "/descargar-backup";

// Con la ventana, el diálogo elige dónde guardar. Sin ella no hay diálogo: el script del tablero
// navega a la descarga, y el navegador guarda el archivo donde guarda sus descargas.
aplicacion::respuesta ejecutar_backup_nativo(const aplicacion::peticion&) {
  if (!dialogo_del_backup())
    return aplicacion::respuesta_json({{"status", "descargar"}, {"url", RUTA_DESCARGA}});
  const std::tm local = plataforma::hora_local_actual();
  const std::optional<std::filesystem::path> out_path = dialogo_del_backup()(
      nombre_sugerido_backup(local), {"Archivos Base Datos (*.db)", "All files (*.*)"});
  if (!out_path) return aplicacion::respuesta_json({{"status", "cancel"}});
  copiar_base(*out_path);
  return aplicacion::respuesta_json(
      {{"status", "ok"}, {"path", plataforma::utf8_de_ruta(*out_path)}});
}

// Lo que va entre el nombre de la base y las cifras al azar de la copia que se descarga: el
// arranque borra la que un corte dejó.
constexpr std::string_view SUFIJO_DESCARGA = ".descarga-";

// La base de un solo momento, copiada a un temporal junto a ella (nunca entera en memoria) y
// enviada como adjunto; el temporal se borra al terminar el envío, o si la copia falla.
aplicacion::respuesta descargar_backup(const aplicacion::peticion&) {
  auto copia = std::make_shared<aplicacion::archivo_temporal>(
      temporal_junto_a(almacen::DB_NAME(), std::string(SUFIJO_DESCARGA) + cifras_al_azar()));
  std::string motivo;
  try {
    copiar_base(copia->ruta());
  } catch (const almacen::error_base_datos& e) {
    motivo = almacen::mensaje_para_usuario(e);
  } catch (const std::exception& e) {
    motivo = e.what();
  }
  if (!motivo.empty())
    return aplicacion::respuesta_pagina(aplicacion::pagina_mensaje(
        aplicacion::ESTILO_FALLA, "", "❌ NO SE PUDO HACER EL BACKUP",
        {"<p class=\"text-xs text-slate-300 mb-6\">" + aplicacion::escapar_html(motivo) + "</p>"},
        "⬅️ Volver al Inicio"));
  aplicacion::respuesta r;
  r.tipo = "application/vnd.sqlite3";
  r.cabeceras = {
      {"Content-Disposition",
       aplicacion::disposicion_adjunto(nombre_sugerido_backup(plataforma::hora_local_actual()))},
      {"Cache-Control", "no-store"}};
  r.archivo = std::move(copia);
  return r;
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

// Lo que la restauración cambió de los nombres de cliente, dicho para el usuario; vacío si nada.
std::string aviso_de_nombres(const resultado_restauracion& r) {
  if (r.nombres_normalizados == 0) return "";
  std::string aviso =
      "Se guardaron como los guarda una auditoría (en mayúsculas y sin espacios "
      "alrededor) " +
      std::to_string(r.nombres_normalizados) + " nombres de cliente, en " +
      std::to_string(r.comprobantes_normalizados) + " comprobantes.";
  if (r.comprobantes_repetidos > 0)
    aviso += " " + std::to_string(r.comprobantes_repetidos) +
             " de ellos quedaron con el mismo cliente, emisor y fecha que otro: se conservaron "
             "todos.";
  return aviso;
}

aplicacion::respuesta restaurar_backup(const aplicacion::peticion& p) {
  resultado_restauracion r;
  try {
    // El temporal de la subida es del servicio, que lo borra al terminar: puede irse antes.
    r = restaurar_base(p.archivo_en_disco("file_backup"), true);
  } catch (const std::exception& e) {
    return falla_restauracion(e.what());
  }
  std::vector<std::string> parrafos = {
      "<p class=\"text-xs text-slate-300 mb-6\">Se importaron todos los clientes y "
      "comprobantes del archivo de respaldo.</p>"};
  if (const std::string aviso = aviso_de_nombres(r); !aviso.empty())
    parrafos.push_back("<p class=\"text-xs text-amber-300 mb-6\">" +
                       aplicacion::escapar_html(aviso) + "</p>");
  return aplicacion::respuesta_pagina(aplicacion::pagina_mensaje(
      estilo_exito, "", "¡BACKUP RESTAURADO CON ÉXITO!", parrafos, "⬅️ Volver al Inicio"));
}

// Si la base no deja borrar (otro programa la tiene, o falló el disco), nada se borró y la página
// lo dice con el motivo, en vez de volver al tablero como si el cliente ya no estuviera.
aplicacion::respuesta eliminar_cliente(const aplicacion::peticion& p) {
  try {
    eliminar_historial_cliente(p.campo("cliente_eliminar"));
  } catch (const almacen::error_base_datos& e) {
    return aplicacion::respuesta_pagina(aplicacion::pagina_mensaje(
        aplicacion::ESTILO_FALLA, "", "❌ NO SE ELIMINÓ EL CLIENTE",
        {"<p class=\"text-xs text-slate-300 mb-6\">" +
         aplicacion::escapar_html(almacen::mensaje_para_usuario(e)) + "</p>"},
        "⬅️ Volver al Inicio"));
  }
  return aplicacion::respuesta_pagina(aplicacion::pagina_redireccion());
}

// --- Restauración ---

constexpr std::uint64_t TOPE_RESPALDO = std::uint64_t{4} << 30;  // 4 GiB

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
    case almacen::clase_falla::interrumpida:
      return "La comprobación del archivo de respaldo tardó más de lo que tarda la de un respaldo "
             "de Brenvia de ese tamaño: no se cambió nada.";
    case almacen::clase_falla::otra:
      break;
  }
  return almacen::mensaje_para_usuario(e);
}

// El tope de tiempo de toda la comprobación: uno fijo más uno por MiB del archivo, holgados para
// un respaldo de Brenvia en una máquina lenta (un respaldo de 1,1 GB tarda aquí menos de un
// minuto y tiene casi diez). Es un segundo muro: nada de lo que un respaldo trae de SQL propio se
// evalúa, porque se rechaza antes.
std::atomic<std::int64_t> tope_fijo_ms{60'000}, tope_por_mib_ms{500};

std::chrono::steady_clock::time_point limite_de_comprobacion(std::uint64_t tamano) {
  const auto mib = static_cast<std::int64_t>(tamano >> 20);
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(tope_fijo_ms) +
         std::chrono::milliseconds(tope_por_mib_ms) * mib;
}

// La fase de la restauración en curso, para la página que espera su respuesta (GET
// /estado-restauracion). Un solo valor bajo su bloqueo: lo escribe la restauración (una a la vez,
// como toda subida) y lo lee cualquier hilo del servicio.
enum class fase_restauracion { ninguna, verificando, copiando, reemplazando };

struct avance_restauracion {
  fase_restauracion fase = fase_restauracion::ninguna;
  fs::path nueva;            // el archivo que se está armando
  std::uint64_t tamano = 0;  // el del respaldo subido
};

std::mutex bloqueo_avance;
avance_restauracion avance;

void pasar_a(fase_restauracion fase) {
  std::lock_guard l(bloqueo_avance);
  avance.fase = fase;
}

// Mientras vive, hay una restauración en curso; al terminar (bien o mal) ya no la hay.
class restauracion_en_curso {
 public:
  restauracion_en_curso(const fs::path& nueva, std::uint64_t tamano) {
    std::lock_guard l(bloqueo_avance);
    avance = {fase_restauracion::verificando, nueva, tamano};
  }
  ~restauracion_en_curso() {
    std::lock_guard l(bloqueo_avance);
    avance = {};
  }
  restauracion_en_curso(const restauracion_en_curso&) = delete;
  restauracion_en_curso& operator=(const restauracion_en_curso&) = delete;
};

// El texto de la fase en curso, vacío si no hay restauración. El porcentaje de la copia es lo que
// ya ocupa el archivo nuevo frente al respaldo: el motor lo va escribiendo a medida que copia
// (su caché es chica), y una base recién armada ocupa casi lo mismo que la que trae las filas. Se
// queda en 99 % hasta que la copia termina.
std::string texto_de_avance() {
  avance_restauracion a;
  {
    std::lock_guard l(bloqueo_avance);
    a = avance;
  }
  switch (a.fase) {
    case fase_restauracion::ninguna:
      return "";
    case fase_restauracion::verificando:
      return "Verificando el respaldo…";
    case fase_restauracion::copiando: {
      std::error_code ec;
      const std::uint64_t escrito = fs::file_size(a.nueva, ec);
      const std::uint64_t por_ciento =
          ec || a.tamano == 0 ? 0 : std::min<std::uint64_t>(99, escrito * 100 / a.tamano);
      return "Copiando… " + std::to_string(por_ciento) + " %";
    }
    case fase_restauracion::reemplazando:
      return "Reemplazando la base de datos…";
  }
  return "";
}

// Arma en `nueva` la base restaurada: el esquema de init_db con las filas comprobadas de la subida.
resultado_restauracion armar_restauracion(const fs::path& subida, std::uint64_t tamano,
                                          const fs::path& nueva) {
  almacen::nombres_normalizados n;
  try {
    almacen::init_db(nueva);
    {
      almacen::respaldo_adjunto respaldo(subida, nueva, limite_de_comprobacion(tamano));
      respaldo.verificar_esquema();
      n = respaldo.verificar_y_copiar(entrada::normalizar_cliente,
                                      [] { pasar_a(fase_restauracion::copiando); });
    }
    almacen::init_db(nueva);
  } catch (const almacen::error_base_datos& e) {
    throw std::runtime_error(explicar_falla_subida(e));
  }
  return {.nombres_normalizados = n.nombres,
          .comprobantes_normalizados = n.comprobantes,
          .comprobantes_repetidos = n.repetidos};
}

// Donde queda un archivo de base dañado cuando una restauración lo reemplaza: su nombre más
// ".dañada" (el diario, si lo tiene, lo sigue con su propio nombre más ".dañada-journal", que es
// el que el motor le buscaría a ese archivo).
fs::path ruta_danada(const fs::path& base, std::string_view sufijo = "") {
  return plataforma::ruta_de_utf8(plataforma::utf8_de_ruta(base) + ".dañada" + std::string(sufijo));
}

// Mueve el archivo dañado (y su diario) de `de` a `a` sin tocar sus bytes.
void mover_base(const fs::path& de, const fs::path& de_diario, const fs::path& a,
                const fs::path& a_diario) {
  std::error_code ec;
  if (fs::exists(de_diario, ec)) {
    plataforma::reemplazar_archivo(de_diario, a_diario, ec);
    if (ec) fallar_sistema("No se pudo apartar", de_diario, ec);
  }
  plataforma::reemplazar_archivo(de, a, ec);
  if (ec) fallar_sistema("No se pudo apartar", de, ec);
}

// Pone el contenido de `nueva` en DB_NAME por la copia en línea del motor. Si DB_NAME está dañado,
// nada se escribe en él: se aparta junto a sí (ruta_danada) y la copia va a un archivo nuevo; si la
// copia falla, el dañado vuelve a su nombre.
void poner_en_lugar(const fs::path& nueva) {
  auto origen = almacen::conexion::sin_guarda(nueva);
  std::unique_lock exclusiva(almacen::guarda_archivo());
  const fs::path& base = almacen::DB_NAME();
  const fs::path diario = temporal_junto_a(base, "-journal");
  const bool danada = almacen::base_danada().has_value();
  if (danada) mover_base(base, diario, ruta_danada(base), ruta_danada(base, "-journal"));
  try {
    // Sin guarda: ya se tiene en exclusiva.
    auto viva = almacen::conexion::sin_guarda(base);
    origen.copiar_a(viva);
  } catch (const almacen::error_base_datos& e) {
    if (danada) {
      borrar_con_diario(base);
      mover_base(ruta_danada(base), ruta_danada(base, "-journal"), base, diario);
    }
    throw std::runtime_error(almacen::mensaje_para_usuario(e));
  }
  if (danada) almacen::olvidar_base_danada();
}

// Pone el contenido de `nueva` en la base: con la base compartida, en una transacción de ella; si
// no, en DB_NAME (poner_en_lugar).
void poner_en_su_lugar(const fs::path& nueva) {
  if (!almacen::base_compartida()) return poner_en_lugar(nueva);
  try {
    almacen::poner_en_la_compartida(nueva);
  } catch (const almacen::error_base_datos& e) {
    throw std::runtime_error(almacen::mensaje_para_usuario(e));
  }
}

// El backup de la base compartida: el almacén escribe en el temporal un archivo con el esquema
// local y el contenido de un solo momento, y el temporal se pone en lugar del destino de una vez.
void copiar_compartida(const fs::path& destino) {
  temporal_de_backup temporal(destino);
  temporal.cerrar();
  almacen::respaldar_la_compartida(temporal.ruta());
  std::error_code ec;
  plataforma::reemplazar_archivo(temporal.ruta(), destino, ec);
  if (ec) fallar_sistema("No se pudo escribir", destino, ec);
  temporal.puesto_en_lugar();
  plataforma::sincronizar_carpeta(destino.parent_path(), ec);
}

}  // namespace

std::string nombre_sugerido_backup(const std::tm& local) {
  char fecha_str[32];
  std::strftime(fecha_str, sizeof fecha_str, "%Y%m%d_%H%M", &local);
  return std::string("Backup_Brenvia_") + fecha_str + ".db";
}

void copiar_base(const fs::path& destino) {
  // Quien termina el programa espera a que la copia acabe: cortada, dejaría un temporal a medias
  // y ningún backup. Si el programa ya está terminando, no empieza.
  const plataforma::escritura_sin_corte sin_corte;
  if (almacen::base_compartida()) return copiar_compartida(destino);
  const fs::path& origen = almacen::DB_NAME();
  std::error_code ec;
  if (fs::exists(destino, ec) && fs::equivalent(destino, origen, ec))
    throw std::runtime_error("El destino del backup es la propia base de datos.");
  const auto permisos = fs::status(origen, ec).permissions();
  if (ec) fallar_sistema("No se pudo leer", origen, ec);
  // Toda falla de aquí en adelante (una excepción cualquiera) borra el temporal y su nota.
  temporal_de_backup temporal(destino);
  copiar_base_en(temporal.archivo(), temporal.ruta());
  temporal.cerrar();
  // Las fechas de la base ya copiada: leerla pudo mover la de acceso, y la copia lleva la de ahora.
  const auto fechas = plataforma::leer_fechas(origen, ec);
  if (ec) fallar_sistema("No se pudo leer", origen, ec);
  fs::permissions(temporal.ruta(), permisos, ec);
  plataforma::poner_fechas(temporal.ruta(), fechas, ec);
  if (ec) fallar_sistema("No se pudieron copiar las fechas a", destino, ec);
  plataforma::reemplazar_archivo(temporal.ruta(), destino, ec);
  if (ec) fallar_sistema("No se pudo escribir", destino, ec);
  temporal.puesto_en_lugar();
  // Que el nombre nuevo también quede en el disco; en Windows no hay nada que hacer.
  plataforma::sincronizar_carpeta(destino.parent_path(), ec);
}

fs::path destino_de_subida() { return temporal_junto_a(almacen::DB_NAME(), ".subida"); }

namespace {

// Borra el temporal de backup que anota la nota, si su nombre es el de uno (una nota cambiada a
// mano nunca borra otra cosa), y la nota.
void descartar_backup_interrumpido(const fs::path& nota) {
  std::ifstream f(nota, std::ios::binary);
  const std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  f.close();
  const fs::path temporal = plataforma::ruta_de_utf8(texto);
  const std::string nombre = plataforma::utf8_de_ruta(temporal.filename());
  std::error_code ec;
  const auto donde = nombre.rfind(SUFIJO_TEMPORAL);
  if (donde != std::string::npos && donde > 0 &&
      nombre.size() == donde + SUFIJO_TEMPORAL.size() + 16)
    fs::remove(temporal, ec);
  fs::remove(nota, ec);
}

}  // namespace

void descartar_restauracion_interrumpida() {
  const fs::path& base = almacen::DB_NAME();
  const std::string subida = plataforma::utf8_de_ruta(base.filename()) + ".subida";
  const std::string restaurando = plataforma::utf8_de_ruta(base.filename()) + ".restaurando";
  const std::string nota = plataforma::utf8_de_ruta(base.filename()) + std::string(SUFIJO_NOTA);
  const std::string descarga =
      plataforma::utf8_de_ruta(base.filename()) + std::string(SUFIJO_DESCARGA);
  std::error_code ec;
  const fs::path carpeta = base.parent_path().empty() ? fs::path(".") : base.parent_path();
  std::vector<fs::path> notas;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    const std::string nombre = plataforma::utf8_de_ruta(e.path().filename());
    if (nombre.rfind(subida, 0) == 0 || nombre.rfind(restaurando, 0) == 0 ||
        nombre.rfind(descarga, 0) == 0)
      fs::remove(e.path(), ec);
    if (nombre.rfind(nota, 0) == 0) notas.push_back(e.path());
  }
  for (const auto& n : notas) descartar_backup_interrumpido(n);
}

void fijar_tope_comprobacion(std::chrono::milliseconds fijo, std::chrono::milliseconds por_mib) {
  tope_fijo_ms = fijo.count();
  tope_por_mib_ms = por_mib.count();
}

resultado_restauracion restaurar_base(const fs::path& subida, bool subida_temporal) {
  std::error_code ec;
  const auto tamano = fs::file_size(subida, ec);
  if (ec) throw std::runtime_error("No se pudo leer el archivo de respaldo: " + ec.message());
  if (tamano == 0)
    throw std::runtime_error("El archivo de respaldo está vacío: no se cambió nada.");
  const fs::path nueva = temporal_junto_a(almacen::DB_NAME(), ".restaurando");
  borrar_con_diario(nueva);
  const restauracion_en_curso en_curso(nueva, tamano);
  resultado_restauracion r;
  try {
    r = armar_restauracion(subida, tamano, nueva);
    // Un temporal de subida ya no hace falta: lo que trae quedó copiado. Se borra al empezar la
    // copia en línea, en otro hilo (soltar 1 GB de memoria del sistema lleva un momento), porque
    // recién escrito sigue en memoria sin bajar al disco, y el sistema lo escribiría mientras la
    // copia guarda la base y su diario, compitiendo con ellos (en un respaldo de 1 GB, un segundo
    // o más de copia).
    std::future<void> borrado;
    if (subida_temporal)
      borrado = std::async(std::launch::async, [subida] {
        std::error_code ignorado;
        fs::remove(subida, ignorado);
      });
    pasar_a(fase_restauracion::reemplazando);
    poner_en_su_lugar(nueva);
    if (borrado.valid()) borrado.get();
    avisar(avisos().revisar_novedades);
    avisar(avisos().base_reemplazada);
  } catch (...) {
    borrar_con_diario(nueva);
    throw;
  }
  borrar_con_diario(nueva);
  return r;
}

long long eliminar_historial_cliente(std::string_view cliente_eliminar) {
  if (cliente_eliminar.empty()) return 0;
  const std::string cliente = entrada::normalizar_cliente(cliente_eliminar);
  almacen::conexion cx;
  const long long borradas = almacen::borrar_cliente(cx, cliente);
  if (avisos().cliente_borrado) avisos().cliente_borrado(cx, cliente);
  cx.confirmar();
  avisar(avisos().revisar_novedades);
  return borradas;
}

void registrar_rutas_mantenimiento(plataforma::ventana::dialogo_de_guardado dialogo,
                                   avisos_mantenimiento a) {
  entregado() = {std::move(dialogo), std::move(a)};
  using aplicacion::metodo;
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = "/ejecutar-backup",
                              .sensible = true,
                              .manejador = ejecutar_backup_nativo});
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = RUTA_DESCARGA,
                              .sensible = true,
                              .manejador = descargar_backup});
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = "/estado-restauracion",
                              .sensible = true,
                              .manejador = [](const aplicacion::peticion&) {
                                return aplicacion::respuesta_json({{"fase", texto_de_avance()}});
                              }});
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
