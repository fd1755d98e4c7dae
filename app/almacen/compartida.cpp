#include "almacen/compartida.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "almacen/esquema.h"
#include "almacen/motor_pg.h"

namespace brenvia::almacen::compartida {

namespace {

// El historial y el padrón pueden tener millones de filas: se leen por un cursor, de a tandas,
// para no traer la tabla entera a memoria de una vez.
constexpr int FILAS_POR_LECTURA = 20000;

// El contador de cambios: una secuencia, que no toma bloqueos ni espera a nadie (una fila contador
// haría esperarse a todos los puestos que escriben, aun de clientes distintos).
constexpr const char* SECUENCIA_CAMBIOS = "brenvia_cambios";
// El espacio del bloqueo de aviso con que se crea el contador (motor_pg usa del 1 al 3).
constexpr int ESPACIO_CONTADOR = 4;
// La variable de la transacción en que el disparador cuenta cuántas veces subió el contador.
constexpr const char* SUBIDAS_PROPIAS = "brenvia.subidas_propias";
// La versión del padrón (ver version_padron): una tabla de una fila que un disparador por sentencia
// pone en un valor nuevo de su secuencia en cada cambio de base_apoc, escriba quien escriba. Es una
// fila y no una secuencia porque cambia con la transacción: quien la lee ve la versión del padrón
// confirmado, nunca la de una carga que todavía no confirmó (con una secuencia, un padrón leído
// antes de esa confirmación quedaría guardado con la versión nueva y no se volvería a contar). Las
// cargas del padrón ya van de a una (bloqueo del padrón), así que la fila no hace esperar a nadie
// más. No es una tabla del programa: no va al respaldo ni la mira la restauración.
constexpr const char* TABLA_VERSION_PADRON = "brenvia_version_padron";
constexpr const char* SECUENCIA_PADRON = "brenvia_cambios_padron";
// Los clientes del historial, para la lista del tablero: cuántas filas tiene cada valor de cliente
// (el nulo no se cuenta), llevada por disparadores por sentencia en cada cambio del historial,
// escriba quien escriba, dentro de la misma transacción. Leerla cuesta lo que los clientes y no lo
// que el historial: un cambio de otro puesto se ve en la visita siguiente sin agrupar millones de
// filas. La clave es el SHA-256 del cliente: un nombre largo no cabe en un índice. Como la versión
// del padrón, no es una tabla del programa.
constexpr const char* TABLA_CLIENTES = "brenvia_clientes";
// El canal de los avisos de cambio entre puestos.
constexpr const char* CANAL_CAMBIOS = "brenvia_cambios";

// El cliente en mayúsculas ASCII, como UPPER del archivo local (upper de PostgreSQL cambiaría
// también las letras acentuadas según el idioma de la base).
constexpr const char* CLIENTE_EN_MAYUSCULAS =
    "translate(cliente, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')";

struct estado {
  std::mutex bloqueo;
  bool decidida = false;
  std::optional<std::string> cadena;
  std::vector<std::unique_ptr<pg::conexion>> libres;
};

estado& comun() {
  static auto* e = new estado;
  return *e;
}

// Lo que estaba en BRENVIA_BASE al primer uso, si nadie fijó otra cosa antes.
void decidir(estado& e) {
  if (e.decidida) return;
  e.decidida = true;
  e.cadena = pg::cadena_del_entorno();
}

// Una falla de la base compartida como falla del almacén: el código del archivo local que más se
// le parece (el de bloqueo para la espera vencida, así quien reintenta ante un bloqueo lo hace
// igual) y la frase propia.
[[noreturn]] void traducir(const pg::error_pg& e) {
  int codigo = SQLITE_ERROR;
  std::string frase = e.what();
  switch (e.clase()) {
    case pg::clase_falla::ocupada:
      codigo = SQLITE_BUSY;
      if (!e.motivo().empty()) frase += " (" + e.motivo() + ")";
      break;
    case pg::clase_falla::conexion:
      codigo = SQLITE_IOERR;
      break;
    case pg::clase_falla::clave_repetida:
      codigo = SQLITE_CONSTRAINT;
      break;
    default:
      break;
  }
  throw error_base_datos::con_frase(codigo, e.motivo().empty() ? e.what() : e.motivo(),
                                    std::move(frase));
}

template <class F>
auto traduciendo(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const pg::error_pg& e) {
    traducir(e);
  }
}

// Un arreglo de texto de PostgreSQL ('{"a","b",NULL}') con los valores dados.
template <class T, class texto_de>
std::string arreglo(std::span<const T> valores, texto_de&& texto) {
  std::string r = "{";
  for (std::size_t i = 0; i < valores.size(); ++i) {
    if (i) r += ',';
    std::optional<std::string_view> v = texto(valores[i]);
    if (!v) {
      r += "NULL";
      continue;
    }
    r += '"';
    for (char c : *v) {
      if (c == '"' || c == '\\') r += '\\';
      r += c;
    }
    r += '"';
  }
  return r + "}";
}

// true si el texto puede estar en una columna de texto de la base compartida: UTF-8 válido y sin
// nulos (el servidor rechaza lo demás con un error). Un valor buscado que no lo es no puede
// coincidir con ninguna fila: la búsqueda no encuentra nada, como en el archivo local.
bool guardable(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    std::size_t largo = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
    if (c == 0 || largo == 0 || i + largo > t.size()) return false;
    for (std::size_t k = 1; k < largo; ++k)
      if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
    const auto d = static_cast<unsigned char>(largo > 1 ? t[i + 1] : 0);
    // Sin formas largas, sin sustitutos y hasta U+10FFFF.
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F))
      return false;
    i += largo;
  }
  return true;
}

