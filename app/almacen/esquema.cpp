/*
 * Keeps the table list as one static object handed out by reference, and turns an entry of it into
 * SQL text by joining column names and declarations.
 */
#include "almacen/esquema.h"

namespace brenvia::almacen {

const std::vector<tabla>& tablas_programa() {
  // Built once, on the first call, even if several threads race to it.
  static const std::vector<tabla> tablas = {
      {"base_apoc",
       {{"cuit", clase::texto, "TEXT PRIMARY KEY"}, {"fecha_inclusion", clase::texto, "TEXT"}}},
      {"comprobantes_historicos",
       {{"id", clase::id, "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"cliente", clase::texto, "TEXT"},
        {"fecha_factura", clase::texto, "TEXT"},
        {"cuit_emisor", clase::texto, "TEXT"},
        {"razon_social_emisor", clase::texto, "TEXT"},
        {"imp_neto", clase::numero, "REAL"},
        {"imp_iva", clase::numero, "REAL"},
        {"imp_total", clase::numero, "REAL"},
        {"fecha_auditoria", clase::texto, "TEXT"},
        {"notificado", clase::entero, "INTEGER DEFAULT 0", true}}},
      {"configuracion",
       {{"clave", clase::texto, "TEXT PRIMARY KEY"}, {"valor", clase::texto, "TEXT"}}},
  };
  return tablas;
}

std::string sql_crear(const tabla& t) {
  // IF NOT EXISTS leaves an existing table untouched, so a column added to the list does not reach
  // older databases through this statement.
  std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + t.nombre + " (";
  // For base_apoc this gives "cuit TEXT PRIMARY KEY, fecha_inclusion TEXT".
  for (std::size_t i = 0; i < t.columnas.size(); ++i)
    sql += std::string(i ? ", " : "") + t.columnas[i].nombre + " " + t.columnas[i].declaracion;
  return sql + ")";
}

}  // namespace brenvia::almacen
