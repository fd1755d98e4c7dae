// Carga del padrón APOC: convierte el contenido de una lista (descargada o subida) en la tabla
// base_apoc, reemplazándola entera en una sola transacción.
#pragma once

#include <cstdint>
#include <string_view>

namespace brenvia::lista {

// Reemplaza base_apoc con los CUIT del contenido y devuelve cuántos registros leyó (contando
// repeticiones). Con 0 registros la tabla queda como estaba. Ante cualquier falla (ZIP ilegible,
// base bloqueada más de 5 s, disco lleno) lanza la excepción y la tabla también queda como estaba.
std::int64_t procesar_contenido_apoc(std::string_view content_bytes);

}  // namespace brenvia::lista
