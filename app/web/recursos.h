// Los archivos que el programa lleva adentro y sirve él mismo, para que las páginas se vean igual
// sin internet: el script de estilos de URL_TAILWIND y el icono del programa.
#pragma once

#include <string_view>

namespace brenvia::aplicacion {

// Los bytes del script de estilos incrustado.
std::string_view script_tailwind();

// Los bytes del icono del programa (.ico de 16, 32, 48 y 256 píxeles).
std::string_view icono_programa();

// Registra GET /recursos/tailwind.js y GET /favicon.ico, con las mismas negativas que toda ruta
// (la clave incluida: el navegador pide el icono con la misma credencial que la página).
void registrar_rutas_recursos();

}  // namespace brenvia::aplicacion
