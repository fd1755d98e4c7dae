/*
 * Reads and changes the rows of comprobantes_historicos for whichever base the connection uses:
 * with a shared session the call is forwarded to compartida, otherwise a SQLite statement runs
 * here. Readers push rows to a callback one at a time instead of building a list, except
 * clientes_agrupados. Inserts go through guardado_comprobantes, which keeps its prepared
 * statements between batches, and the ids it returns are what marcar_notificados and leer_por_id
 * work with. Nothing here calls confirmar, so the caller decides when the changes become
 * permanent.
 */
#include "almacen/historial.h"

#include <string>

#include "almacen/base_datos.h"
#include "almacen/compartida.h"

namespace brenvia::almacen {

void reservar_cliente(conexion& cx, std::string_view cliente) {
  // El archivo local ya se toma entero para escribir: un cliente no necesita bloqueo propio.
  if (auto* s = cx.sesion_compartida()) compartida::reservar_cliente(*s, cliente);
}

// MIN and MAX sit in separate subqueries because SQLite answers each from one end of the id order,
// while both in one SELECT would scan the table. An empty table still yields a row, with NULLs,
// which becomes nullopt.
std::optional<extremos_ids> leer_extremos_ids(conexion& cx) {
  if (auto* s = cx.sesion_compartida()) return compartida::leer_extremos_ids(*s);
  auto st = cx.preparar(
      "SELECT (SELECT MIN(id) FROM comprobantes_historicos), "
      "(SELECT MAX(id) FROM comprobantes_historicos)");
  if (!st.paso() || st.es_nulo(0)) return std::nullopt;
  return extremos_ids{st.entero(0), st.entero(1)};
}

// Both ends of the range are included. The callback receives string_views, which own nothing: it
// must copy whatever it keeps after returning.
void recorrer_cliente(conexion& cx, std::string_view cliente, std::int64_t desde,
                      std::int64_t hasta, const por_fila_del_cliente& por_fila) {
  if (auto* s = cx.sesion_compartida())
    return compartida::recorrer_cliente(*s, cliente, desde, hasta, por_fila);
  auto st = cx.preparar(
      "SELECT id, cuit_emisor, fecha_factura, notificado = 0 FROM comprobantes_historicos "
      "WHERE id >= ? AND id <= ? AND cliente = ? ORDER BY id");
  st.ligar(1, desde).ligar(2, hasta).ligar(3, cliente);
  // A NULL notificado makes the comparison NULL, and such a row is reported as not pending.
  while (st.paso())
    por_fila({.id = st.entero(0),
              .cuit_emisor = st.vista_o_nulo(1),
              .fecha_factura = st.vista_o_nulo(2),
              .pendiente = !st.es_nulo(3) && st.entero(3) == 1});
}

void recorrer_pendientes(
    conexion& cx, std::string_view cliente,
    const std::function<void(std::int64_t id, std::optional<std::string_view> cuit_emisor)>&
        por_fila) {
  if (auto* s = cx.sesion_compartida())
    return compartida::recorrer_pendientes(*s, cliente, por_fila);
  auto st = cx.preparar(
      "SELECT id, cuit_emisor FROM comprobantes_historicos "
      "WHERE cliente = ? AND notificado = 0 ORDER BY id");
  st.ligar(1, cliente);
  while (st.paso()) por_fila(st.entero(0), st.vista_o_nulo(1));
}

// La sentencia de la tanda completa, preparada una vez, y la del último tamaño de tanda menor.
struct guardado_comprobantes::sentencias {
  // cliente and sello are kept as views, so the caller's strings must outlive this object.
  sentencias(conexion& c, std::string_view cl, std::string_view se)
      : cx(c), cliente(cl), sello(se) {
    ids.reserve(FILAS_POR_TANDA);
  }

  // Returns a statement with room for exactly filas rows, rebuilding resto only when the size
  // changes. Two full batches and then one of 7 prepare completa once and resto once, with 7 × 8 =
  // 56 parameters; notificado is a literal 0. Another batch of 7 reuses resto.
  sentencia& para(std::size_t filas) {
    const bool llena = filas == FILAS_POR_TANDA;
    auto& st = llena ? completa : resto;
    if (!st || (!llena && filas_resto != filas)) {
      std::string sql =
          "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
          "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) VALUES ";
      for (std::size_t i = 0; i < filas; ++i)
        sql += i ? ",(?, ?, ?, ?, ?, ?, ?, ?, 0)" : "(?, ?, ?, ?, ?, ?, ?, ?, 0)";
      st.emplace(cx.preparar(sql));
      if (!llena) filas_resto = filas;
    }
    return *st;
  }

