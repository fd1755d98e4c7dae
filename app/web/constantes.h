// Constantes de todo el programa: la versión, el puerto del servicio y el tamaño de la ventana.
// No depende de nada: cualquier módulo puede incluirla.
#pragma once

namespace brenvia::aplicacion {

inline constexpr const char* VERSION_APP = "1.0";
inline constexpr int PUERTO_SERVICIO = 8000;
inline constexpr int ANCHO_VENTANA = 1180;
inline constexpr int ALTO_VENTANA = 860;

}  // namespace brenvia::aplicacion
