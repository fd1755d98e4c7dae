// Exportación del último reporte a un libro XLSX (GET /exportar-excel), armado entero en memoria.
#pragma once

#include <string>
#include <vector>

#include "auditoria/hallazgo.h"

namespace brenvia::auditoria {

// "APOC " y los diez primeros caracteres del cliente, con los que una hoja no admite
// ([ ] : * ? / \ y controles) cambiados por "_", y sin apóstrofo final.
std::string nombre_hoja(const std::string& cliente);

// El valor de Content-Disposition para "Reporte_APOC_{cliente}.xlsx".
std::string disposicion_descarga(const std::string& cliente);

// Los bytes del libro: una hoja con el encabezado y una fila por hallazgo. Lanza
// std::runtime_error si el escritor falla.
std::string libro_xlsx(const reporte& r);

void registrar_ruta_exportacion();

}  // namespace brenvia::auditoria
