// La tabla base_apoc: el padrón APOC, un CUIT por fila con su fecha de inclusión. Se lee entero a
// memoria, se cuenta, se busca un CUIT y se reemplaza entero en cada carga. Cada operación recibe
// una conexión abierta y lee o escribe dentro de la transacción que tenga.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brenvia::almacen {

class conexion;

// Da a por_fila el CUIT y la fecha de inclusión ("" si falta) de cada fila, en el orden guardado
// (el de CUIT, si la cargó el programa). Las filas sin CUIT (solo en un archivo de otro lado) no
// se dan. Las vistas valen solo durante la llamada.
using fila_padron = std::function<void(std::string_view cuit, std::string_view fecha_inclusion)>;
void recorrer_padron(conexion& cx, const fila_padron& por_fila);

// Cuántas filas tiene el padrón.
std::int64_t filas_padron(conexion& cx);
// true si el padrón tiene alguna fila.
bool hay_padron(conexion& cx);
// Un valor que cambia con cada cambio confirmado del padrón, lo haga quien lo haga: mientras no
// cambie, lo contado del padrón sigue valiendo. Leído antes que el padrón, nunca acompaña a un
// padrón más viejo que el suyo. En el archivo local es el contador de cambios del archivo (cambia
// también con el historial); en la base compartida, uno propio del padrón, que las auditorías no
// mueven.
std::int64_t version_padron(conexion& cx);

// Lo que dice el padrón de un CUIT que figura en él: su fecha de inclusión, que puede faltar.
struct cuit_en_padron {
  std::optional<std::string> fecha_inclusion;
};
// El CUIT dado, tal cual (sin limpiarlo), si figura; si no, nada.
std::optional<cuit_en_padron> buscar_cuit(conexion& cx, std::string_view cuit);

// El reemplazo del padrón entero dentro de la transacción de cx: al crearse borra todas las filas
// (lo que abre la transacción y toma el bloqueo de escritura, con la espera de toda conexión), y
// agregar suma las nuevas de a tandas (mucho más rápido que una sentencia por fila). Nada se ve
// afuera hasta que quien llama confirme; descartar, o cerrar sin confirmar, deja el padrón de
// antes. Agregadas en orden de CUIT, cada fila cae junto a la anterior en la tabla y en su índice.
class reemplazo_padron {
 public:
  explicit reemplazo_padron(conexion& cx);
  ~reemplazo_padron();
  reemplazo_padron(const reemplazo_padron&) = delete;
  reemplazo_padron& operator=(const reemplazo_padron&) = delete;

  // Agrega una fila; de un CUIT repetido queda la última. El CUIT se copia; la fecha no: debe
  // seguir viva hasta terminar().
  void agregar(std::string_view cuit, std::string_view fecha_inclusion);
  // Escribe las filas que quedan en la tanda. Después no se agrega más.
  void terminar();

 private:
  struct tandas;
  std::unique_ptr<tandas> t_;
};

}  // namespace brenvia::almacen
