// Exportación del último reporte a un libro XLSX (GET /exportar-excel), armado entero en memoria.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auditoria/hallazgo.h"

namespace brenvia::aplicacion {
struct respuesta;
}

namespace brenvia::auditoria {

// "APOC " y los diez primeros caracteres del cliente, con los que una hoja no admite
// ([ ] : * ? / \ y controles) cambiados por "_", y sin apóstrofo final.
std::string nombre_hoja(const std::string& cliente);

// El valor de Content-Disposition de toda descarga con el nombre de un cliente,
// "{prefijo}{cliente}.xlsx" con a lo sumo 100 caracteres del cliente, como pide RFC 6266:
// `attachment; filename="…"; filename*=UTF-8''…`. El `filename` es un respaldo en ASCII visible
// sin comillas, barras ni controles (Ñ → N, lo demás "_"); el `filename*` es el nombre en UTF-8
// con "%HH", sin controles ni barras (ver aplicacion::disposicion_adjunto). Ningún cliente puede
// agregar parámetros ni cabeceras.
std::string disposicion_descarga(const std::string& cliente,
                                 const std::string& prefijo = "Reporte_APOC_");

// Los bytes del libro: una hoja con el encabezado y una fila por hallazgo y, si el archivo tenía
// comprobantes con el CUIT de emisor inválido, una segunda hoja "CUIT inválido" con ellos. Lanza
// std::runtime_error si el escritor falla.
std::string libro_xlsx(const reporte& r);

// Una celda de una tabla simple: texto, un importe (con el formato de los importes; ausente, la
// celda vacía) o una cantidad.
struct celda_libro {
  enum class clase { texto, importe, cantidad };
  std::string texto;
  std::optional<double> numero = std::nullopt;
  clase es = clase::texto;
};
// Una tabla simple para una hoja: su encabezado y sus filas.
struct tabla_libro {
  std::vector<std::string> encabezados;
  std::vector<std::vector<celda_libro>> filas;
};

// El libro de un lote: la hoja "Resumen" con la tabla dada y la hoja "Hallazgos" con todos los
// hallazgos del lote, con el formato de siempre. Lanza std::runtime_error si el escritor falla.
std::string libro_lote_xlsx(const tabla_libro& resumen, const std::vector<hallazgo>& hallazgos);

// La descarga del libro de esos hallazgos como "{prefijo}{cliente}.xlsx"; sin hallazgos, el JSON
// de error "No hay datos para exportar.".
aplicacion::respuesta descarga_libro(const reporte& r, const std::string& prefijo);

void registrar_ruta_exportacion();

}  // namespace brenvia::auditoria