// Un texto en el formato de texto de COPY: la barra, el tabulador y los cortes de línea escapados.
void agregar_para_copiar(std::string& d, std::string_view t) {
  for (char c : t) {
    switch (c) {
      case '\\':
        d += "\\\\";
        break;
      case '\t':
        d += "\\t";
        break;
      case '\n':
        d += "\\n";
        break;
      case '\r':
        d += "\\r";
        break;
      default:
        d += c;
    }
  }
}

std::string arreglo_ids(std::span<const std::int64_t> ids) {
  std::string r = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) r += (i ? "," : "") + std::to_string(ids[i]);
  return r + "}";
}

}  // namespace

class sesion {
 public:
  std::unique_ptr<pg::conexion> cx;
  std::optional<pg::transaccion> tx;
  bool escribio = false;
  int cursores = 0;
  // Si esta sesión tiene el historial tomado para una auditoría (pg::conexion::tomar_historial).
  bool historial_tomado = false;
  // Lo insertado va por una copia (COPY) abierta: los comprobantes con sus id ya tomados de la
  // identidad, o el padrón. Se manda de a tramos mientras se preparan los siguientes (el servidor
  // guarda uno mientras quien inserta arma el otro), y la copia se cierra antes de la próxima
  // sentencia de la sesión (ver con). Insertar de a una tanda por viaje, esperando los id de cada
  // una, hacía que una auditoría grande pasara casi todo su tiempo yendo y viniendo del servidor.
  std::string por_mandar;               // lo de la copia abierta que todavía no se mandó
  const char* copia_abierta = nullptr;  // su sentencia COPY
  // Los id tomados de la identidad y todavía sin usar, en orden, y el tamaño del último pedido.
  std::vector<std::int64_t> ids_libres;
  std::size_t proximo_libre = 0, ultimo_pedido = 0;
  // El contador de cambios antes de la primera escritura de la transacción (ver para_escribir).
  std::optional<std::uint32_t> contador_antes;
  // El reemplazo del padrón: mientras los CUIT llegan en orden creciente (así los manda quien
  // carga) van por la copia abierta; el primero fuera de orden, y todos desde él, van por la
  // inserción que reemplaza el repetido (ver escribir_padron). El último CUIT copiado.
  std::string ultimo_cuit_copiado;
  bool padron_en_orden = true, hay_cuit_copiado = false;

  void olvidar_lo_pendiente() {
    por_mandar.clear();
    copia_abierta = nullptr;
    ids_libres.clear();
    proximo_libre = ultimo_pedido = 0;
    olvidar_padron();
  }
  void olvidar_padron() {
    ultimo_cuit_copiado.clear();
    padron_en_orden = true;
    hay_cuit_copiado = false;
  }
};

namespace {

// Lo que se junta de la copia abierta antes de mandarlo.
constexpr std::size_t BYTES_POR_ENVIO = 1 << 20;

constexpr const char* COPIA_COMPROBANTES =
    "COPY comprobantes_historicos (id, cliente, fecha_factura, cuit_emisor, razon_social_emisor, "
    "imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) FROM STDIN";
constexpr const char* COPIA_PADRON = "COPY base_apoc (cuit, fecha_inclusion) FROM STDIN";

// Cierra la copia abierta, si la hay, con lo que quedaba por mandar, y espera que el servidor la
// acepte.
void mandar_copia(sesion& s) {
  s.copia_abierta = nullptr;
  if (!s.cx->copiando()) {
    s.por_mandar.clear();
    return;
  }
  const std::string datos = std::move(s.por_mandar);
  s.por_mandar.clear();
  s.cx->enviar_copia(datos);
  s.cx->terminar_copia();
}

// Deja abierta la copia de esa sentencia (cerrando otra que lo esté).
void abrir_copia(sesion& s, const char* sql) {
  if (s.copia_abierta == sql && s.cx->copiando()) return;
  mandar_copia(s);
  s.cx->empezar_copia(sql);
  s.copia_abierta = sql;
}

// Manda lo juntado si ya es un tramo.
void enviar_si_alcanza(sesion& s) {
  if (s.por_mandar.size() < BYTES_POR_ENVIO) return;
  s.cx->enviar_copia(s.por_mandar);
  s.por_mandar.clear();
}

// La conexión de la sesión para una sentencia: antes, lo que espera ser copiado, así la sentencia
// ve los comprobantes ya insertados.
pg::conexion& con(sesion& s) {
  mandar_copia(s);
  return *s.cx;
}

}  // namespace

