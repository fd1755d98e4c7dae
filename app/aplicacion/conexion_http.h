// Cómo atiende el servidor HTTP cada conexión: un solo pedido por conexión, un hilo por conexión
// (hasta un tope; las que lo superan esperan en fila) y un tiempo total para que el cliente mande
// las cabeceras. Lo que el cliente mande después de su pedido se descarta sin leerse como pedido.
// Es parte del servicio web y lo usa solo servicio_web.cpp: expone cpp-httplib.
#pragma once

#include <httplib.h>

namespace brenvia::aplicacion {

// Segundos que tiene una conexión, desde que se acepta, para mandar sus cabeceras enteras.
inline constexpr int SEGUNDOS_PARA_CABECERAS = 10;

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
