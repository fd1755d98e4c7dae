// La restauración de un respaldo subido, como operaciones sobre la base entera: adjuntar el
// archivo ajeno a una base nueva hecha por init_db, verificarlo sin correr nada de su SQL y copiar
// a ella solo sus filas. El archivo subido es de cualquiera: se rechaza lo que el programa no crea
// (mirando solo la lista del esquema, antes de leer una fila), y se comprueban su integridad, las
// columnas y las clases de valor que el programa lee, sus ids y el contador de id.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brenvia::almacen {

class conexion;

// Lo que la copia cambió de los nombres de cliente que traía el respaldo.
struct nombres_normalizados {
  std::int64_t nombres = 0;       // nombres de cliente distintos que se cambiaron
  std::int64_t comprobantes = 0;  // filas de esos nombres
  std::int64_t repetidos = 0;     // filas que por eso repiten cliente, emisor y fecha
};

// Cómo guarda un nombre de cliente una auditoría (deja igual un nombre ya guardado así).
using normalizador = std::function<std::string(std::string_view)>;

// Un respaldo subido adjunto, solo para leerlo, a una base nueva que init_db ya armó. Desde que se
// adjunta, ninguna sentencia corre disparadores ni vistas ni restricciones CHECK del archivo, y
// toda sentencia (las de la copia incluidas) se corta pasado `limite`. Las fallas del motor se
// lanzan como error_base_datos (para que quien llama las explique); las de un archivo que no es un
// respaldo, como std::runtime_error con el motivo para el usuario ("El archivo no es un respaldo
// de Brenvia: …", "El archivo de respaldo está dañado: …").
class respaldo_adjunto {
 public:
  // Adjunta `subida` a la base `nueva`. Un archivo en UTF-16 se rechaza con su motivo.
  respaldo_adjunto(const std::filesystem::path& subida, const std::filesystem::path& nueva,
                   std::chrono::steady_clock::time_point limite);
  ~respaldo_adjunto();
  respaldo_adjunto(const respaldo_adjunto&) = delete;
  respaldo_adjunto& operator=(const respaldo_adjunto&) = delete;

  // Verifica la lista del esquema, sin leer una fila: trae al menos una tabla del programa, cada
  // una es una tabla común, y nada que el programa no crea (tablas, índices, vistas, disparadores;
  // se aceptan los que agrega el motor).
  void verificar_esquema();

  // Verifica el resto (integridad; columnas y clases de valor que el programa lee; ids y contador
  // entre los que da el programa) y copia las filas a la base nueva, con sus id y el contador de
  // id; guarda cada nombre de cliente como lo da `normalizar`, descarta una fecha de carga del
  // padrón posterior a la hora actual y confirma. Llama a `al_verificar` (desde cualquier hilo)
  // cuando la integridad ya está comprobada. Debe venir después de verificar_esquema.
  nombres_normalizados verificar_y_copiar(const normalizador& normalizar,
                                          const std::function<void()>& al_verificar);

 private:
  void adjuntar();

  std::filesystem::path subida_;
  std::filesystem::path nueva_;
  std::chrono::steady_clock::time_point limite_;
  std::unique_ptr<conexion> cx_;
};

// Con la base compartida (restauracion_compartida.cpp), la restauración comprueba y arma `nueva`
// igual que con el archivo local, y después pone su contenido en la base compartida en vez de en
// el archivo; el respaldo escribe un archivo con el esquema de init_db. Así un respaldo hecho con
// cualquiera de las dos se restaura en cualquiera de las dos.

// Reemplaza el contenido de la base compartida por el de `nueva` (una base armada por init_db y
// llenada por respaldo_adjunto) en una sola transacción: los demás puestos ven el contenido viejo
// o el nuevo, nunca una mezcla, y un corte deja el viejo. Conserva los ids, sigue el contador de id
// del historial desde el de `nueva` (o su id mayor, si es más alto) y avisa el cambio a los demás
// puestos. Solo con la base compartida. Lanza error_base_datos.
void poner_en_la_compartida(const std::filesystem::path& nueva);

// Escribe en `archivo` (que no existe o está vacío) una base con el esquema de init_db y el
// contenido de la base compartida de un solo momento, con el contador de id del historial. Solo
// con la base compartida. Lanza error_base_datos.
void respaldar_la_compartida(const std::filesystem::path& archivo);

}  // namespace brenvia::almacen
