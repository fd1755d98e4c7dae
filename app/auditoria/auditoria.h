// La auditoría de un cliente (POST /auditar): guarda en el historial los comprobantes nuevos del
// archivo, cruza todo lo pendiente del cliente con el padrón, marca lo reportado y deja los
// hallazgos como último reporte para exportar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvia::auditoria {

// Un hallazgo: un comprobante del historial cuyo emisor está en el padrón. Textos en UTF-8.
// Los importes ausentes (solo posibles en una base restaurada de otro lado) son nullopt.
struct hallazgo {
  std::string cliente;
  std::string fecha_factura;
  std::string cuit_emisor;
  std::string razon_social;
  std::optional<double> imp_neto;
  std::optional<double> imp_iva;
  std::optional<double> imp_total;
  std::string inclusion_apoc;
  std::string deteccion;  // "NUEVA ALERTA (...)" o "CAMBIO DE ESTADO ARCA (Auditado orig: ...)"
  bool es_nuevo = false;
};

// El último reporte: los hallazgos de la última corrida que terminó y el nombre de su cliente,
// siempre leídos y reemplazados juntos bajo bloqueo_reporte.
struct reporte {
  std::vector<hallazgo> hallazgos;
  std::string cliente;
};
reporte leer_ultimo_reporte();
void reemplazar_ultimo_reporte(reporte r);

// El nombre de cliente normalizado: recortado y en mayúsculas por las reglas de Unicode.
std::string normalizar_cliente(std::string_view cliente);

// El sello de auditoría "%d/%m/%Y %H:%M" de la hora local actual.
std::string sello_auditoria();

// Una corrida completa con el sello dado. Devuelve los hallazgos en orden de id. Lanza ante
// cualquier falla, dejando en la base lo que ya se confirmó (ver la página de error).
std::vector<hallazgo> ejecutar_auditoria(const std::string& cliente, std::string_view archivo,
                                         const std::string& fecha_actual_sistema);

void registrar_ruta_auditoria();

}  // namespace brenvia::auditoria
