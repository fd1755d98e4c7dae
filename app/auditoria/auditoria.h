// La auditoría de un cliente (POST /auditar): guarda en el historial los comprobantes nuevos del
// archivo, cruza todo lo pendiente del cliente con el padrón, marca lo reportado y deja los
// hallazgos como último reporte para exportar.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auditoria/hallazgo.h"
#include "auditoria/paginas_auditoria.h"

namespace brenvia::almacen {
class conexion;
}

namespace brenvia::auditoria {

// El sello de auditoría "%d/%m/%Y %H:%M" de la hora local actual.
std::string sello_auditoria();

// Una corrida completa con el sello dado. Devuelve los hallazgos en orden de id. Lanza ante
// cualquier falla, dejando en la base lo que ya se confirmó (ver la página de error).
// soltar_archivo, si se da, se llama en cuanto los comprobantes del archivo quedaron guardados:
// desde entonces la corrida no vuelve a mirar `archivo`, y quien llama puede soltarlo.
std::vector<hallazgo> ejecutar_auditoria(const std::string& cliente, std::string_view archivo,
                                         const std::string& fecha_actual_sistema,
                                         const std::function<void()>& soltar_archivo = {});

// Lo que se llama con la conexión y el cliente justo antes de confirmar la transacción que guarda
// sus comprobantes nuevos (la lista de clientes del tablero se entera así sin releer el
// historial). Lo fija quien arma el programa; el módulo no sabe quién escucha.
using aviso_guardado = std::function<void(almacen::conexion& cx, const std::string& cliente)>;
// Lo que deja una corrida: sus hallazgos, lo que guardó cortado del archivo (cortes.cliente queda
// en false: el nombre llega ya normalizado) y lo que leyó de él.
struct corrida_auditoria {
  std::vector<hallazgo> hallazgos;
  cortes_de_ingreso cortes;
  lectura_del_archivo leido;
};
// ejecutar_auditoria, que además cuenta las fechas y razones sociales que guardó cortadas y lo que
// leyó del archivo. Un archivo vacío no se lee (es la subida del botón "Revisar": se cruzan solo
// los pendientes guardados); cualquier otro se abre con entrada::abrir_comprobantes_subidos.
corrida_auditoria correr_auditoria(const std::string& cliente, std::string_view archivo,
                                   const std::string& fecha_actual_sistema,
                                   const std::function<void()>& soltar_archivo = {});

void al_guardar_comprobantes(aviso_guardado aviso);

// El texto para el usuario de una falla de la corrida: de la base, del archivo o cualquier otra.
std::string texto_de_falla(const std::exception& e);
// true si no hay ninguna base APOC cargada.
bool padron_vacio();

void registrar_ruta_auditoria();

}  // namespace brenvia::auditoria
