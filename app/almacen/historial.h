// La tabla comprobantes_historicos: cada comprobante auditado de cada cliente, con la hora de su
// auditoría y si ya se notificó. La tabla no tiene índice (el archivo es también formato de
// intercambio), así que toda lectura por cliente recorre la tabla: las operaciones están hechas
// para recorrerla una vez. Cada una recibe una conexión abierta y lee o escribe dentro de la
// transacción que tenga; las que recorren dan cada fila a una función, con vistas que valen solo
// durante esa llamada.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvia::almacen {

class conexion;

// Un comprobante guardado, con los textos tal como están (NULL como vacío, salvo donde importa).
struct comprobante_guardado {
  std::string cliente;
  std::string fecha_factura;
  std::optional<std::string> cuit_emisor;  // sin limpiar
  std::string razon_social;
  std::optional<double> imp_neto;
  std::optional<double> imp_iva;
  std::optional<double> imp_total;
  std::optional<std::string> fecha_auditoria;
};

// --- La auditoría de un cliente ---

// El menor y el mayor id del historial; nada si está vacío. Leer cada extremo aparte es barato:
// juntos en una sola consulta, el motor recorrería la tabla entera.
struct extremos_ids {
  std::int64_t menor, mayor;
};
std::optional<extremos_ids> leer_extremos_ids(conexion& cx);

// Una fila de un cliente vista para la auditoría: su emisor y su fecha (para la clave de
// comprobante repetido) y si está pendiente (notificado = 0).
struct fila_del_cliente {
  std::int64_t id;
  std::optional<std::string_view> cuit_emisor;
  std::optional<std::string_view> fecha_factura;
  bool pendiente;
};
using por_fila_del_cliente = std::function<void(const fila_del_cliente&)>;
// Dentro de la transacción de cx, espera (hasta 5 s) a ser el único puesto que trabaja con ese
// cliente (el nombre ya normalizado) hasta confirmar o descartar: con la base compartida, dos
// puestos que auditan al mismo cliente van uno después del otro; con el archivo local no hace
// nada (escribir ya toma el archivo entero).
void reservar_cliente(conexion& cx, std::string_view cliente);

// Las filas de `cliente` (exacto) con id entre desde y hasta, ambos incluidos, en orden de id.
void recorrer_cliente(conexion& cx, std::string_view cliente, std::int64_t desde,
                      std::int64_t hasta, const por_fila_del_cliente& por_fila);
// Las filas pendientes de `cliente` (exacto), en orden de id: su id y su emisor sin limpiar.
void recorrer_pendientes(
    conexion& cx, std::string_view cliente,
    const std::function<void(std::int64_t id, std::optional<std::string_view> cuit_emisor)>&
        por_fila);

// Un comprobante por guardar; los textos son vistas que deben seguir vivas hasta que vuelva la
// inserción.
struct comprobante_nuevo {
  std::string_view fecha_factura;
  std::string_view cuit_emisor;
  std::string_view razon_social_emisor;
  double imp_neto, imp_iva, imp_total;
};

// Guarda comprobantes de un cliente con un sello de auditoría, sin notificar, de a tandas de hasta
// FILAS_POR_TANDA en una sentencia (mucho más rápido que una por fila). El cliente y el sello no se
// copian: deben vivir tanto como el guardado. Quien guarda debe tener el bloqueo de escritura.
class guardado_comprobantes {
 public:
  static constexpr std::size_t FILAS_POR_TANDA = 256;

  guardado_comprobantes(conexion& cx, std::string_view cliente, std::string_view sello);
  ~guardado_comprobantes();
  guardado_comprobantes(const guardado_comprobantes&) = delete;
  guardado_comprobantes& operator=(const guardado_comprobantes&) = delete;

  // Inserta la tanda (a lo sumo FILAS_POR_TANDA) y devuelve el id de cada comprobante en el mismo
  // orden; valen hasta la próxima inserción.
  std::span<const std::int64_t> insertar(std::span<const comprobante_nuevo> tanda);

 private:
  struct sentencias;
  std::unique_ptr<sentencias> s_;
};

// Marca notificadas, en una sentencia, las filas de esos id. Deja en ids las que marcó: con la base
// compartida, una que otro puesto ya marcó (y ya informó) sale de la lista; con el archivo local,
// quedan todas.
void marcar_notificados(conexion& cx, std::vector<std::int64_t>& ids);

// Lee las filas de esos id, en el mismo orden, y da cada una con su posición en ids; una que no
// está (otro la borró) se salta.
void leer_por_id(
    conexion& cx, std::span<const std::int64_t> ids,
    const std::function<void(std::size_t posicion, comprobante_guardado fila)>& por_fila);

// --- Las alertas ---

// Las filas ya notificadas cuyo UPPER(cliente) es `cliente`, en orden de id.
void recorrer_notificados(conexion& cx, std::string_view cliente,
                          const std::function<void(comprobante_guardado fila)>& por_fila);

// --- La pasada de novedades ---

struct fila_de_novedades {
  std::int64_t id;
  bool pendiente;            // notificado = 0
  std::string_view cliente;  // vacío si es NULL
  std::optional<std::string_view> cuit_emisor;
  std::optional<double> imp_total;
};
// Las filas que siguen en orden de id desde el id `desde` inclusive, `filas` como mucho. Devuelve
// el id de la última, o nada si no quedaba ninguna.
std::optional<std::int64_t> recorrer_desde(
    conexion& cx, std::int64_t desde, std::int64_t filas,
    const std::function<void(const fila_de_novedades&)>& por_fila);

// --- La lista de clientes del tablero ---

// Da el cliente de cada fila que lo tiene (las de cliente NULL no), en el orden en que el motor las
// lee, sin agrupar ni ordenar. Si el orden del motor no es el de los bytes (algún cliente no es
// texto, o el archivo no está en UTF-8), deja de recorrer y devuelve false: la lista sale entonces
// de clientes_agrupados.
bool recorrer_clientes(conexion& cx, const std::function<void(std::string_view cliente)>& por_fila);
// La lista por definición: los UPPER(cliente) distintos de las filas cuyo cliente no es nulo ni
// vacío, en orden del menor cliente guardado de cada grupo.
std::vector<std::string> clientes_agrupados(conexion& cx);

// --- La eliminación ---

// Borra las filas cuyo UPPER(cliente) es `cliente`, dentro de la transacción de cx, y dice
// cuántas borró.
std::int64_t borrar_cliente(conexion& cx, std::string_view cliente);

}  // namespace brenvia::almacen
