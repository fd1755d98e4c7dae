// Windows todavía no tiene libpq: con BRENVIA_BASE el arranque falla con su motivo, y ninguna
// otra operación de la base compartida llega a correr.
#include <sqlite3.h>

#include "almacen/compartida.h"
#include "almacen/restauracion.h"
#include "plataforma/sistema.h"

namespace brenvia::almacen::compartida {

namespace {

// Common exit of the operations in this namespace. It throws error_base_datos, the same type the
// header promises for failures of the shared base, so a caller's existing handler shows the
// Spanish phrase without a Windows case of its own. SQLITE_MISUSE only fills the numeric code that
// con_frase takes. Being [[noreturn]], it lets functions with a result have no return statement.
[[noreturn]] void sin_motor() {
  throw error_base_datos::con_frase(SQLITE_MISUSE, "sin libpq",
                                    "La base compartida todavía no está disponible en Windows.");
}

}  // namespace

// Looks at the environment on every call. An unset variable and one made only of whitespace both
// give false: " \t" has no character outside the set, so find_first_not_of returns npos. A value
// such as "x" gives true, and preparar or abrir then throws.
bool activa() {
  auto v = plataforma::variable_entorno("BRENVIA_BASE");
  return v && v->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}
// The argument is dropped, so activa keeps depending on BRENVIA_BASE alone.
void fijar_cadena(std::optional<std::string>) {}
std::string describir() { return {}; }
// Empty, but it must be a complete type before cierre_sesion below, whose delete needs the
// definition.
class sesion {};
// The operation's name is ignored: the phrase is the same whichever one was asked for.
void no_disponible(const char*) { sin_motor(); }
}  // namespace brenvia::almacen::compartida

void brenvia::almacen::compartida::cierre_sesion::operator()(sesion* s) const { delete s; }

namespace brenvia::almacen::compartida {

void preparar() { sin_motor(); }

// Throws before any sesion is built, so the functions below that take a sesion& get none from
// here. Their bodies exist to satisfy the declarations in the header at link time.
sesion_abierta abrir() { sin_motor(); }

void comenzar(sesion& s) { sin_motor(); }

void confirmar(sesion& s, const avisos_confirmacion& avisar) { sin_motor(); }

void descartar(sesion& s) { sin_motor(); }

huella_archivo huella(sesion& s) { sin_motor(); }

void reservar_cliente(sesion& s, std::string_view cliente_normalizado) { sin_motor(); }

void recorrer_padron(sesion& s, const fila_padron& por_fila) { sin_motor(); }

std::int64_t filas_padron(sesion& s) { sin_motor(); }

bool hay_padron(sesion& s) { sin_motor(); }

std::optional<cuit_en_padron> buscar_cuit(sesion& s, std::string_view cuit) { sin_motor(); }

void empezar_reemplazo(sesion& s) { sin_motor(); }

void escribir_padron(sesion& s, std::span<const std::string> cuits,
                     std::span<const std::string_view> fechas) {
  sin_motor();
}

std::optional<extremos_ids> leer_extremos_ids(sesion& s) { sin_motor(); }

void recorrer_cliente(sesion& s, std::string_view cliente, std::int64_t desde, std::int64_t hasta,
                      const por_fila_del_cliente& por_fila) {
  sin_motor();
}

void recorrer_pendientes(
    sesion& s, std::string_view cliente,
    const std::function<void(std::int64_t id, std::optional<std::string_view> cuit_emisor)>&
        por_fila) {
  sin_motor();
}

void insertar_comprobantes(sesion& s, std::string_view cliente, std::string_view sello,
                           std::span<const comprobante_nuevo> tanda,
                           std::vector<std::int64_t>& ids) {
  sin_motor();
}

std::vector<std::int64_t> marcar_notificados(sesion& s, std::span<const std::int64_t> ids) {
  sin_motor();
}

void leer_por_id(
    sesion& s, std::span<const std::int64_t> ids,
    const std::function<void(std::size_t posicion, comprobante_guardado fila)>& por_fila) {
  sin_motor();
}

void recorrer_notificados(sesion& s, std::string_view cliente,
                          const std::function<void(comprobante_guardado fila)>& por_fila) {
  sin_motor();
}

std::optional<std::int64_t> recorrer_desde(
    sesion& s, std::int64_t desde, std::int64_t filas,
    const std::function<void(const fila_de_novedades&)>& por_fila) {
  sin_motor();
}

bool recorrer_clientes(sesion& s, const std::function<void(std::string_view cliente)>& por_fila) {
  sin_motor();
}

std::vector<std::string> clientes_agrupados(sesion& s) { sin_motor(); }

std::int64_t borrar_cliente(sesion& s, std::string_view cliente) { sin_motor(); }

std::optional<std::string> leer_configuracion(sesion& s, std::string_view clave) { sin_motor(); }

void escribir_configuracion(sesion& s, std::string_view clave, std::string_view valor,
                            bool solo_si_falta) {
  sin_motor();
}

void cambiar_configuracion(sesion& s, std::string_view clave, std::string_view valor) {
  sin_motor();
}

}  // namespace brenvia::almacen::compartida

namespace brenvia::almacen {

// Lives in the outer namespace, hence the qualified call. The path is not touched before the
// throw, so no file is read or written.
void poner_en_la_compartida(const std::filesystem::path&) {
  compartida::no_disponible("La restauración");
}

void respaldar_la_compartida(const std::filesystem::path&) {
  compartida::no_disponible("El respaldo");
}

}  // namespace brenvia::almacen
