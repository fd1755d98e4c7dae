// El valor de Content-Disposition de una descarga con su nombre: lo usan los libros de la auditoría
// y el respaldo de la base.
#pragma once

#include <string>
#include <string_view>

namespace brenvia::aplicacion {

// `attachment; filename="…"; filename*=UTF-8''…` para una descarga de nombre ya completo (con su
// extensión), como pide RFC 6266. El `filename` es un respaldo en ASCII visible sin comillas,
// barras ni controles (Ñ → N, lo demás "_"); el `filename*` es el nombre en UTF-8 con "%HH", con
// los controles y las barras del nombre como "_". Ningún nombre puede agregar parámetros ni
// cabeceras.
std::string disposicion_adjunto(std::string_view nombre);

}  // namespace brenvia::aplicacion