bool activa() {
  auto& e = comun();
  std::lock_guard l(e.bloqueo);
  decidir(e);
  return e.cadena.has_value();
}

void fijar_cadena(std::optional<std::string> cadena) {
  auto& e = comun();
  std::lock_guard l(e.bloqueo);
  e.decidida = true;
  e.cadena = std::move(cadena);
  e.libres.clear();
}

std::string describir() {
  auto& e = comun();
  std::lock_guard l(e.bloqueo);
  decidir(e);
  return e.cadena ? pg::describir(*e.cadena) : std::string();
}

sesion_abierta abrir() {
  sesion_abierta s(new sesion);
  std::string cadena;
  {
    auto& e = comun();
    std::lock_guard l(e.bloqueo);
    decidir(e);
    if (!e.libres.empty()) {
      s->cx = std::move(e.libres.back());
      e.libres.pop_back();
      return s;
    }
    cadena = e.cadena.value_or("");
  }
  traduciendo([&] { s->cx = std::make_unique<pg::conexion>(cadena); });
  return s;
}

}  // namespace brenvia::almacen::compartida

namespace brenvia::almacen {

void compartida::cierre_sesion::operator()(sesion* s) const {
  std::unique_ptr<sesion> propia(s);
  propia->tx.reset();  // descarta lo no confirmado
  if (propia->cx && propia->historial_tomado) {
    // Una conexión que no pudo soltarlo no vuelve a las libres: al cerrarse, el servidor lo suelta.
    try {
      propia->cx->soltar_historial();
    } catch (const std::exception&) {
      propia->cx.reset();
    }
  }
  auto& e = comun();
  std::lock_guard l(e.bloqueo);
  // Se guardan unas pocas para la próxima operación; las demás se cierran.
  if (propia->cx && e.libres.size() < 16) e.libres.push_back(std::move(propia->cx));
}

}  // namespace brenvia::almacen

