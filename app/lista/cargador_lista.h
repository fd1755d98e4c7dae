// Carga del padrón APOC: convierte el contenido de una lista (descargada o subida) en la tabla
// base_apoc, reemplazándola entera en una sola transacción.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvia::lista {

// Reemplaza base_apoc con los CUIT del contenido y devuelve cuántos registros leyó (contando
// repeticiones). Con fecha_carga, la anota en almacen::CLAVE_ULTIMA_CARGA en la misma transacción:
// la lista y su fecha quedan juntas o ninguna. Con 0 registros la tabla queda como estaba (y la
// fecha). Ante cualquier falla (ZIP ilegible, base bloqueada más de 5 s, disco lleno, la fecha que
// no se puede escribir) lanza la excepción y la tabla también queda como estaba.
std::int64_t procesar_contenido_apoc(std::string_view content_bytes,
                                     const std::optional<std::string>& fecha_carga = std::nullopt);

// Lo que dejó una carga de la lista descargada: los registros leídos (contando repeticiones) y
// las filas de base_apoc antes y después.
struct carga_descargada {
  std::int64_t cargados = 0;
  std::int64_t filas_antes = 0;
  std::int64_t filas = 0;
};

// Como procesar_contenido_apoc, para la lista descargada, que se juzga por su contenido: una
// página (no es un ZIP y su primer byte que no es espacio es "<"), un contenido sin ningún CUIT o
// uno cuyos CUIT salen todos de campos con letras (un aviso en prosa) no es la lista y no se carga.
// Una lista que pasa esas pruebas se carga sea cual sea su tamaño: la descarga ya llegó entera
// (ver descargar_lista). Devuelve la carga, o nada si no era la lista (la tabla queda como
// estaba). Las fallas, como procesar_contenido_apoc.
std::optional<carga_descargada> procesar_descarga_apoc(
    std::string_view content_bytes, const std::optional<std::string>& fecha_carga = std::nullopt);

}  // namespace brenvia::lista
