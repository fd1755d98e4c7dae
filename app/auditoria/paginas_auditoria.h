// Las páginas de resultado de una auditoría: la tabla de hallazgos, la tarjeta sin novedades y la
// tarjeta de error (los importes, con aplicacion::formato_importe). No tocan la base ni el último
// reporte.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auditoria/hallazgo.h"
#include "web/marco_pagina.h"

namespace brenvia::auditoria {

// Lo que una corrida guardó cortado por pasar de entrada::MAXIMO_CARACTERES_GUARDADOS caracteres.
struct cortes_de_ingreso {
  bool cliente = false;              // el nombre del cliente del formulario
  std::size_t fechas = 0;            // fechas de factura de comprobantes guardados
  std::size_t razones_sociales = 0;  // nombres de emisor de comprobantes guardados
};

// Las frases que dicen, una sola vez, qué se guardó cortado (ninguna si nada).
std::vector<std::string> avisos_de_cortes(const cortes_de_ingreso& cortes);

// Lo que una corrida leyó del archivo subido, para decirlo en su página.
// Cuántos comprobantes con CUIT inválido se muestran a lo sumo (los demás solo se cuentan).
inline constexpr std::size_t MAXIMO_CUITS_INVALIDOS_MOSTRADOS = 1000;

struct lectura_del_archivo {
  bool hubo_archivo = false;            // false: la subida vacía (el botón "Revisar" del tablero)
  std::size_t comprobantes = 0;         // líneas con un comprobante
  std::size_t nuevos = 0;               // de ellos, los que se guardaron (el resto ya estaba)
  std::size_t lineas_con_texto = 0;     // líneas que no son solo espacios
  std::size_t notacion_cientifica = 0;  // líneas sin comprobante con un CUIT en notación
                                        // científica
  std::string origen;                   // ver entrada::texto_subido::origen
  std::string primera_linea;            // la primera línea con texto, en UTF-8 y corta
  std::size_t cuits_invalidos = 0;      // comprobantes con el CUIT de emisor inválido
  std::vector<comprobante_cuit_invalido> con_cuit_invalido;  // los primeros, en orden del archivo
};

// La frase que dice cuántos comprobantes se leyeron y cuántos eran nuevos, o que no se subió
// archivo.
std::string frase_de_lectura(const lectura_del_archivo& leido);
// La frase del aviso de los CUIT en notación científica (vacía si no hubo ninguno).
std::string frase_de_notacion_cientifica(std::size_t lineas);

// Las páginas de resultado de una corrida llevan los avisos de sus cortes y lo que leyó. Si un
// archivo no dio ningún comprobante, la de hallazgos (de los pendientes guardados) lo avisa arriba.
std::string pagina_hallazgos(const std::string& cliente, const std::vector<hallazgo>& hallazgos,
                             const cortes_de_ingreso& cortes = {},
                             const lectura_del_archivo& leido = {});

// La misma tabla con otro título (ya en HTML), otra bajada, otro enlace de exportación, bajo la
// bajada avisos ya en HTML, bajo la tabla otra sección ya en HTML, y otros botones (ya en HTML)
// antes del de exportar.
std::string pagina_tabla_hallazgos(const std::string& titulo_html, const char* bajada,
                                   const std::string& enlace_exportar,
                                   const std::vector<hallazgo>& hallazgos,
                                   const std::string& avisos_html = "",
                                   const std::string& pie_html = "",
                                   const std::string& otros_botones_html = "");
// Sin hallazgos. Con alertas_dadas (las alertas ya informadas del cliente que siguen en el padrón)
// no dice que todo el historial está limpio: dice cuántas son y lleva a verlas.
std::string pagina_sin_novedades(const std::string& cliente, const cortes_de_ingreso& cortes = {},
                                 const lectura_del_archivo& leido = {},
                                 std::size_t alertas_dadas = 0);
// La tarjeta verde de "sin novedades", que usan también otras páginas sin nada que avisar.
extern const aplicacion::estilo_tarjeta ESTILO_SIN_NOVEDADES;

// La corrida sin hallazgos cuando el padrón está vacío: no se cruzó nada, no es "sin novedades".
std::string pagina_sin_base_apoc(const std::string& cliente, const cortes_de_ingreso& cortes = {},
                                 const lectura_del_archivo& leido = {});
// Un archivo que no dio ningún comprobante (y los pendientes guardados no dieron hallazgos): la
// tarjeta de aviso con lo que se encontró en su lugar.
std::string pagina_sin_comprobantes(const std::string& cliente, const lectura_del_archivo& leido,
                                    const cortes_de_ingreso& cortes, bool padron_vacio);
std::string pagina_error_auditoria(const std::string& err_msg);
// La corrida guardó comprobantes nuevos del archivo y falló después, al cruzarlos o al marcar los
// informados (err_msg): lo guardado queda y la página lo dice, con cómo terminar el cruce.
std::string pagina_guardado_sin_cruce(const std::string& cliente, const lectura_del_archivo& leido,
                                      const std::string& err_msg);

}  // namespace brenvia::auditoria