namespace brenvia::almacen::compartida {

namespace {

// La tabla de los clientes y sus disparadores, dentro de la transacción de preparar. Una base que
// no la tenía (de una versión anterior) la llena una vez del historial: después de crear los
// disparadores, que esperan a quien esté escribiendo en el historial y hacen esperar a los que
// vienen, así el llenado no pierde ni cuenta dos veces ningún cambio.
void preparar_clientes(pg::conexion& cx) {
  const bool nueva =
      cx.ejecutar("SELECT to_regclass($1) IS NULL", {TABLA_CLIENTES}).vista(0, 0) == "t";
  const std::string tabla = TABLA_CLIENTES;
  cx.ejecutar("CREATE TABLE IF NOT EXISTS " + tabla +
              " (clave bytea PRIMARY KEY, cliente text NOT NULL, filas bigint NOT NULL)");
  // Lo que cambia cada sentencia, por valor de cliente: las filas nuevas suman y las viejas
  // restan (un UPDATE que no toca el cliente, como marcar notificados, no cambia nada). Un valor
  // que queda sin filas sale de la tabla. La resta no pone condiciones sobre la cuenta que ve la
  // sentencia: si otro escritor tiene tomada esa fila (una auditoría del mismo cliente que todavía
  // no confirmó), la resta espera y se aplica sobre la cuenta que él deje; y lo que queda sin filas
  // se borra después, en otra sentencia que ya ve esa cuenta.
  const std::string clave = "sha256(convert_to(cliente, 'UTF8'))";
  const auto aplicar = [&](const std::string& filas) {
    return "WITH d AS (SELECT " + clave + " AS clave, cliente, sum(n) AS n FROM (" + filas +
           ") f WHERE cliente IS NOT NULL GROUP BY cliente HAVING sum(n) <> 0), "
           "sumadas AS (INSERT INTO " +
           tabla + " AS r (clave, cliente, filas) SELECT clave, cliente, n FROM d WHERE n > 0 " +
           "ON CONFLICT (clave) DO UPDATE SET filas = r.filas + excluded.filas), "
           "restadas AS (UPDATE " +
           tabla + " r SET filas = r.filas + d.n FROM d WHERE d.n < 0 AND r.clave = d.clave " +
           "RETURNING r.clave, r.filas) SELECT array_agg(clave) INTO vacias FROM restadas WHERE "
           "filas <= 0; DELETE FROM " +
           tabla + " WHERE clave = ANY(vacias) AND filas <= 0;";
  };
  cx.ejecutar(
      "CREATE OR REPLACE FUNCTION brenvia_cambio_clientes() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ DECLARE vacias bytea[]; BEGIN IF TG_OP = 'INSERT' THEN " +
      aplicar("SELECT cliente, 1 AS n FROM nuevas") + " ELSIF TG_OP = 'DELETE' THEN " +
      aplicar("SELECT cliente, -1 AS n FROM viejas") + " ELSIF TG_OP = 'UPDATE' THEN " +
      aplicar("SELECT cliente, 1 AS n FROM nuevas UNION ALL SELECT cliente, -1 FROM viejas") +
      " ELSE DELETE FROM " + tabla + "; END IF; RETURN NULL; END $$");
  const std::string historial = " ON comprobantes_historicos ";
  const std::string funcion = " FOR EACH STATEMENT EXECUTE FUNCTION brenvia_cambio_clientes()";
  cx.ejecutar("CREATE OR REPLACE TRIGGER brenvia_clientes_nuevas AFTER INSERT" + historial +
              "REFERENCING NEW TABLE AS nuevas" + funcion);
  cx.ejecutar("CREATE OR REPLACE TRIGGER brenvia_clientes_viejas AFTER DELETE" + historial +
              "REFERENCING OLD TABLE AS viejas" + funcion);
  cx.ejecutar("CREATE OR REPLACE TRIGGER brenvia_clientes_cambiadas AFTER UPDATE" + historial +
              "REFERENCING OLD TABLE AS viejas NEW TABLE AS nuevas" + funcion);
  cx.ejecutar("CREATE OR REPLACE TRIGGER brenvia_clientes_vaciadas AFTER TRUNCATE" + historial +
              "FOR EACH STATEMENT EXECUTE FUNCTION brenvia_cambio_clientes()");
  if (nueva)
    cx.ejecutar("INSERT INTO " + tabla + " SELECT " + clave +
                ", cliente, count(*) FROM comprobantes_historicos WHERE cliente IS NOT NULL "
                "GROUP BY cliente");
}

}  // namespace

void preparar() {
  auto s = abrir();
  traduciendo([&] {
    s->cx->preparar_esquema();
    // El contador de cambios y el disparador que lo sube en cada sentencia que cambia una tabla del
    // programa, la de cualquier otro programa incluida (como el contador de la cabecera del
    // archivo). En una transacción, con un bloqueo propio: dos puestos que arrancan a la vez no
    // chocan al crearlos.
    pg::transaccion t(*s->cx);
    s->cx->ejecutar("SELECT pg_advisory_xact_lock($1::integer, 0)", {ESPACIO_CONTADOR});
    s->cx->ejecutar(std::string("CREATE SEQUENCE IF NOT EXISTS ") + SECUENCIA_CAMBIOS);
    // Cada subida se cuenta también en una variable de la transacción: quien confirma sabe así si
    // el contador lo subió solo él.
    s->cx->ejecutar(std::string("CREATE OR REPLACE FUNCTION brenvia_cambio() RETURNS trigger "
                                "LANGUAGE plpgsql AS $$ BEGIN PERFORM nextval('") +
                    SECUENCIA_CAMBIOS + "'); PERFORM set_config('" + SUBIDAS_PROPIAS +
                    "', (coalesce(nullif(current_setting('" + SUBIDAS_PROPIAS +
                    "', true), ''), '0')::bigint + 1)::text, true); RETURN NULL; END $$");
    for (const auto& tabla : tablas_programa())
      s->cx->ejecutar(std::string("CREATE OR REPLACE TRIGGER brenvia_cambio AFTER INSERT OR "
                                  "UPDATE OR DELETE OR TRUNCATE ON ") +
                      tabla.nombre + " FOR EACH STATEMENT EXECUTE FUNCTION brenvia_cambio()");
    s->cx->ejecutar(std::string("CREATE SEQUENCE IF NOT EXISTS ") + SECUENCIA_PADRON);
    s->cx->ejecutar(std::string("CREATE TABLE IF NOT EXISTS ") + TABLA_VERSION_PADRON +
                    " (version bigint NOT NULL)");
    s->cx->ejecutar(std::string("INSERT INTO ") + TABLA_VERSION_PADRON + " SELECT nextval('" +
                    SECUENCIA_PADRON + "') WHERE NOT EXISTS (SELECT 1 FROM " +
                    TABLA_VERSION_PADRON + ")");
    s->cx->ejecutar(std::string("CREATE OR REPLACE FUNCTION brenvia_cambio_padron() RETURNS "
                                "trigger LANGUAGE plpgsql AS $$ BEGIN UPDATE ") +
                    TABLA_VERSION_PADRON + " SET version = nextval('" + SECUENCIA_PADRON +
                    "'); RETURN NULL; END $$");
    s->cx->ejecutar(
        "CREATE OR REPLACE TRIGGER brenvia_cambio_padron AFTER INSERT OR UPDATE OR DELETE OR "
        "TRUNCATE ON base_apoc FOR EACH STATEMENT EXECUTE FUNCTION brenvia_cambio_padron()");
    preparar_clientes(*s->cx);
    t.confirmar();
  });
}

void comenzar(sesion& s) {
  if (!s.tx) traduciendo([&] { s.tx.emplace(*s.cx); });
}

namespace {

std::uint32_t leer_contador(sesion& s) {
  auto r = con(s).ejecutar(std::string("SELECT last_value FROM ") + SECUENCIA_CAMBIOS);
  return static_cast<std::uint32_t>(r.entero(0, 0));
}

void para_escribir(sesion& s) {
  comenzar(s);
  // El contador antes de la primera sentencia que escribe: al confirmar, si desde entonces solo lo
  // subieron las sentencias propias, el aviso dice que se pasó de ese estado al nuevo con solo el
  // cambio propio (y quien lleva la lista de clientes la corrige sin releer el historial).
  if (!s.escribio) s.contador_antes = traduciendo([&] { return leer_contador(s); });
  s.escribio = true;
}

std::uint32_t subir_contador(sesion& s) {
  auto r = con(s).ejecutar("SELECT nextval($1)", {SECUENCIA_CAMBIOS});
  return static_cast<std::uint32_t>(r.entero(0, 0));
}

// Recorre las filas de una consulta por un cursor, dentro de la transacción (que se abre si falta).
void recorrer(sesion& s, const std::string& sql, std::initializer_list<pg::valor> parametros,
              const std::function<void(const pg::resultado&, int fila)>& por_fila) {
  comenzar(s);
  const std::string nombre = "brenvia_cursor_" + std::to_string(++s.cursores);
  con(s).ejecutar("DECLARE " + nombre + " NO SCROLL CURSOR FOR " + sql, parametros);
  for (;;) {
    auto r = con(s).ejecutar("FETCH " + std::to_string(FILAS_POR_LECTURA) + " FROM " + nombre);
    for (int f = 0; f < r.filas(); ++f) por_fila(r, f);
    if (r.filas() < FILAS_POR_LECTURA) break;
  }
  con(s).ejecutar("CLOSE " + nombre);
}

}  // namespace

void confirmar(sesion& s, const avisos_confirmacion& avisar) {
  if (!s.tx) return;
  traduciendo([&] {
    if (!s.escribio) {
      s.tx->confirmar();
      s.tx.reset();
      return;
    }
    // El contador sube dentro de la transacción y otra vez después de confirmar: quien lee el
    // contador y después los datos nunca guarda datos viejos con un contador nuevo, y un puesto que
    // se corta entre la confirmación y la segunda subida ya subió la primera.
    // Con la primera subida, cuántas veces lo subieron las sentencias propias (el disparador las
    // cuenta en la transacción).
    auto r = con(s).ejecutar("SELECT nextval($1), current_setting($2, true)",
                             {SECUENCIA_CAMBIOS, SUBIDAS_PROPIAS});
    const auto primera = static_cast<std::uint32_t>(r.entero(0, 0));
    const auto propias = static_cast<std::uint32_t>(r.entero(0, 1));
    const std::optional<std::uint32_t> contador_antes = s.contador_antes;
    con(s).avisar(CANAL_CAMBIOS);
    s.tx->confirmar();
    s.tx.reset();
    s.escribio = false;
    s.contador_antes.reset();
    // Los id tomados y no usados quedan como un hueco: la transacción siguiente toma los suyos,
    // mayores que los de cualquier puesto que guardó en medio.
    s.olvidar_lo_pendiente();
    const std::uint32_t segunda = subir_contador(s);
    if (!avisar) return;
    huella_archivo antes, despues;
    despues.contador = segunda;
    // Si otro puesto subió el contador en medio, su cambio no está en el aviso: el de antes no
    // coincide con nada visto y quien lleva la cuenta vuelve a leer.
    const bool solo_propias = contador_antes && primera == *contador_antes + propias + 1;
    antes.contador = segunda == primera + 1 && solo_propias ? *contador_antes : segunda + 1;
    avisar(antes, despues);
  });
}

void descartar(sesion& s) {
  s.olvidar_lo_pendiente();
  s.contador_antes.reset();
  s.tx.reset();
  s.escribio = false;
}

huella_archivo huella(sesion& s) {
  return traduciendo([&] {
    huella_archivo h;
    h.contador = leer_contador(s);
    return h;
  });
}

void reservar_cliente(sesion& s, std::string_view cliente_normalizado) {
  comenzar(s);
  traduciendo([&] {
    auto& cx = con(s);
    if (!s.historial_tomado) {
      cx.tomar_historial();
      s.historial_tomado = true;
    }
    cx.bloquear_cliente(cliente_normalizado);
  });
}

// --- padron ---

void recorrer_padron(sesion& s, const fila_padron& por_fila) {
  traduciendo([&] {
    recorrer(s, "SELECT cuit, fecha_inclusion FROM base_apoc", {},
             [&](const pg::resultado& r, int f) {
               if (!r.es_nulo(f, 0)) por_fila(r.vista(f, 0), r.vista(f, 1));
             });
  });
}

std::int64_t filas_padron(sesion& s) {
  return traduciendo(
      [&] { return con(s).ejecutar("SELECT count(*) FROM base_apoc").entero(0, 0); });
}

std::int64_t version_padron(sesion& s) {
  return traduciendo([&] {
    return con(s).ejecutar(std::string("SELECT version FROM ") + TABLA_VERSION_PADRON).entero(0, 0);
  });
}

bool hay_padron(sesion& s) {
  return traduciendo(
      [&] { return con(s).ejecutar("SELECT 1 FROM base_apoc LIMIT 1").filas() > 0; });
}

std::optional<cuit_en_padron> buscar_cuit(sesion& s, std::string_view cuit) {
  return traduciendo([&]() -> std::optional<cuit_en_padron> {
    auto r = con(s).ejecutar("SELECT fecha_inclusion FROM base_apoc WHERE cuit = $1", {cuit});
    if (r.filas() == 0) return std::nullopt;
    return cuit_en_padron{r.texto(0, 0)};
  });
}

void empezar_reemplazo(sesion& s) {
  para_escribir(s);
  s.olvidar_padron();
  traduciendo([&] {
    // Dos cargas a la vez van una después de la otra: la segunda borra lo que dejó la primera.
    con(s).bloquear_padron();
    con(s).ejecutar("DELETE FROM base_apoc");
  });
}

void escribir_padron(sesion& s, std::span<const std::string> cuits,
                     std::span<const std::string_view> fechas) {
  if (cuits.empty()) return;
  para_escribir(s);
  traduciendo([&] {
    // Una sucesión de CUIT estrictamente creciente no repite ninguno: va entera por COPY, lo más
    // rápido que tiene el servidor, sin mirar repetidos.
    std::size_t i = 0;
    for (; s.padron_en_orden && i < cuits.size(); ++i) {
      if (s.hay_cuit_copiado && cuits[i] <= s.ultimo_cuit_copiado) {
        s.padron_en_orden = false;
        break;
      }
      abrir_copia(s, COPIA_PADRON);
      agregar_para_copiar(s.por_mandar, cuits[i]);
      s.por_mandar += '\t';
      agregar_para_copiar(s.por_mandar, fechas[i]);
      s.por_mandar += '\n';
      s.ultimo_cuit_copiado = cuits[i];
      s.hay_cuit_copiado = true;
      enviar_si_alcanza(s);
    }
    if (i == cuits.size()) return;
    // De un CUIT repetido queda el último: dentro de la tanda lo elige DISTINCT ON por la posición,
    // y entre tandas (y frente a lo ya copiado, que con(s) termina de mandar antes) lo reemplaza
    // ON CONFLICT.
    const auto resto_cuits = cuits.subspan(i);
    const auto resto_fechas = fechas.subspan(i);
    con(s).ejecutar_preparada(
        "brenvia_padron",
        "INSERT INTO base_apoc (cuit, fecha_inclusion) "
        "SELECT DISTINCT ON (c) c, f FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS "
        "t(c, f, n) ORDER BY c, n DESC "
        "ON CONFLICT (cuit) DO UPDATE SET fecha_inclusion = excluded.fecha_inclusion",
        {arreglo(resto_cuits,
                 [](const std::string& c) { return std::optional<std::string_view>(c); }),
         arreglo(resto_fechas,
                 [](std::string_view f) { return std::optional<std::string_view>(f); })});
  });
}

// --- historial ---

std::optional<extremos_ids> leer_extremos_ids(sesion& s) {
  return traduciendo([&]() -> std::optional<extremos_ids> {
    auto r = con(s).ejecutar("SELECT min(id), max(id) FROM comprobantes_historicos");
    if (r.es_nulo(0, 0)) return std::nullopt;
    return extremos_ids{r.entero(0, 0), r.entero(0, 1)};
  });
}

namespace {
std::optional<std::string_view> vista_o_nulo(const pg::resultado& r, int f, int c) {
  if (r.es_nulo(f, c)) return std::nullopt;
  return r.vista(f, c);
}
}  // namespace

void recorrer_cliente(sesion& s, std::string_view cliente, std::int64_t desde, std::int64_t hasta,
                      const por_fila_del_cliente& por_fila) {
  traduciendo([&] {
    recorrer(s,
             "SELECT id, cuit_emisor, fecha_factura, notificado = 0 FROM comprobantes_historicos "
             "WHERE id >= $1 AND id <= $2 AND cliente = $3 ORDER BY id",
             {desde, hasta, cliente}, [&](const pg::resultado& r, int f) {
               por_fila({.id = r.entero(f, 0),
                         .cuit_emisor = vista_o_nulo(r, f, 1),
                         .fecha_factura = vista_o_nulo(r, f, 2),
                         .pendiente = r.vista(f, 3) == "t"});
             });
  });
}

void recorrer_pendientes(
    sesion& s, std::string_view cliente,
    const std::function<void(std::int64_t id, std::optional<std::string_view> cuit_emisor)>&
        por_fila) {
  traduciendo([&] {
    recorrer(s,
             "SELECT id, cuit_emisor FROM comprobantes_historicos "
             "WHERE cliente = $1 AND notificado = 0 ORDER BY id",
             {cliente}, [&](const pg::resultado& r, int f) {
               por_fila(r.entero(f, 0), vista_o_nulo(r, f, 1));
             });
  });
}

namespace {

// El pedido de id más grande: los pedidos crecen al doble desde el tamaño de la primera tanda, así
// una auditoría chica no deja un hueco grande en los id.
constexpr std::size_t MAXIMO_PEDIDO_IDS = 65536;

// Deja en ids n id nuevos de la identidad del historial, en orden, tomados de a muchos.
void tomar_ids(sesion& s, std::size_t n, std::vector<std::int64_t>& ids) {
  if (s.ids_libres.size() - s.proximo_libre < n) {
    const std::size_t faltan = n - (s.ids_libres.size() - s.proximo_libre);
    const std::size_t pedido = std::max(faltan, std::min(2 * s.ultimo_pedido, MAXIMO_PEDIDO_IDS));
    s.ultimo_pedido = pedido;
    // La copia abierta se cierra antes (la conexión no corre otra sentencia en medio); sin con(s):
    // tomar id no necesita nada más.
    mandar_copia(s);
    // La secuencia se busca una vez por pedido (OFFSET 0 la deja como subconsulta aparte): buscarla
    // en cada fila costaba diez veces más que tomar el id.
    auto r = s.cx->ejecutar_preparada(
        "brenvia_ids",
        "SELECT nextval(q.secuencia) FROM (SELECT "
        "pg_get_serial_sequence('comprobantes_historicos', "
        "'id')::regclass AS secuencia OFFSET 0) q, generate_series(1, $1::integer)",
        {static_cast<std::int64_t>(pedido)});
    s.ids_libres.erase(s.ids_libres.begin(),
                       s.ids_libres.begin() + static_cast<std::ptrdiff_t>(s.proximo_libre));
    s.proximo_libre = 0;
    const std::size_t desde = s.ids_libres.size();
    for (int f = 0; f < r.filas(); ++f) s.ids_libres.push_back(r.entero(f, 0));
    std::sort(s.ids_libres.begin() + static_cast<std::ptrdiff_t>(desde), s.ids_libres.end());
  }
  ids.assign(s.ids_libres.begin() + static_cast<std::ptrdiff_t>(s.proximo_libre),
             s.ids_libres.begin() + static_cast<std::ptrdiff_t>(s.proximo_libre + n));
  s.proximo_libre += n;
}

}  // namespace

void insertar_comprobantes(sesion& s, std::string_view cliente, std::string_view sello,
                           std::span<const comprobante_nuevo> tanda,
                           std::vector<std::int64_t>& ids) {
  ids.clear();
  if (tanda.empty()) return;
  para_escribir(s);
  traduciendo([&] {
    tomar_ids(s, tanda.size(), ids);
    abrir_copia(s, COPIA_COMPROBANTES);
    std::string& d = s.por_mandar;
    for (std::size_t i = 0; i < tanda.size(); ++i) {
      const auto& c = tanda[i];
      d += std::to_string(ids[i]);
      d += '\t';
      agregar_para_copiar(d, cliente);
      d += '\t';
      agregar_para_copiar(d, c.fecha_factura);
      d += '\t';
      agregar_para_copiar(d, c.cuit_emisor);
      d += '\t';
      agregar_para_copiar(d, c.razon_social_emisor);
      for (double importe : {c.imp_neto, c.imp_iva, c.imp_total}) {
        d += '\t';
        d += *pg::valor(importe).texto();
      }
      d += '\t';
      agregar_para_copiar(d, sello);
      d += "\t0\n";
    }
    enviar_si_alcanza(s);
  });
}

std::vector<std::int64_t> marcar_notificados(sesion& s, std::span<const std::int64_t> ids) {
  para_escribir(s);
  return traduciendo([&] {
    // Solo las que siguen pendientes: otro puesto que las marcó antes ya las informó.
    auto r = con(s).ejecutar(
        "UPDATE comprobantes_historicos SET notificado = 1 "
        "WHERE id = ANY($1::bigint[]) AND notificado = 0 RETURNING id",
        {arreglo_ids(ids)});
    std::vector<std::int64_t> marcados;
    for (int f = 0; f < r.filas(); ++f) marcados.push_back(r.entero(f, 0));
    std::sort(marcados.begin(), marcados.end());
    return marcados;
  });
}

namespace {

constexpr const char* COLUMNAS_COMPROBANTE =
    "cliente, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, imp_iva, imp_total, "
    "fecha_auditoria";

comprobante_guardado comprobante_de(const pg::resultado& r, int f) {
  return {.cliente = r.texto(f, 0).value_or(""),
          .fecha_factura = r.texto(f, 1).value_or(""),
          .cuit_emisor = r.texto(f, 2),
          .razon_social = r.texto(f, 3).value_or(""),
          .imp_neto = r.real(f, 4),
          .imp_iva = r.real(f, 5),
          .imp_total = r.real(f, 6),
          .fecha_auditoria = r.texto(f, 7)};
}

}  // namespace

void leer_por_id(
    sesion& s, std::span<const std::int64_t> ids,
    const std::function<void(std::size_t posicion, comprobante_guardado fila)>& por_fila) {
  if (ids.empty()) return;
  traduciendo([&] {
    auto r = con(s).ejecutar(std::string("SELECT ") + COLUMNAS_COMPROBANTE +
                                 ", id FROM comprobantes_historicos WHERE id = ANY($1::bigint[])",
                             {arreglo_ids(ids)});
    std::unordered_map<std::int64_t, int> fila_de;
    for (int f = 0; f < r.filas(); ++f) fila_de.emplace(r.entero(f, 8), f);
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (auto p = fila_de.find(ids[i]); p != fila_de.end())
        por_fila(i, comprobante_de(r, p->second));
  });
}

void recorrer_notificados(sesion& s, std::string_view cliente,
                          const std::function<void(comprobante_guardado fila)>& por_fila) {
  // El cliente viene tal como lo pidió la página de alertas, sin normalizar.
  if (!guardable(cliente)) return;
  traduciendo([&] {
    recorrer(s,
             std::string("SELECT ") + COLUMNAS_COMPROBANTE +
                 " FROM comprobantes_historicos WHERE " + CLIENTE_EN_MAYUSCULAS +
                 " = $1 AND notificado = 1 ORDER BY id",
             {cliente}, [&](const pg::resultado& r, int f) { por_fila(comprobante_de(r, f)); });
  });
}

std::optional<std::int64_t> recorrer_desde(
    sesion& s, std::int64_t desde, std::int64_t filas,
    const std::function<void(const fila_de_novedades&)>& por_fila) {
  return traduciendo([&] {
    std::optional<std::int64_t> ultimo;
    recorrer(s,
             "SELECT id, notificado = 0, cliente, cuit_emisor, imp_total FROM "
             "comprobantes_historicos WHERE id >= $1 ORDER BY id LIMIT $2",
             {desde, filas}, [&](const pg::resultado& r, int f) {
               ultimo = r.entero(f, 0);
               const bool pendiente = r.vista(f, 1) == "t";
               por_fila({.id = *ultimo,
                         .pendiente = pendiente,
                         .cliente = pendiente ? r.vista(f, 2) : std::string_view(),
                         .cuit_emisor = pendiente ? vista_o_nulo(r, f, 3) : std::nullopt,
                         .imp_total = pendiente ? r.real(f, 4) : std::nullopt});
             });
    return ultimo;
  });
}

bool recorrer_clientes(sesion& s, const std::function<void(std::string_view cliente)>& por_fila) {
  traduciendo([&] {
    // Cada valor distinto una vez, de la tabla de los clientes: quien agrupa mira cada valor
    // distinto una sola vez igual, y el servidor no recorre el historial entero.
    recorrer(s, std::string("SELECT cliente FROM ") + TABLA_CLIENTES, {},
             [&](const pg::resultado& r, int f) { por_fila(r.vista(f, 0)); });
  });
  return true;
}

std::vector<std::string> clientes_agrupados(sesion& s) {
  return traduciendo([&] {
    std::vector<std::string> clientes;
    const std::string upper = CLIENTE_EN_MAYUSCULAS;
    recorrer(
        s,
        "SELECT " + upper + " FROM " + TABLA_CLIENTES +
            " WHERE cliente <> '' "
            "GROUP BY " +
            upper + " ORDER BY min(cliente COLLATE \"C\")",
        {}, [&](const pg::resultado& r, int f) { clientes.push_back(r.texto(f, 0).value_or("")); });
    return clientes;
  });
}

std::int64_t borrar_cliente(sesion& s, std::string_view cliente) {
  if (!guardable(cliente)) return 0;
  para_escribir(s);
  return traduciendo([&] {
    return s.cx
        ->ejecutar(std::string("DELETE FROM comprobantes_historicos WHERE ") +
                       CLIENTE_EN_MAYUSCULAS + " = $1",
                   {cliente})
        .cambios();
  });
}

// --- configuracion ---

std::optional<std::string> leer_configuracion(sesion& s, std::string_view clave) {
  return traduciendo([&]() -> std::optional<std::string> {
    auto r = con(s).ejecutar("SELECT valor FROM configuracion WHERE clave = $1", {clave});
    if (r.filas() == 0) return std::nullopt;
    return r.texto(0, 0).value_or("");
  });
}

void escribir_configuracion(sesion& s, std::string_view clave, std::string_view valor,
                            bool solo_si_falta) {
  para_escribir(s);
  traduciendo([&] {
    con(s).ejecutar(solo_si_falta ? "INSERT INTO configuracion (clave, valor) VALUES ($1, $2) "
                                    "ON CONFLICT (clave) DO NOTHING"
                                  : "INSERT INTO configuracion (clave, valor) VALUES ($1, $2) "
                                    "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor",
                    {clave, valor});
  });
}

void cambiar_configuracion(sesion& s, std::string_view clave, std::string_view valor) {
  para_escribir(s);
  traduciendo([&] {
    con(s).ejecutar("UPDATE configuracion SET valor = $2 WHERE clave = $1", {clave, valor});
  });
}

void con_libpq(sesion& s, bool escribe, const std::function<void(pg::conexion&)>& trabajo) {
  if (escribe)
    para_escribir(s);
  else
    comenzar(s);
  traduciendo([&] { trabajo(*s.cx); });
}

void no_disponible(const char* que) {
  throw error_base_datos::con_frase(
      SQLITE_MISUSE, "sin archivo local",
      std::string(que) + " no está disponible con la base compartida " + describir() + ".");
}

}  // namespace brenvia::almacen::compartida
