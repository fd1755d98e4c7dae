// La tabla configuracion: pares clave-valor del programa. Guarda si se aceptaron los términos y la
// hora de la última carga buena del padrón. Cada operación recibe una conexión abierta y lee o
// escribe dentro de la transacción que tenga.
#pragma once

#include <string>
#include <string_view>

namespace brenvia::almacen {

class conexion;

// La clave de configuracion con la hora local de la última carga buena del padrón
// ("AAAA-MM-DD HH:MM"): la anota la carga, la muestran el tablero y el informe del cliente, y la
// restauración la descarta si es posterior a la restauración.
inline constexpr const char* CLAVE_ULTIMA_CARGA = "ultima_carga_apoc";

// La hora de la última carga buena del padrón (CLAVE_ULTIMA_CARGA), leída en cx (dentro de su
// transacción, si tiene una); vacía si no está anotada.
std::string leer_ultima_carga(conexion& cx);
// Anota la hora de la carga en cx, dentro de la transacción que reemplaza el padrón: la lista y su
// fecha quedan juntas o ninguna.
void anotar_ultima_carga(conexion& cx, std::string_view fecha);

// true solo si la fila "terminos_aceptados" existe y su valor es exactamente el texto "1" (un blob
// con ese byte no cuenta), leído en cx (dentro de su transacción, si tiene una).
bool terminos_aceptados(conexion& cx);
// Crea la fila de términos sin aceptar si falta (init_db, en su transacción).
void asegurar_fila_terminos(conexion& cx);
// Pone "1" en la fila de términos existente (no crea la fila) y confirma.
void aceptar_terminos_en_base();

}  // namespace brenvia::almacen