  conexion& cx;
  std::string_view cliente, sello;
  std::optional<sentencia> completa, resto;
  std::size_t filas_resto = 0;
  std::vector<std::int64_t> ids;
};

guardado_comprobantes::guardado_comprobantes(conexion& cx, std::string_view cliente,
                                             std::string_view sello)
    : s_(std::make_unique<sentencias>(cx, cliente, sello)) {}

guardado_comprobantes::~guardado_comprobantes() = default;

// The span returned points into s_->ids, which the next call clears, so it must be used or copied
// before then.
std::span<const std::int64_t> guardado_comprobantes::insertar(
    std::span<const comprobante_nuevo> tanda) {
  s_->ids.clear();
  if (tanda.empty()) return {};
  if (auto* s = s_->cx.sesion_compartida()) {
    compartida::insertar_comprobantes(*s, s_->cliente, s_->sello, tanda, s_->ids);
    return s_->ids;
  }
  auto& st = s_->para(tanda.size());
  int p = 1;
  for (const auto& c : tanda) {
    // Sin copias: los textos siguen vivos hasta después del paso.
    st.ligar_sin_copia(p, s_->cliente).ligar_sin_copia(p + 1, c.fecha_factura);
    st.ligar_sin_copia(p + 2, c.cuit_emisor).ligar_sin_copia(p + 3, c.razon_social_emisor);
    st.ligar(p + 4, c.imp_neto).ligar(p + 5, c.imp_iva).ligar(p + 6, c.imp_total);
    st.ligar_sin_copia(p + 7, s_->sello);
    // Eight parameters per row: the second row starts at 9.
    p += 8;
  }
  st.paso();
  // Leaves the cached statement ready for new values, since SQLite refuses to bind on one that is
  // still running.
  st.reiniciar();
  // Los id de una tanda son consecutivos: quien guarda tiene el bloqueo de escritura y el id es
  // AUTOINCREMENT.
  std::int64_t id = s_->cx.ultimo_id() - static_cast<std::int64_t>(tanda.size()) + 1;
  // With a last id of 120 and 3 rows, id starts at 120 - 3 + 1 = 118 and the batch gets 118, 119,
  // 120, in its own order.
  for (std::size_t i = 0; i < tanda.size(); ++i) s_->ids.push_back(id++);
  return s_->ids;
}

// The shared branch replaces ids with what compartida returns; the local one leaves the list as it
// came.
void marcar_notificados(conexion& cx, std::vector<std::int64_t>& ids) {
  if (auto* s = cx.sesion_compartida()) {
    ids = compartida::marcar_notificados(*s, ids);
    return;
  }
  // Los id van como un único parámetro, un arreglo JSON.
  std::string lista = "[";
  // Ids 3 and 7 give "[3,7]". An empty list gives "[]", which matches no row. A single parameter
  // keeps the SQL fixed however many ids there are.
  for (std::int64_t id : ids) {
    if (lista.size() > 1) lista += ',';
    lista += std::to_string(id);
  }
  lista += ']';
  auto marcar = cx.preparar(
      "UPDATE comprobantes_historicos SET notificado = 1 "
      "WHERE id IN (SELECT value FROM json_each(?))");
  marcar.ligar(1, lista);
  marcar.paso();
}

namespace {

// Las columnas de comprobante_guardado, en este orden, para leerlas con comprobante_de.
constexpr const char* COLUMNAS_COMPROBANTE =
    "cliente, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, imp_iva, imp_total, "
    "fecha_auditoria";

// Relies on the column order above. A NULL cliente, fecha_factura or razon_social becomes empty
// text, while the other fields keep the difference between NULL and a value.
comprobante_guardado comprobante_de(const sentencia& st) {
  return {.cliente = st.texto(0).value_or(""),
          .fecha_factura = st.texto(1).value_or(""),
          .cuit_emisor = st.texto(2),
          .razon_social = st.texto(3).value_or(""),
          .imp_neto = st.real(4),
          .imp_iva = st.real(5),
          .imp_total = st.real(6),
          .fecha_auditoria = st.texto(7)};
}

}  // namespace

void leer_por_id(
    conexion& cx, std::span<const std::int64_t> ids,
    const std::function<void(std::size_t posicion, comprobante_guardado fila)>& por_fila) {
  if (auto* s = cx.sesion_compartida()) return compartida::leer_por_id(*s, ids, por_fila);
  auto st = cx.preparar(std::string("SELECT ") + COLUMNAS_COMPROBANTE +
                        " FROM comprobantes_historicos WHERE id = ?");
  // An id without a row produces no callback, so posicion, the index in ids, is what ties a result
  // to its request.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    st.reiniciar();
    st.ligar(1, ids[i]);
    if (st.paso()) por_fila(i, comprobante_de(st));
  }
}

