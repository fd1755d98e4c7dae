// Cómo atiende el servidor HTTP cada conexión: un solo pedido por conexión, un hilo por conexión
// (hasta un tope; las que lo superan esperan en fila), un tiempo total para que el cliente mande
// las cabeceras y un tope a su tamaño. Lo que el cliente mande después de su pedido se descarta sin
// leerse como pedido.
// Es parte del servicio web y lo usa solo servicio_web.cpp: expone cpp-httplib.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace brenvia::aplicacion {

// Segundos que tiene una conexión, desde que se acepta, para mandar sus cabeceras enteras.
inline constexpr int SEGUNDOS_PARA_CABECERAS = 10;

// Tope del bloque de cabeceras de un pedido. Los bytes se cuentan desde el primero de la línea de
// pedido hasta el salto de la línea vacía que cierra el bloque, todo incluido (saltos también); las
// líneas de cabecera, sin contar la línea de pedido ni la vacía final. Un pedido que pasa
// cualquiera de los dos recibe 431 y la conexión se cierra antes de que la biblioteca lea el byte
// de más: ninguna cabecera de más llega a guardarse y la negativa va antes de mirar la clave.
inline constexpr std::size_t BYTES_MAXIMOS_CABECERAS = 64 * 1024;
inline constexpr int LINEAS_MAXIMAS_CABECERA = 100;

class servidor_un_pedido : public httplib::Server {
 public:
  servidor_un_pedido();

  // Avisa que las cabeceras del pedido que atiende este hilo llegaron enteras: desde ahí cada
  // lectura vuelve a tener su espera habitual. Se llama desde el manejador previo al ruteo.
  static void cabeceras_completas();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace brenvia::aplicacion
