#include "almacen/motor_pg.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <thread>

#include "almacen/esquema.h"
#include "plataforma/sistema.h"

namespace brenvia::almacen::pg {

namespace {

// Los espacios de los bloqueos de aviso (la primera de sus dos claves): cada uso el suyo, para que
// la clave de un cliente nunca choque con la del esquema o la del padrón.
constexpr int ESPACIO_ESQUEMA = 1;
constexpr int ESPACIO_PADRON = 2;
constexpr int ESPACIO_CLIENTE = 3;
// El historial entero: cada auditoría lo toma compartido mientras dura, y la restauración,
// exclusivo (compartida.cpp usa el 4).
constexpr int ESPACIO_HISTORIAL = 5;

bool es_espacio(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string minusculas(std::string_view texto) {
  std::string r(texto);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool es_clave_secreta(std::string_view nombre) {
  auto n = minusculas(nombre);
  return n == "password" || n == "sslpassword";
}

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodificar_por_ciento(std::string_view texto) {
  std::string r;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '%' && i + 2 < texto.size() && valor_hex(texto[i + 1]) >= 0 &&
        valor_hex(texto[i + 2]) >= 0) {
      r += static_cast<char>(valor_hex(texto[i + 1]) * 16 + valor_hex(texto[i + 2]));
      i += 2;
    } else {
      r += texto[i];
    }
  }
  return r;
}

// Un tramo de la cadena que es una contraseña: dónde está tal como se escribió y su valor.
struct tramo_secreto {
  std::size_t desde, hasta;  // [desde, hasta) en la cadena
  std::string valor;
};

bool es_uri(std::string_view cadena) {
  return cadena.starts_with("postgresql://") || cadena.starts_with("postgres://");
}

// Las contraseñas de una URI: la de la parte de usuario ("usuario:clave@") y las de los parámetros
// ("?password=…"). Se toma la última "@" antes de los parámetros, no la primera como libpq: una
// contraseña con "@" o "/" sin codificar queda tapada entera.
std::vector<tramo_secreto> secretos_uri(std::string_view cadena) {
  std::vector<tramo_secreto> r;
  const std::size_t inicio = cadena.find("://") + 3;
  const std::size_t pregunta = std::min(cadena.find('?', inicio), cadena.size());
  const std::size_t arroba = cadena.substr(0, pregunta).rfind('@');
  if (arroba != std::string_view::npos && arroba >= inicio) {
    const std::size_t dos_puntos = cadena.substr(0, arroba).find(':', inicio);
    if (dos_puntos != std::string_view::npos)
      r.push_back({dos_puntos + 1, arroba,
                   decodificar_por_ciento(cadena.substr(dos_puntos + 1, arroba - dos_puntos - 1))});
  }
  std::size_t i = pregunta;
  while (i < cadena.size()) {
    const std::size_t desde = i + 1;
    std::size_t fin = std::min(cadena.find('&', desde), cadena.size());
    const std::size_t igual = cadena.substr(0, fin).find('=', desde);
    if (igual != std::string_view::npos &&
        es_clave_secreta(decodificar_por_ciento(cadena.substr(desde, igual - desde))))
      r.push_back(
          {igual + 1, fin, decodificar_por_ciento(cadena.substr(igual + 1, fin - igual - 1))});
    i = fin;
  }
  return r;
}

// Las contraseñas de una cadena de palabras clave ("clave = valor" separados por espacios; un
// valor entre comillas simples puede tener espacios, y "\" escapa el carácter que sigue). Lo que
// sigue a una contraseña sin ser "clave=valor" (una contraseña con espacios sin comillas, que
// libpq rechazará) también se toma por parte de ella.
std::vector<tramo_secreto> secretos_palabras(std::string_view cadena) {
  std::vector<tramo_secreto> r;
  std::size_t i = 0;
  bool tras_secreto = false;
  auto saltar_espacios = [&] {
    while (i < cadena.size() && es_espacio(cadena[i])) ++i;
  };
  while (true) {
    saltar_espacios();
    if (i >= cadena.size()) break;
    const std::size_t desde_clave = i;
    while (i < cadena.size() && cadena[i] != '=' && !es_espacio(cadena[i])) ++i;
    const std::string_view clave = cadena.substr(desde_clave, i - desde_clave);
    saltar_espacios();
    if (i >= cadena.size() || cadena[i] != '=') {
      // Una palabra suelta: si viene tras una contraseña, es el resto de ella.
      if (tras_secreto) r.push_back({desde_clave, desde_clave + clave.size(), std::string(clave)});
      continue;
    }
    ++i;
    saltar_espacios();
    const std::size_t desde_valor = i;
    std::string valor;
    if (i < cadena.size() && cadena[i] == '\'') {
      ++i;
      while (i < cadena.size() && cadena[i] != '\'') {
        if (cadena[i] == '\\' && i + 1 < cadena.size()) ++i;
        valor += cadena[i++];
      }
      if (i < cadena.size()) ++i;  // la comilla que cierra
    } else {
      while (i < cadena.size() && !es_espacio(cadena[i])) {
        if (cadena[i] == '\\' && i + 1 < cadena.size()) ++i;
        valor += cadena[i++];
      }
    }
    tras_secreto = es_clave_secreta(clave);
    if (tras_secreto) r.push_back({desde_valor, i, valor});
  }
  return r;
}

std::vector<tramo_secreto> secretos(std::string_view cadena) {
  return es_uri(cadena) ? secretos_uri(cadena) : secretos_palabras(cadena);
}

std::string una_linea(std::string texto) {
  for (char& c : texto)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  auto fin = texto.find_last_not_of(' ');
  texto.erase(fin == std::string::npos ? 0 : fin + 1);
  std::string r;
  for (char c : texto)
    if (!(c == ' ' && !r.empty() && r.back() == ' ')) r += c;
  return r;
}

// Los valores por omisión que usaría libpq (los del entorno incluidos) para una palabra clave.
std::string por_omision(const char* palabra) {
  std::string r;
  if (PQconninfoOption* opciones = PQconndefaults()) {
    for (auto* o = opciones; o->keyword; ++o)
      if (std::string_view(o->keyword) == palabra && o->val) r = o->val;
    PQconninfoFree(opciones);
  }
  return r;
}

// Convierte el esquema del archivo local a PostgreSQL: mismas tablas y columnas, con bigint
// identity para el id, double precision para los importes, integer para los enteros y text para
// el resto; la clave primaria y el valor por omisión, los mismos.
std::string tipo_pg(clase c) {
  switch (c) {
    case clase::id:
      return "bigint";
    case clase::numero:
      return "double precision";
    case clase::entero:
      return "integer";
    case clase::texto:
      return "text";
  }
  return "text";
}

std::string declaracion_pg(const columna& c) {
  if (c.tipo == clase::id) return "bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
  std::string r = tipo_pg(c.tipo);
  const std::string_view decl = c.declaracion;
  if (decl.find("PRIMARY KEY") != std::string_view::npos) r += " PRIMARY KEY";
  if (auto p = decl.find("DEFAULT "); p != std::string_view::npos) {
    auto fin = decl.find(' ', p + 8);
    r += " " + std::string(decl.substr(p, fin == std::string_view::npos ? fin : fin - p));
  }
  return r;
}

std::string crear_pg(const tabla& t) {
  std::string sql = std::string("CREATE TABLE ") + t.nombre + " (";
  for (std::size_t i = 0; i < t.columnas.size(); ++i)
    sql += std::string(i ? ", " : "") + t.columnas[i].nombre + " " + declaracion_pg(t.columnas[i]);
  return sql + ")";
}

// FNV-1a de 32 bits: la clave del bloqueo de un cliente. Dos nombres con la misma clave solo se
// esperan uno al otro sin necesidad.
std::int32_t clave_de(std::string_view texto) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : texto) h = (h ^ c) * 16777619u;
  return static_cast<std::int32_t>(h);
}

}  // namespace

