// Los archivos que el programa lleva adentro y sirve él mismo, para que las páginas se vean igual
// sin internet: hoy, el script de estilos de URL_TAILWIND.
#pragma once

#include <string_view>

namespace brenvia::aplicacion {

// Los bytes del script de estilos incrustado.
std::string_view script_tailwind();

// Registra GET /recursos/tailwind.js, con las mismas negativas que toda ruta.
void registrar_rutas_recursos();

}  // namespace brenvia::aplicacion
