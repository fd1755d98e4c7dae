// El texto de estado de la sincronización del padrón, compartido entre la tarea que descarga y
// las páginas que lo muestran. Un solo valor en memoria bajo su propio bloqueo; lo copian bajo
// ese bloqueo quien lo lee y quien lo escribe, desde cualquier hilo.
#pragma once

#include <string>

namespace brenvia::lista {

// El texto de estado actual ("Verificando ARCA..." hasta la primera escritura).
std::string leer_estado_sincro();
// Reemplaza el texto de estado.
void escribir_estado_sincro(const std::string& texto);

}  // namespace brenvia::lista
