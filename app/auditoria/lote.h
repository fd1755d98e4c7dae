// La auditoría por lotes (POST /auditar-lote): varios archivos de una vez, cada uno con el nombre
// de su cliente, auditados uno tras otro como corridas sueltas con todas sus reglas, y una página
// de resumen con una fila por cliente. Si algún ZIP trae varias exportaciones, antes de auditar
// se listan entrada por entrada para confirmar el cliente de cada una (POST /confirmar-lote). La
// tarjeta del tablero que arma el lote también vive aquí.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auditoria/hallazgo.h"

namespace brenvia::auditoria {

// Topes del lote: cada archivo tiene el de la auditoría suelta; todos juntos, y cuántos.
inline constexpr std::uint64_t TOPE_LOTE = 1ull << 30;
inline constexpr std::size_t MAXIMO_ARCHIVOS_LOTE = 500;

// El resultado de un archivo del lote.
struct resultado_lote {
  std::string archivo;  // el nombre de archivo que mandó el navegador
  std::string cliente;  // normalizado; vacío si no llegó a auditarse
  std::size_t nuevas = 0, cambios = 0, comprobantes = 0, cuits_invalidos = 0;
  double en_juego = 0;  // suma de los totales de sus hallazgos
  std::string error;    // vacío si se auditó
};

// El último lote: sus filas, en el orden de la página, y todos sus hallazgos.
struct reporte_lote {
  std::vector<resultado_lote> filas;
  std::vector<hallazgo> hallazgos;
  std::string sello;  // "AAAAMMDD_HHMM" de cuando terminó
};
reporte_lote leer_ultimo_lote();

// Ordena las filas: primero las más afectadas (más en juego, después más hallazgos), después las
// limpias y al final las que fallaron, cada grupo por nombre.
void ordenar_resumen(std::vector<resultado_lote>& filas);

// La página de resumen de un lote.
std::string pagina_resumen_lote(const std::vector<resultado_lote>& filas, bool padron_vacio);

// La tarjeta del tablero, con su script: elegir los archivos, el cliente de cada uno (sugerido del
// nombre del archivo, con los nombres guardados como sugerencias del datalist clientes_guardados)
// y enviarlos.
std::string tarjeta_lote();

void registrar_ruta_lote();

}  // namespace brenvia::auditoria