std::optional<std::string> cadena_del_entorno() {
  auto v = plataforma::variable_entorno(VARIABLE_BASE);
  if (!v || std::all_of(v->begin(), v->end(), es_espacio)) return std::nullopt;
  return v;
}

std::string enmascarar(std::string_view cadena) {
  std::string r;
  std::size_t desde = 0;
  for (const auto& s : secretos(cadena)) {
    r += cadena.substr(desde, s.desde - desde);
    r += "****";
    desde = s.hasta;
  }
  return r + std::string(cadena.substr(desde));
}

std::string sin_clave(std::string_view texto, std::string_view cadena) {
  // Cada forma de cada contraseña: como se escribió, su valor y, para una con espacios, cada
  // palabra suelta (libpq nombra entre comillas la que no entiende).
  std::vector<std::string> formas;
  for (const auto& s : secretos(cadena)) {
    const std::string escrito(cadena.substr(s.desde, s.hasta - s.desde));
    for (const auto& f : {escrito, s.valor}) {
      formas.push_back(f);
      std::size_t i = 0;
      while (i < f.size()) {
        while (i < f.size() && (es_espacio(f[i]) || f[i] == '\'')) ++i;
        std::size_t j = i;
        while (j < f.size() && !es_espacio(f[j]) && f[j] != '\'') ++j;
        if (j > i) {
          const std::string palabra = f.substr(i, j - i);
          formas.push_back("\"" + palabra + "\"");
          // Suelta, solo si es larga: una de una o dos letras taparía medio mensaje.
          if (palabra.size() >= 4) formas.push_back(palabra);
        }
        i = j;
      }
    }
  }
  std::sort(formas.begin(), formas.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string r(texto);
  for (const auto& f : formas) {
    if (f.empty() || f == "\"\"") continue;
    for (auto p = r.find(f); p != std::string::npos; p = r.find(f, p + 4))
      r.replace(p, f.size(), "****");
  }
  return r;
}

std::string describir(std::string_view cadena) {
  char* error = nullptr;
  PQconninfoOption* opciones = PQconninfoParse(std::string(cadena).c_str(), &error);
  if (!opciones) {
    PQfreemem(error);
    return "?";
  }
  std::map<std::string, std::string> v;
  for (auto* o = opciones; o->keyword; ++o)
    if (o->val && *o->val) v[o->keyword] = o->val;
  PQconninfoFree(opciones);
  auto tomar = [&](const char* palabra) {
    auto p = v.find(palabra);
    return p != v.end() ? p->second : por_omision(palabra);
  };
  std::string host = tomar("host");
  if (host.empty()) host = tomar("hostaddr");
  if (host.empty()) host = "localhost";
  std::string base = tomar("dbname");
  if (base.empty()) base = tomar("user");
  return host + "/" + base;
}

valor::valor(double numero) {
  // La forma más corta que vuelve al mismo double: el servidor lee exactamente ese número.
  std::array<char, 32> b{};
  auto [fin, ec] = std::to_chars(b.data(), b.data() + b.size(), numero);
  texto_ = std::string(b.data(), fin);
}

resultado::~resultado() { PQclear(r_); }
int resultado::filas() const { return PQntuples(r_); }
int resultado::columnas() const { return PQnfields(r_); }
bool resultado::es_nulo(int fila, int col) const { return PQgetisnull(r_, fila, col); }
std::string_view resultado::vista(int fila, int col) const {
  return {PQgetvalue(r_, fila, col), static_cast<std::size_t>(PQgetlength(r_, fila, col))};
}
std::optional<std::string> resultado::texto(int fila, int col) const {
  if (es_nulo(fila, col)) return std::nullopt;
  return std::string(vista(fila, col));
}
std::optional<double> resultado::real(int fila, int col) const {
  if (es_nulo(fila, col)) return std::nullopt;
  auto t = vista(fila, col);
  double d = 0;
  std::from_chars(t.data(), t.data() + t.size(), d);
  return d;
}
std::int64_t resultado::entero(int fila, int col) const {
  auto t = vista(fila, col);
  std::int64_t n = 0;
  std::from_chars(t.data(), t.data() + t.size(), n);
  return n;
}
std::string_view resultado::etiqueta() const { return PQcmdStatus(r_); }
std::int64_t resultado::cambios() const {
  std::string_view t = PQcmdTuples(r_);
  std::int64_t n = 0;
  std::from_chars(t.data(), t.data() + t.size(), n);
  return n;
}

conexion::conexion(std::string cadena) : cadena_(std::move(cadena)) {
  char* error = nullptr;
  if (PQconninfoOption* o = PQconninfoParse(cadena_.c_str(), &error)) {
    PQconninfoFree(o);
  } else {
    std::string motivo = error ? una_linea(error) : std::string("sin memoria");
    PQfreemem(error);
    motivo = sin_clave(motivo, cadena_);
    throw error_pg(clase_falla::cadena_invalida,
                   std::string("La cadena de conexión de la base compartida (") + VARIABLE_BASE +
                       ") no es válida: " + motivo,
                   motivo);
  }
  // Los valores propios van antes de la cadena, así que ella puede cambiarlos; la codificación va
  // después: el programa habla siempre UTF-8.
  const char* palabras[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                            nullptr};
  const char* valores[] = {"10", "Brenvia", cadena_.c_str(), "UTF8", nullptr};
  cx_ = PQconnectdbParams(palabras, valores, 1);
  if (!cx_ || PQstatus(cx_) != CONNECTION_OK) {
    std::string motivo = sin_clave(una_linea(cx_ ? PQerrorMessage(cx_) : "sin memoria"), cadena_);
    PQfinish(cx_);
    cx_ = nullptr;
    throw error_pg(
        clase_falla::conexion,
        "No se pudo conectar con la base compartida " + pg::describir(cadena_) + ": " + motivo,
        motivo);
  }
  PQsetNoticeReceiver(cx_, &conexion::al_recibir_aviso, this);
  try {
    al_conectar();
  } catch (...) {
    PQfinish(cx_);
    cx_ = nullptr;
    throw;
  }
}

conexion::~conexion() { PQfinish(cx_); }

std::string conexion::describir() const {
  if (cx_ && PQstatus(cx_) == CONNECTION_OK) {
    const char* host = PQhost(cx_);
    const char* base = PQdb(cx_);
    if (host && *host && base) return std::string(host) + "/" + base;
  }
  return pg::describir(cadena_);
}

void conexion::al_conectar() {
  // lock_timeout corta toda espera de un bloqueo (de fila, de tabla o de aviso) a los 5 s, como el
  // archivo local; statement_timeout no: una carga grande del padrón tarda más sin esperar a nadie.
  ejecutar("SELECT set_config('lock_timeout', $1, false)",
           {std::to_string(std::chrono::milliseconds(ESPERA_BLOQUEO).count()) + "ms"});
  for (const auto& canal : canales_) {
    char* nombre = PQescapeIdentifier(cx_, canal.data(), canal.size());
    if (!nombre) perdida(PQerrorMessage(cx_));
    const std::string sql = std::string("LISTEN ") + nombre;
    PQfreemem(nombre);
    ejecutar(sql);
  }
}

[[noreturn]] void conexion::perdida(const std::string& motivo) {
  const std::string m = sin_clave(una_linea(motivo), cadena_);
  throw error_pg(clase_falla::conexion,
                 "Se perdió la conexión con la base compartida " + pg::describir(cadena_) +
                     "; la operación no se hizo: " + m,
                 m);
}

void conexion::al_recibir_aviso(void* yo, const pg_result* r) {
  // Los NOTICE del servidor ("la tabla ya existe, se omite") no van a la salida del programa. Un
  // FATAL que llega con la conexión quieta es el servidor que la cierra (se apaga, o la cortó un
  // administrador): libpq lo entrega como aviso, y la conexión todavía parece buena.
  const char* gravedad = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (gravedad && (std::string_view(gravedad) == "FATAL" || std::string_view(gravedad) == "PANIC"))
    static_cast<conexion*>(yo)->cerrada_ = true;
}

bool conexion::sigue_abierta() {
  if (PQstatus(cx_) != CONNECTION_OK) return false;
  // Lee lo que haya llegado sin esperar y lo interpreta (un cierre del servidor llega así).
  if (!PQconsumeInput(cx_)) return false;
  PQisBusy(cx_);
  return !cerrada_ && PQstatus(cx_) == CONNECTION_OK;
}

void conexion::conectar_de_nuevo() {
  cerrada_ = false;
  PQreset(cx_);
  if (PQstatus(cx_) != CONNECTION_OK) {
    const std::string motivo = sin_clave(una_linea(PQerrorMessage(cx_)), cadena_);
    throw error_pg(
        clase_falla::conexion,
        "No se pudo conectar con la base compartida " + pg::describir(cadena_) + ": " + motivo,
        motivo);
  }
  ++reconexiones_;
  preparadas_.clear();
  al_conectar();
}

void conexion::asegurar() {
  if (copiando_) throw std::logic_error("una sentencia en medio de una copia");
  // Fuera de una transacción, una conexión que el servidor cerró mientras no se usaba (el aviso de
  // cierre ya llegó) se reemplaza antes de mandar nada. Dentro de una, nunca: lo anterior de la
  // transacción se perdió con la conexión, y seguir en otra dejaría la operación a medias.
  if (en_transaccion_) {
    if (PQstatus(cx_) != CONNECTION_OK) perdida(PQerrorMessage(cx_));
    return;
  }
  if (!sigue_abierta()) conectar_de_nuevo();
}

resultado conexion::revisar(pg_result* r) {
  const auto estado = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (estado == PGRES_COMMAND_OK || estado == PGRES_TUPLES_OK) return resultado(r);
  const char* sqlstate = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const std::string codigo = sqlstate ? sqlstate : "";
  const std::string motivo =
      sin_clave(una_linea(r ? PQresultErrorMessage(r) : PQerrorMessage(cx_)), cadena_);
  PQclear(r);
  // 08: conexión; 57P01-57P03: el servidor se está apagando o reiniciando.
  if (PQstatus(cx_) != CONNECTION_OK || codigo.starts_with("08") || codigo.starts_with("57P0"))
    perdida(motivo);
  // 55P03: un bloqueo no se soltó antes de lock_timeout; 40P01 y 40001: otro puesto chocó con este.
  if (codigo == "55P03" || codigo == "40P01" || codigo == "40001")
    throw error_pg(clase_falla::ocupada, MENSAJE_OCUPADA, motivo, codigo);
  throw error_pg(codigo == "23505" ? clase_falla::clave_repetida : clase_falla::otra,
                 "La base compartida " + describir() + " no aceptó la operación: " + motivo, motivo,
                 codigo);
}

resultado conexion::ejecutar(std::string_view sql, std::initializer_list<valor> parametros) {
  return ejecutar(sql, std::span<const valor>(parametros.begin(), parametros.size()));
}

namespace {
std::vector<const char*> textos_de(std::span<const valor> parametros) {
  std::vector<const char*> r;
  r.reserve(parametros.size());
  for (const auto& p : parametros) {
    // libpq manda cada parámetro hasta su primer nulo: el resto se perdería sin aviso. Quien
    // guarda ya cambia los nulos por U+FFFD; uno que llega hasta aquí es una falla, no un corte.
    if (p.texto() && p.texto()->find('\0') != std::string::npos)
      throw error_pg(clase_falla::otra,
                     "La base compartida no acepta un texto con un carácter nulo; la operación no "
                     "se hizo.",
                     "carácter nulo en un parámetro");
    r.push_back(p.texto() ? p.texto()->c_str() : nullptr);
  }
  return r;
}
}  // namespace

resultado conexion::ejecutar(std::string_view sql, std::span<const valor> parametros) {
  asegurar();
  const auto textos = textos_de(parametros);
  // Siempre por el protocolo extendido, aun sin parámetros: una sola sentencia por texto.
  return revisar(PQexecParams(cx_, std::string(sql).c_str(), static_cast<int>(textos.size()),
                              nullptr, textos.data(), nullptr, nullptr, 0));
}

resultado conexion::ejecutar_preparada(const std::string& nombre, std::string_view sql,
                                       std::initializer_list<valor> parametros) {
  return ejecutar_preparada(nombre, sql,
                            std::span<const valor>(parametros.begin(), parametros.size()));
}

resultado conexion::ejecutar_preparada(const std::string& nombre, std::string_view sql,
                                       std::span<const valor> parametros) {
  asegurar();
  if (!preparadas_.contains(nombre)) {
    revisar(PQprepare(cx_, nombre.c_str(), std::string(sql).c_str(), 0, nullptr));
    preparadas_.insert(nombre);
  }
  const auto textos = textos_de(parametros);
  return revisar(PQexecPrepared(cx_, nombre.c_str(), static_cast<int>(textos.size()), textos.data(),
                                nullptr, nullptr, 0));
}

void conexion::copiar(std::string_view sql, std::string_view datos) {
  empezar_copia(sql);
  enviar_copia(datos);
  terminar_copia();
}

void conexion::empezar_copia(std::string_view sql) {
  asegurar();
  pg_result* inicio =
      PQexecParams(cx_, std::string(sql).c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (PQresultStatus(inicio) != PGRES_COPY_IN) {
    revisar(inicio);  // lanza si el servidor no la aceptó
    throw std::logic_error("la sentencia de copiar no es COPY … FROM STDIN");
  }
  PQclear(inicio);
  copiando_ = true;
}

void conexion::enviar_copia(std::string_view datos) {
  if (!copiando_) throw std::logic_error("no hay una copia abierta");
  if (datos.find('\0') != std::string_view::npos) {
    cancelar_copia();
    throw error_pg(clase_falla::otra,
                   "La base compartida no acepta un texto con un carácter nulo; la operación no "
                   "se hizo.",
                   "carácter nulo en los datos de COPY");
  }
  // De a tramos: libpq no copia de una vez un búfer entero de muchos megas.
  constexpr std::size_t TRAMO = 1 << 20;
  for (std::size_t i = 0; i < datos.size(); i += TRAMO) {
    const auto n = static_cast<int>(std::min(TRAMO, datos.size() - i));
    if (PQputCopyData(cx_, datos.data() + i, n) != 1) {
      copiando_ = false;
      perdida(PQerrorMessage(cx_));
    }
  }
}

void conexion::terminar_copia() {
  if (!copiando_) throw std::logic_error("no hay una copia abierta");
  copiando_ = false;
  if (PQputCopyEnd(cx_, nullptr) != 1) perdida(PQerrorMessage(cx_));
  pg_result* fin = PQgetResult(cx_);
  // Después del resultado de COPY no viene otro; si viniera, se descarta para dejar la conexión
  // lista para la sentencia siguiente.
  while (pg_result* otro = PQgetResult(cx_)) PQclear(otro);
  revisar(fin);
}

void conexion::cancelar_copia() {
  if (!copiando_) return;
  copiando_ = false;
  // El servidor da la copia por fallida (y con ella la transacción); la respuesta no importa.
  if (PQputCopyEnd(cx_, "copia cancelada") != 1) return;
  while (pg_result* r = PQgetResult(cx_)) PQclear(r);
}

void conexion::bloquear(int espacio, std::int32_t clave) {
  if (!en_transaccion_)
    throw std::logic_error("el bloqueo de aviso se toma dentro de una transacción");
  ejecutar("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
           {espacio, static_cast<int>(clave)});
}

void conexion::bloquear_cliente(std::string_view cliente_normalizado) {
  bloquear(ESPACIO_CLIENTE, clave_de(cliente_normalizado));
}

void conexion::tomar_historial() {
  // Del lado de la conexión y no de la transacción: dura lo que las dos transacciones de una
  // auditoría (guardar, y después marcar lo informado por sus id).
  ejecutar("SELECT pg_advisory_lock_shared($1::integer, 0)", {ESPACIO_HISTORIAL});
}

void conexion::soltar_historial() {
  ejecutar("SELECT pg_advisory_unlock_shared($1::integer, 0)", {ESPACIO_HISTORIAL});
}

void conexion::bloquear_historial() { bloquear(ESPACIO_HISTORIAL, 0); }

void conexion::bloquear_padron() { bloquear(ESPACIO_PADRON, 0); }

void conexion::escuchar(std::string_view canal) {
  asegurar();
  char* nombre = PQescapeIdentifier(cx_, canal.data(), canal.size());
  if (!nombre) perdida(PQerrorMessage(cx_));
  // LISTEN no admite parámetros: el canal va como identificador escapado por libpq.
  const std::string sql = std::string("LISTEN ") + nombre;
  PQfreemem(nombre);
  ejecutar(sql);
  canales_.insert(std::string(canal));
}

void conexion::avisar(std::string_view canal, std::string_view carga) {
  ejecutar("SELECT pg_notify($1, $2)", {canal, carga});
}

std::vector<aviso> conexion::avisos() {
  // Una conexión que se perdió en la llamada anterior se reemplaza ahora; si se pierde en esta,
  // se dice (los avisos de mientras tanto no llegarán).
  if (!en_transaccion_ && (PQstatus(cx_) != CONNECTION_OK || cerrada_)) conectar_de_nuevo();
  if (!sigue_abierta()) perdida(cerrada_ ? "el servidor cerró la conexión" : PQerrorMessage(cx_));
  std::vector<aviso> r(std::make_move_iterator(pendientes_.begin()),
                       std::make_move_iterator(pendientes_.end()));
  pendientes_.clear();
  while (PGnotify* n = PQnotifies(cx_)) {
    r.push_back({n->relname, n->extra ? n->extra : "", n->be_pid == PQbackendPID(cx_)});
    PQfreemem(n);
  }
  return r;
}

std::optional<aviso> conexion::esperar_aviso(std::chrono::milliseconds espera) {
  // Sin esperar sobre el socket (eso es del sistema operativo): se mira cada pocos milisegundos.
  const auto limite = std::chrono::steady_clock::now() + espera;
  while (true) {
    auto llegados = avisos();
    if (!llegados.empty()) {
      aviso primero = std::move(llegados.front());
      pendientes_.insert(pendientes_.end(), std::make_move_iterator(llegados.begin() + 1),
                         std::make_move_iterator(llegados.end()));
      return primero;
    }
    if (std::chrono::steady_clock::now() >= limite) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void conexion::preparar_esquema() {
  transaccion t(*this);
  bloquear(ESPACIO_ESQUEMA, 0);
  const auto& tablas = tablas_programa();
  std::string nombres = "{";
  for (const auto& tb : tablas) nombres += std::string(nombres.size() > 1 ? "," : "") + tb.nombre;
  nombres += "}";
  auto hay = ejecutar(
      "SELECT table_name, column_name, data_type FROM information_schema.columns "
      "WHERE table_schema = current_schema() AND table_name = ANY($1::text[]) "
      "ORDER BY table_name, ordinal_position",
      {nombres});
  for (const auto& tb : tablas) {
    std::vector<std::pair<std::string, std::string>> tiene;
    for (int f = 0; f < hay.filas(); ++f)
      if (hay.vista(f, 0) == tb.nombre) tiene.emplace_back(hay.vista(f, 1), hay.vista(f, 2));
    if (tiene.empty()) {
      ejecutar(crear_pg(tb));
      continue;
    }
    // La tabla ya está: debe tener exactamente nuestras columnas con nuestros tipos (la que puede
    // faltar en una versión vieja se agrega).
    std::vector<const columna*> faltan;
    bool ajena = false;
    for (const auto& c : tb.columnas) {
      auto p =
          std::find_if(tiene.begin(), tiene.end(), [&](auto& t) { return t.first == c.nombre; });
      if (p == tiene.end()) {
        if (c.puede_faltar)
          faltan.push_back(&c);
        else
          ajena = true;
      } else if (p->second != tipo_pg(c.tipo)) {
        ajena = true;
      }
    }
    for (const auto& [nombre, tipo] : tiene)
      if (std::none_of(tb.columnas.begin(), tb.columnas.end(),
                       [&](const columna& c) { return nombre == c.nombre; }))
        ajena = true;
    if (ajena) {
      auto lista = [](auto& columnas, auto nombre, auto tipo) {
        std::string r;
        for (const auto& c : columnas) r += (r.empty() ? "" : ", ") + nombre(c) + " " + tipo(c);
        return r;
      };
      throw error_pg(
          clase_falla::esquema_ajeno,
          "La base compartida " + describir() + " ya tiene una tabla " + tb.nombre +
              " que no es la de Brenvia (tiene " +
              lista(
                  tiene, [](auto& c) { return c.first; }, [](auto& c) { return c.second; }) +
              "; Brenvia usa " +
              lista(
                  tb.columnas, [](auto& c) { return std::string(c.nombre); },
                  [](auto& c) { return tipo_pg(c.tipo); }) +
              "). Use una base vacía o una ya preparada por Brenvia.");
    }
    for (const auto* c : faltan)
      ejecutar(std::string("ALTER TABLE ") + tb.nombre + " ADD COLUMN " + c->nombre + " " +
               declaracion_pg(*c));
  }
  ejecutar(
      "INSERT INTO configuracion (clave, valor) VALUES ($1, $2) ON CONFLICT (clave) DO NOTHING",
      {"terminos_aceptados", "0"});
  t.confirmar();
}

transaccion::transaccion(conexion& cx) : cx_(cx) {
  if (cx_.en_transaccion_) throw std::logic_error("ya hay una transacción abierta en la conexión");
  try {
    cx_.ejecutar("BEGIN");
  } catch (const error_pg& e) {
    // Un BEGIN que no llegó no hizo nada: con la conexión perdida (el servidor la cerró sin que se
    // notara antes), se vuelve a conectar y a empezar una vez.
    if (e.clase() != clase_falla::conexion) throw;
    cx_.ejecutar("BEGIN");
  }
  cx_.en_transaccion_ = true;
  reconexiones_ = cx_.reconexiones_;
}

transaccion::~transaccion() { descartar(); }

void transaccion::confirmar() {
  if (!abierta_) throw std::logic_error("la transacción ya se cerró");
  abierta_ = false;
  try {
    auto r = cx_.ejecutar("COMMIT");
    cx_.en_transaccion_ = false;
    // Una transacción en la que ya falló algo se "confirma" descartándola, y el servidor no lo da
    // por error: solo responde ROLLBACK.
    if (r.etiqueta() != "COMMIT")
      throw error_pg(clase_falla::otra,
                     "La base compartida " + cx_.describir() +
                         " descartó la operación entera porque una parte falló.");
  } catch (...) {
    cx_.en_transaccion_ = false;
    throw;
  }
}

void transaccion::descartar() {
  if (!abierta_) return;
  abierta_ = false;
  cx_.en_transaccion_ = false;
  cx_.cancelar_copia();
  // Con la conexión perdida (o ya reemplazada) el servidor ya la descartó.
  if (cx_.reconexiones_ != reconexiones_ || PQstatus(cx_.cx_) != CONNECTION_OK) return;
  PQclear(PQexec(cx_.cx_, "ROLLBACK"));
}

}  // namespace brenvia::almacen::pg
