// La base compartida de varios puestos detrás de la misma interfaz que el archivo local: solo el
// almacén incluye esta cabecera. Cada conexión del almacén abierta en modo compartido tiene una
// sesión: una conexión de libpq tomada de un fondo común (conectar cuesta más que una consulta) y
// la transacción que tenga abierta. Cada operación con nombre de padron.h, historial.h y
// configuracion.h tiene aquí su versión en el dialecto de PostgreSQL; base_datos.cpp y los
// archivos de cada tabla eligen cuál corre según la conexión. Toda falla sale como
// error_base_datos, con la frase en castellano de la base compartida, para que quien la explica no
// tenga que saber qué motor la dio.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "almacen/base_datos.h"
#include "almacen/historial.h"
#include "almacen/padron.h"

namespace brenvia::almacen::pg {
class conexion;
}  // namespace brenvia::almacen::pg

namespace brenvia::almacen::compartida {

// true si el programa usa la base compartida (BRENVIA_BASE, o lo que fijó fijar_cadena).
bool activa();
// Cambia la base compartida (nada: el archivo local) y olvida las conexiones del fondo. Para el
// arranque y las pruebas, sin conexiones del almacén abiertas.
void fijar_cadena(std::optional<std::string> cadena);
// "{host}/{base}", sin la contraseña.
std::string describir();

// Conecta, crea el esquema en una base vacía (o rechaza uno ajeno) y el contador de cambios.
void preparar();

using sesion_abierta = std::unique_ptr<sesion, cierre_sesion>;
sesion_abierta abrir();

// Abre la transacción si no hay una.
void comenzar(sesion& s);
// Lo que se avisa al confirmar una transacción que cambió datos (el aviso propio de la conexión y
// el observador del programa), con la huella de antes y la de después en el contador compartido.
using avisos_confirmacion =
    std::function<void(const huella_archivo& antes, const huella_archivo& despues)>;
void confirmar(sesion& s, const avisos_confirmacion& avisar);
void descartar(sesion& s);
huella_archivo huella(sesion& s);

// Los bloqueos de aviso entre puestos, dentro de la transacción (que se abre si falta).
void reservar_cliente(sesion& s, std::string_view cliente_normalizado);

// --- padron ---
void recorrer_padron(sesion& s, const fila_padron& por_fila);
std::int64_t filas_padron(sesion& s);
bool hay_padron(sesion& s);
std::int64_t version_padron(sesion& s);
std::optional<cuit_en_padron> buscar_cuit(sesion& s, std::string_view cuit);
// El reemplazo: empezar borra el padrón con el bloqueo de padrón tomado; escribir manda una tanda.
void empezar_reemplazo(sesion& s);
void escribir_padron(sesion& s, std::span<const std::string> cuits,
                     std::span<const std::string_view> fechas);

// --- historial ---
std::optional<extremos_ids> leer_extremos_ids(sesion& s);
void recorrer_cliente(sesion& s, std::string_view cliente, std::int64_t desde, std::int64_t hasta,
                      const por_fila_del_cliente& por_fila);
void recorrer_pendientes(
    sesion& s, std::string_view cliente,
    const std::function<void(std::int64_t id, std::optional<std::string_view> cuit_emisor)>&
        por_fila);
// Inserta la tanda y deja en ids el id de cada comprobante, en el mismo orden.
void insertar_comprobantes(sesion& s, std::string_view cliente, std::string_view sello,
                           std::span<const comprobante_nuevo> tanda,
                           std::vector<std::int64_t>& ids);
std::vector<std::int64_t> marcar_notificados(sesion& s, std::span<const std::int64_t> ids);
void leer_por_id(
    sesion& s, std::span<const std::int64_t> ids,
    const std::function<void(std::size_t posicion, comprobante_guardado fila)>& por_fila);
void recorrer_notificados(sesion& s, std::string_view cliente,
                          const std::function<void(comprobante_guardado fila)>& por_fila);
std::optional<std::int64_t> recorrer_desde(
    sesion& s, std::int64_t desde, std::int64_t filas,
    const std::function<void(const fila_de_novedades&)>& por_fila);
bool recorrer_clientes(sesion& s, const std::function<void(std::string_view cliente)>& por_fila);
std::vector<std::string> clientes_agrupados(sesion& s);
std::int64_t borrar_cliente(sesion& s, std::string_view cliente);

// --- configuracion ---
std::optional<std::string> leer_configuracion(sesion& s, std::string_view clave);
// Pone el valor; con solo_si_falta no cambia una fila que ya está.
void escribir_configuracion(sesion& s, std::string_view clave, std::string_view valor,
                            bool solo_si_falta);
// Cambia el valor de una fila que ya está (no la crea).
void cambiar_configuracion(sesion& s, std::string_view clave, std::string_view valor);

// --- la base entera (restauracion_compartida.cpp) ---
// Corre `trabajo` con la conexión de libpq de la sesión, dentro de su transacción (que se abre si
// falta), y da sus fallas como las demás operaciones. Con `escribe`, la confirmación sube el
// contador de cambios y avisa a los demás puestos.
void con_libpq(sesion& s, bool escribe, const std::function<void(pg::conexion&)>& trabajo);

// La falla de una operación propia del archivo local.
[[noreturn]] void no_disponible(const char* que);

}  // namespace brenvia::almacen::compartida
