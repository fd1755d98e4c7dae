// La copia se hace primero por el camino rápido: las comprobaciones que leen filas corren en
// hilos aparte, cada uno con su propia conexión que solo lee la subida, mientras la conexión de la
// base nueva copia las filas sin diario (es un archivo que se descarta si algo falla). Ese camino
// comprueba cada valor tal como está en la subida con reglas más estrictas que las de la copia
// (que convierte, por ejemplo, el texto '12.5' en un número): lo que pasa por él pasa también por
// el camino de siempre y queda igual. Ante cualquier duda (una falla, un valor que habría que
// convertir, el tope de tiempo) se descarta la base nueva, init_db la vuelve a armar y decide el
// camino de siempre, de a una comprobación por vez, con su mensaje.
#include "almacen/restauracion.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "almacen/base_datos.h"
#include "almacen/configuracion.h"
#include "almacen/esquema.h"
#include "plataforma/sistema.h"

namespace brenvia::almacen {

namespace fs = std::filesystem;

namespace {

constexpr const char* SUBIDA = "subida";  // esquema con el que se adjunta el archivo subido

[[noreturn]] void no_es_respaldo(const std::string& que) {
  throw std::runtime_error("El archivo no es un respaldo de Brenvia: " + que + ".");
}

std::string entre_comillas(std::string_view nombre) { return "\"" + std::string(nombre) + "\""; }

// La tabla de la subida, para el texto de una sentencia.
std::string de_la_subida(const char* tabla) {
  return std::string(SUBIDA) + "." + entre_comillas(tabla);
}

bool es_tabla_programa(std::string_view nombre_minusculas) {
  for (const auto& t : tablas_programa())
    if (nombre_minusculas == t.nombre) return true;
  return false;
}

std::string minusculas_ascii(std::string texto) {
  for (char& c : texto)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return texto;
}

// true si el archivo es una base SQLite que guarda su texto en UTF-16 (la cabecera lo dice en los
// bytes 56 a 59). El motor no adjunta una así a una base en UTF-8.
bool es_base_utf16(const fs::path& subida) {
  std::ifstream f(subida, std::ios::binary);
  char cabecera[60] = {};
  if (!f.read(cabecera, sizeof cabecera)) return false;
  if (std::string_view(cabecera, 16) != std::string_view("SQLite format 3\0", 16)) return false;
  const char codificacion = cabecera[59];
  return cabecera[56] == 0 && cabecera[57] == 0 && cabecera[58] == 0 &&
         (codificacion == 2 || codificacion == 3);
}

// Adjunta la subida a cx y le pone el tope de tiempo.
void adjuntar_subida(conexion& cx, const fs::path& subida,
                     std::chrono::steady_clock::time_point limite) {
  cx.acotar_hasta(limite);
  try {
    cx.adjuntar_ajeno(subida, SUBIDA);
  } catch (const error_base_datos& e) {
    if (!es_base_utf16(subida)) throw;
    throw std::runtime_error(
        "El archivo no es un respaldo de Brenvia: guarda su texto en UTF-16, y las bases de "
        "Brenvia lo guardan en UTF-8. (" +
        std::string(e.what()) + ")");
  }
}

// --- Lo que se mira de la lista del esquema, sin leer filas ---

// Lo que el motor mismo agrega al esquema de una base del programa o de sus respaldos viejos: el
// contador de AUTOINCREMENT, las estadísticas de ANALYZE (nunca se leen ni se traen) y los índices
// de las claves PRIMARY KEY y UNIQUE de las tablas del programa (sin SQL propio).
bool es_del_motor(const std::string& tipo, const std::string& nombre, const std::string& tabla,
                  bool sin_sql) {
  if (tipo == "table") return nombre == "sqlite_sequence" || nombre.rfind("sqlite_stat", 0) == 0;
  return tipo == "index" && sin_sql && nombre.rfind("sqlite_autoindex_", 0) == 0 &&
         es_tabla_programa(tabla);
}

const char* nombre_de_tipo(const std::string& tipo) {
  if (tipo == "index") return "el índice";
  if (tipo == "view") return "la vista";
  if (tipo == "trigger") return "el disparador";
  return "la tabla";
}

// Rechaza el archivo si no trae ninguna tabla del programa, si trae con un nombre del programa
// algo que no es una tabla común, o si trae cualquier otra cosa que el programa no crea (tablas,
// índices, vistas, disparadores). Solo lee la lista del esquema: corre antes de toda comprobación
// que lea filas, así que ninguna expresión guardada en el archivo (la de un índice, por ejemplo)
// llega a evaluarse.
void comprobar_esquema(conexion& cx) {
  auto st = cx.preparar(std::string("SELECT type, name, tbl_name, sql IS NULL, ") +
                        "coalesce(sql, '') LIKE 'CREATE VIRTUAL%' FROM " + SUBIDA +
                        ".sqlite_schema ORDER BY rowid");
  int del_programa = 0;
  std::optional<std::string> ajeno;
  while (st.paso()) {
    const std::string tipo(st.vista(0));
    const std::string nombre = minusculas_ascii(std::string(st.vista(1)));
    if (es_tabla_programa(nombre)) {
      if (tipo != "table" || st.entero(4) == 1) no_es_respaldo(nombre + " no es una tabla");
      ++del_programa;
      continue;
    }
    if (ajeno ||
        es_del_motor(tipo, nombre, minusculas_ascii(std::string(st.vista(2))), st.entero(3) == 1))
      continue;
    ajeno = std::string("trae ") + nombre_de_tipo(tipo) + " «" + std::string(st.vista(1)) +
            "», que el programa no crea";
  }
  if (del_programa == 0) no_es_respaldo("no tiene ninguna de sus tablas");
  if (ajeno) no_es_respaldo(*ajeno);
}

// Qué es ese nombre en la subida ("table", "view", "virtual", …), o nada si no está.
std::optional<std::string> clase_de_tabla(conexion& cx, std::string_view nombre) {
  auto st = cx.preparar(
      "SELECT type FROM pragma_table_list WHERE schema = ? AND name = ? COLLATE NOCASE");
  st.ligar(1, std::string_view(SUBIDA)).ligar(2, nombre);
  if (!st.paso()) return std::nullopt;
  return st.texto(0).value_or("");
}

// Lo que se copia de una tabla del programa que la subida trae: lo que se elige de ella, en el
// orden de sus columnas, y las columnas que trae (las que faltan y pueden faltar se copian como 0).
struct tabla_traida {
  const tabla* t;
  std::string elegidas;
  std::vector<columna> presentes;
};

// Comprueba que la tabla de la subida sea una tabla común con cada columna que el programa lee,
// ninguna calculada; nada si la subida no la trae (queda vacía).
std::optional<tabla_traida> ver_tabla(conexion& cx, const tabla& t) {
  auto tipo = clase_de_tabla(cx, t.nombre);
  if (!tipo) return std::nullopt;
  if (*tipo != "table") no_es_respaldo(std::string(t.nombre) + " no es una tabla");
  std::map<std::string, std::int64_t> ocultas;  // nombre en minúsculas -> columna "hidden"
  auto st = cx.preparar("SELECT lower(name), hidden FROM pragma_table_xinfo(?, ?)");
  st.ligar(1, std::string_view(t.nombre)).ligar(2, std::string_view(SUBIDA));
  while (st.paso()) ocultas.emplace(st.vista(0), st.entero(1));
  tabla_traida traida{&t, "", {}};
  for (const auto& c : t.columnas) {
    if (!traida.elegidas.empty()) traida.elegidas += ", ";
    auto hallada = ocultas.find(c.nombre);
    if (hallada == ocultas.end() && c.puede_faltar) {
      traida.elegidas += "0";
      continue;
    }
    if (hallada == ocultas.end()) no_es_respaldo(std::string("falta la columna ") + c.nombre);
    if (hallada->second != 0)
      no_es_respaldo(std::string("la columna ") + c.nombre + " es calculada");
    traida.elegidas += entre_comillas(c.nombre);
    traida.presentes.push_back(c);
  }
  return traida;
}

// --- Lo que se mira de las filas ---

void comprobar_integridad(conexion& cx) {
  auto st = cx.preparar(std::string("PRAGMA ") + SUBIDA + ".integrity_check");
  if (!st.paso() || st.vista(0) != "ok")
    throw std::runtime_error("El archivo de respaldo está dañado: no se cambió nada.");
}

// La regla de las clases, en un solo lugar: la condición SQL que es verdadera si el valor de la
// columna no es de la clase que el programa lee (falsa o NULL si lo es). Sin typeof (cuesta una
// llamada por fila y columna) donde alcanza con el orden de las clases del motor: todo número va
// antes que todo texto ('' es el menor), y todo texto antes que todo blob (x'' es el menor). Ni la
// afinidad de la columna ni su orden de textos cambian eso: a '' y x'' ninguna los vuelve números.
std::string fuera_de_clase(const columna& c) {
  const std::string x = entre_comillas(c.nombre);
  switch (c.tipo) {
    case clase::texto:
      return x + " < '' OR " + x + " >= x''";
    case clase::numero:
      return x + " >= ''";
    case clase::entero:
      return "typeof(" + x + ") NOT IN ('integer', 'null')";
    case clase::id:
      return "typeof(" + x + ") <> 'integer'";
  }
  return "1";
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
void comprobar_clases(conexion& cx, const std::string& esquema, const char* tabla,
                      const std::vector<columna>& columnas) {
  if (columnas.empty()) return;
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columnas.size(); ++i)
    sql += std::string(i ? ", " : "") + "max(" + fuera_de_clase(columnas[i]) + ")";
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

// Los ids que da el programa: desde 1, y menores que 2^53 (un número de JavaScript los lleva sin
// redondeo, y el contador de AUTOINCREMENT queda lejos de agotarse).
constexpr std::int64_t ID_MAYOR = (std::int64_t{1} << 53) - 1;

std::string fuera_de_rango(std::int64_t id, std::int64_t menor) {
  return std::to_string(id) + ", fuera de los que da el programa (de " + std::to_string(menor) +
         " a " + std::to_string(ID_MAYOR) + ")";
}

// Rechaza un id de la tabla (ya visto entero y nunca NULL) fuera de los que da el programa.
void comprobar_rango_ids(conexion& cx, const tabla& t, const columna& c) {
  const std::string col = entre_comillas(c.nombre);
  auto st = cx.preparar("SELECT min(" + col + "), max(" + col + ") FROM " + de_la_subida(t.nombre));
  if (!st.paso() || st.es_nulo(0)) return;
  for (std::int64_t id : {st.entero(0), st.entero(1)})
    if (id < 1 || id > ID_MAYOR)
      no_es_respaldo(std::string("la tabla ") + t.nombre + " tiene el " + c.nombre + " " +
                     fuera_de_rango(id, 1));
}

// Un valor de la subida que el camino rápido no acepta tal como está: lo que no es de la clase que
// el programa lee antes de cualquier conversión, o un id fuera de los que da el programa.
std::string valor_dudoso(const columna& c) {
  if (c.tipo != clase::id) return fuera_de_clase(c);
  const std::string x = entre_comillas(c.nombre);
  return fuera_de_clase(c) + " OR " + x + " < 1 OR " + x + " > " + std::to_string(ID_MAYOR);
}

// true si alguna fila de la tabla de la subida tiene un valor dudoso, en una sola pasada.
bool tiene_valores_dudosos(conexion& cx, const tabla_traida& traida) {
  if (traida.presentes.empty()) return false;
  std::string donde;
  for (const auto& c : traida.presentes)
    donde += (donde.empty() ? "(" : " OR (") + valor_dudoso(c) + ")";
  auto st = cx.preparar("SELECT EXISTS (SELECT 1 FROM " + de_la_subida(traida.t->nombre) +
                        " WHERE " + donde + ")");
  return !st.paso() || st.entero(0) != 0;
}

// --- La copia ---

std::string columnas_destino(const tabla& t) {
  std::string destino;
  for (const auto& c : t.columnas)
    destino += (destino.empty() ? "" : ", ") + entre_comillas(c.nombre);
  return destino;
}

// Copia las filas de la tabla de la subida a la misma tabla del archivo nuevo (que init_db creó):
// solo las columnas que el programa lee, con las conversiones de su declaración.
void copiar_filas(conexion& cx, const tabla_traida& traida) {
  cx.ejecutar("INSERT INTO main." + entre_comillas(traida.t->nombre) + " (" +
              columnas_destino(*traida.t) + ") SELECT " + traida.elegidas + " FROM " +
              de_la_subida(traida.t->nombre));
}

// El camino de siempre para una tabla: cada comprobación por vez, con su mensaje; las clases de
// los ids en la subida (la copia numeraría un NULL), las demás ya convertidas por la copia.
void traer_tabla(conexion& cx, const tabla& t) {
  const auto traida = ver_tabla(cx, t);
  if (!traida) return;  // la tabla queda vacía
  comprobar_clases(cx, SUBIDA, t.nombre, de_clase(traida->presentes, true));
  for (const auto& c : de_clase(traida->presentes, true)) comprobar_rango_ids(cx, t, c);
  copiar_filas(cx, *traida);
  comprobar_clases(cx, "main", t.nombre, de_clase(traida->presentes, false));
}

// El contador de id del historial que trae la subida, si lo trae. Rechaza uno que no sea un
// entero entre 0 y el id mayor que da el programa: la auditoría siguiente seguiría desde allí.
std::optional<std::int64_t> contador_subido(conexion& cx) {
  if (clase_de_tabla(cx, "sqlite_sequence") != "table") return std::nullopt;
  auto st = cx.preparar(std::string("SELECT seq, typeof(seq) = 'integer' FROM ") + SUBIDA +
                        ".sqlite_sequence WHERE name = 'comprobantes_historicos' COLLATE NOCASE");
  std::optional<std::int64_t> mayor;
  while (st.paso()) {
    if (st.es_nulo(0)) continue;
    if (st.entero(1) != 1) no_es_respaldo("el contador de id del historial no es un número entero");
    const std::int64_t seq = st.entero(0);
    if (seq < 0 || seq > ID_MAYOR)
      no_es_respaldo("el contador de id del historial es " + fuera_de_rango(seq, 0));
    mayor = std::max(mayor.value_or(seq), seq);
  }
  return mayor;
}

// La copia de las filas ya llevó el contador hasta el id mayor; si el respaldo había dado números
// más altos (filas luego borradas), el contador sigue desde allí y esos números no se repiten.
void conservar_contador(conexion& cx) {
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

// --- Los nombres de cliente ---

// Cada nombre de cliente distinto que `normalizar` cambia, con el nombre nuevo (NULL incluido).
using cambios_de_nombre = std::vector<std::pair<std::optional<std::string>, std::string>>;

cambios_de_nombre nombres_a_cambiar(conexion& cx, const std::string& tabla,
                                    const normalizador& normalizar) {
  cambios_de_nombre cambios;
  auto st = cx.preparar("SELECT DISTINCT cliente FROM " + tabla);
  while (st.paso()) {
    auto nombre = st.texto(0);
    std::string normal = normalizar(nombre.value_or(""));
    if (!nombre || normal != *nombre) cambios.emplace_back(std::move(nombre), std::move(normal));
  }
  return cambios;
}

// Comprobantes que comparten cliente, emisor y fecha con otro ya contado.
std::int64_t comprobantes_repetidos(conexion& cx) {
  auto st = cx.preparar(
      "SELECT coalesce(sum(n - 1), 0) FROM (SELECT count(*) AS n FROM "
      "main.comprobantes_historicos GROUP BY cliente, cuit_emisor, fecha_factura)");
  return st.paso() ? st.entero(0) : 0;
}

// Guarda cada nombre de cliente ya traído como lo guarda una auditoría al escribirlo: así cada
// fila es de un cliente que se puede auditar, revisar y eliminar. Dos nombres que quedan iguales
// juntan sus filas; las que entonces repiten la clave de la auditoría (cliente, emisor y fecha) se
// conservan todas y se cuentan.
nombres_normalizados normalizar_clientes(conexion& cx, const cambios_de_nombre& cambios) {
  nombres_normalizados r;
  if (cambios.empty()) return r;
  const std::int64_t repetidos_antes = comprobantes_repetidos(cx);
  // Una sola pasada por el historial: cada fila busca su nombre nuevo en una tabla temporal con
  // clave. Un UPDATE por nombre recorrería la tabla entera una vez por cliente.
  cx.ejecutar("CREATE TEMP TABLE normales (viejo TEXT PRIMARY KEY, nuevo TEXT NOT NULL)");
  std::optional<std::string> para_nulo;
  {
    auto agregar = cx.preparar("INSERT INTO temp.normales (viejo, nuevo) VALUES (?, ?)");
    for (const auto& [viejo, normal] : cambios) {
      if (!viejo) {
        para_nulo = normal;
        continue;
      }
      agregar.ligar(1, *viejo).ligar(2, normal);
      agregar.paso();
      agregar.reiniciar();
    }
  }
  cx.ejecutar(
      "UPDATE main.comprobantes_historicos SET cliente = (SELECT nuevo FROM temp.normales WHERE "
      "viejo = cliente) WHERE cliente IN (SELECT viejo FROM temp.normales)");
  r.comprobantes += cx.cambios();
  if (para_nulo) {
    auto poner =
        cx.preparar("UPDATE main.comprobantes_historicos SET cliente = ? WHERE cliente IS NULL");
    poner.ligar(1, *para_nulo);
    poner.paso();
    r.comprobantes += cx.cambios();
  }
  cx.ejecutar("DROP TABLE temp.normales");
  r.nombres = static_cast<std::int64_t>(cambios.size());
  r.repetidos = comprobantes_repetidos(cx) - repetidos_antes;
  return r;
}

// Una carga anotada después de la hora de la restauración no ocurrió: la fecha se descarta y
// queda desconocida (el tablero no la muestra ni calla su aviso).
void descartar_frescura_futura(conexion& cx) {
  auto st = cx.preparar("DELETE FROM main.configuracion WHERE clave = ? AND valor > ?");
  st.ligar(1, std::string_view(CLAVE_ULTIMA_CARGA))
      .ligar(2, plataforma::sello_hora_local("%Y-%m-%d %H:%M"));
  st.paso();
}

// --- Los hilos del camino rápido ---

// Corre `trabajo` en otro hilo sobre una conexión propia que solo lee la subida. Su base principal
// es un archivo vacío junto a la nueva, que nadie escribe y que se borra al terminar (el arranque
// borra el de un corte, como la base nueva). Nada si algo falló: el camino de siempre dirá qué.
template <typename T, typename F>
std::future<std::optional<T>> en_otro_hilo(const fs::path& vacia, const fs::path& subida,
                                           std::chrono::steady_clock::time_point limite,
                                           F trabajo) {
  return std::async(std::launch::async, [=]() -> std::optional<T> {
    std::optional<T> hecho;
    try {
      auto cx = conexion::sin_guarda(vacia);
      adjuntar_subida(cx, subida, limite);
      hecho = trabajo(cx);
    } catch (const std::exception&) {
    }
    std::error_code ec;
    fs::remove(vacia, ec);
    return hecho;
  });
}

fs::path junto_a(const fs::path& ruta, std::string_view sufijo) {
  fs::path otra = ruta;
  otra += std::string(sufijo);
  return otra;
}

void borrar_con_diario(const fs::path& ruta) {
  std::error_code ec;
  fs::remove(ruta, ec);
  fs::remove(junto_a(ruta, "-journal"), ec);
}

}  // namespace

respaldo_adjunto::respaldo_adjunto(const fs::path& subida, const fs::path& nueva,
                                   std::chrono::steady_clock::time_point limite)
    : subida_(subida), nueva_(nueva), limite_(limite) {
  adjuntar();
}

respaldo_adjunto::~respaldo_adjunto() = default;

void respaldo_adjunto::adjuntar() {
  cx_.reset();
  cx_.reset(new conexion(conexion::sin_guarda(nueva_)));
  adjuntar_subida(*cx_, subida_, limite_);
}

void respaldo_adjunto::verificar_esquema() { comprobar_esquema(*cx_); }

nombres_normalizados respaldo_adjunto::verificar_y_copiar(
    const normalizador& normalizar, const std::function<void()>& al_verificar) {
  try {
    std::vector<tabla_traida> traidas;
    for (const auto& t : tablas_programa())
      if (auto traida = ver_tabla(*cx_, t)) traidas.push_back(std::move(*traida));
    const bool con_historial = std::any_of(traidas.begin(), traidas.end(), [](const auto& t) {
      return std::string_view(t.t->nombre) == "comprobantes_historicos";
    });
    // Dos hilos de lectura junto a la copia: la integridad y después los nombres de cliente (las
    // dos juntas tardan menos que la copia), y la pasada de valores dudosos. Con un hilo más, en
    // una máquina de tres núcleos los cuatro se turnarían y la copia, que es la que decide cuánto
    // se tarda, terminaría más tarde.
    auto integra_y_nombres = en_otro_hilo<cambios_de_nombre>(
        junto_a(nueva_, "-lectura-1"), subida_, limite_,
        [al_verificar, con_historial, normalizar](conexion& cx) {
          comprobar_integridad(cx);
          al_verificar();
          return con_historial
                     ? nombres_a_cambiar(cx, de_la_subida("comprobantes_historicos"), normalizar)
                     : cambios_de_nombre{};
        });
    auto sin_dudas = en_otro_hilo<bool>(junto_a(nueva_, "-lectura-2"), subida_, limite_,
                                        [traidas](conexion& cx) {
                                          for (const auto& traida : traidas)
                                            if (tiene_valores_dudosos(cx, traida)) return false;
                                          return true;
                                        });
    // Sin diario ni espera al disco: si algo falla, la base nueva se descarta entera.
    cx_->ajustar("PRAGMA journal_mode = OFF");
    cx_->ajustar("PRAGMA synchronous = OFF");
    // La fila de términos viene del respaldo; si no la trae, init_db la repone con "0".
    cx_->ejecutar("DELETE FROM main.configuracion");
    // Se copian valores, columna por columna, nunca las filas tal como están escritas ("INSERT …
    // SELECT *" entre tablas de igual declaración las pasa enteras): una fila armada a mano puede
    // traer campos de más escondidos detrás de la declaración, que no se ven al leer pero que
    // aparecerían como el valor de una columna que el programa agregue más adelante.
    for (const auto& traida : traidas) copiar_filas(*cx_, traida);
    conservar_contador(*cx_);
    const auto a_cambiar = integra_y_nombres.get();
    const bool sin_dudas_ok = sin_dudas.get().value_or(false);
    if (a_cambiar && sin_dudas_ok) {
      const nombres_normalizados r = normalizar_clientes(*cx_, *a_cambiar);
      descartar_frescura_futura(*cx_);
      cx_->confirmar();
      return r;
    }
  } catch (const std::exception&) {
    // El camino de siempre dirá qué falló.
  }
  // El camino de siempre, sobre una base nueva recién armada: lo que el rápido escribió sin diario
  // no se puede deshacer.
  cx_.reset();
  borrar_con_diario(nueva_);
  init_db(nueva_);
  adjuntar();
  comprobar_esquema(*cx_);
  comprobar_integridad(*cx_);
  al_verificar();
  cx_->ejecutar("DELETE FROM main.configuracion");
  for (const auto& t : tablas_programa()) traer_tabla(*cx_, t);
  conservar_contador(*cx_);
  const nombres_normalizados r = normalizar_clientes(
      *cx_, nombres_a_cambiar(*cx_, "main.comprobantes_historicos", normalizar));
  descartar_frescura_futura(*cx_);
  cx_->confirmar();
  return r;
}

}  // namespace brenvia::almacen