// Only the column goes through UPPER, so cliente must arrive already in upper case to match.
void recorrer_notificados(conexion& cx, std::string_view cliente,
                          const std::function<void(comprobante_guardado fila)>& por_fila) {
  if (auto* s = cx.sesion_compartida())
    return compartida::recorrer_notificados(*s, cliente, por_fila);
  auto st = cx.preparar(std::string("SELECT ") + COLUMNAS_COMPROBANTE +
                        " FROM comprobantes_historicos "
                        "WHERE UPPER(cliente) = ? AND notificado = 1 ORDER BY id");
  st.ligar(1, cliente);
  while (st.paso()) por_fila(comprobante_de(st));
}

// Returns the last id visited, or nullopt if there was none, so a caller can ask for the next page
// from that id plus one. Rows that are not pending still arrive, with only their id, so the page
// advances past them.
std::optional<std::int64_t> recorrer_desde(
    conexion& cx, std::int64_t desde, std::int64_t filas,
    const std::function<void(const fila_de_novedades&)>& por_fila) {
  if (auto* s = cx.sesion_compartida())
    return compartida::recorrer_desde(*s, desde, filas, por_fila);
  auto st = cx.preparar(
      "SELECT id, notificado = 0, cliente, cuit_emisor, imp_total FROM comprobantes_historicos "
      "WHERE id >= ? ORDER BY id LIMIT ?");
  st.ligar(1, desde);
  st.ligar(2, filas);
  std::optional<std::int64_t> ultimo;
  while (st.paso()) {
    ultimo = st.entero(0);
    const bool pendiente = !st.es_nulo(1) && st.entero(1) == 1;
    por_fila({.id = *ultimo,
              .pendiente = pendiente,
              .cliente = pendiente ? st.vista(2) : std::string_view(),
              .cuit_emisor = pendiente ? st.vista_o_nulo(3) : std::nullopt,
              .imp_total = pendiente ? st.real(4) : std::nullopt});
  }
  return ultimo;
}

// false means the walk cannot be relied on: the base is not UTF-8, or a cliente is neither text
// nor NULL. In the second case por_fila may already have run for earlier rows, so the caller must
// discard what it gathered.
bool recorrer_clientes(conexion& cx,
                       const std::function<void(std::string_view cliente)>& por_fila) {
  if (auto* s = cx.sesion_compartida()) return compartida::recorrer_clientes(*s, por_fila);
  auto codificacion = cx.preparar("PRAGMA encoding");
  if (!codificacion.paso() || codificacion.vista(0) != "UTF-8") return false;
  // Sin WHERE ni funciones en la consulta, que duplicarían el costo por fila.
  auto st = cx.preparar("SELECT cliente FROM comprobantes_historicos");
  while (st.paso()) {
    if (!st.es_texto(0)) {
      if (st.es_nulo(0)) continue;
      return false;
    }
    por_fila(st.vista(0));
  }
  return true;
}

std::vector<std::string> clientes_agrupados(conexion& cx) {
  if (auto* s = cx.sesion_compartida()) return compartida::clientes_agrupados(*s);
  std::vector<std::string> clientes;
  // "Ana" and "ANA" come out as one "ANA". The order follows the smallest original spelling in
  // each group, not the upper-case name.
  auto st = cx.preparar(
      "SELECT UPPER(cliente) FROM comprobantes_historicos "
      "WHERE cliente IS NOT NULL AND cliente != '' GROUP BY UPPER(cliente) "
      "ORDER BY MIN(cliente)");
  while (st.paso()) clientes.push_back(st.texto(0).value_or(""));
  return clientes;
}

std::int64_t borrar_cliente(conexion& cx, std::string_view cliente) {
  if (auto* s = cx.sesion_compartida()) return compartida::borrar_cliente(*s, cliente);
  auto st = cx.preparar("DELETE FROM comprobantes_historicos WHERE UPPER(cliente) = ?");
  st.ligar(1, cliente);
  st.paso();
  // Read straight after the DELETE, before another statement on cx can alter the count.
  return cx.cambios();
}

}  // namespace brenvia::almacen
