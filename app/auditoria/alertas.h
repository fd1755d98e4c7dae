// Las alertas ya dadas de un cliente, para verlas y exportarlas otra vez: cada comprobante de su
// historial que ya se notificó y cuyo emisor sigue hoy en el padrón (GET /alertas, su
// informe imprimible GET /informe y GET /exportar-alertas, con el parámetro cliente tal como lo
// lista el selector del tablero).
#pragma once

#include <string>
#include <vector>

#include "almacen/base_datos.h"
#include "auditoria/hallazgo.h"

namespace brenvia::auditoria {

// Las alertas del cliente (comparado con UPPER(cliente), como lo lista el selector), de la más
// vieja a la más nueva; su detalle es "ALERTA (Auditado: {fecha_auditoria})".
std::vector<hallazgo> leer_alertas(const std::string& cliente);
// Lo mismo en una conexión abierta, dentro de la lectura que ya tenga.
std::vector<hallazgo> leer_alertas(almacen::conexion& cx, const std::string& cliente);

void registrar_rutas_alertas();

}  // namespace brenvia::auditoria
