// Lectura de una línea de un archivo "Mis Comprobantes": el emisor se encuentra por contenido (el
// primer campo con un CUIT), la fecha es el primer campo, la razón social el campo que sigue al
// CUIT (o el siguiente), y los importes los tres primeros números positivos leídos desde el final.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "entrada/texto_subido.h"

namespace brenvia::auditoria {

// Un comprobante leído de una línea. Los textos ya están en UTF-8: cuando la línea ya los tenía así
// son vistas dentro de ella, que debe seguir viva mientras se usen (ver entrada::texto_utf8). La
// fecha y la razón social tienen a lo sumo entrada::MAXIMO_CARACTERES_GUARDADOS caracteres: una
// más larga viene cortada (ver entrada::cortar_si_largo) y lo dice su marca.
struct linea_comprobante {
  entrada::texto_utf8 fecha_factura;
  entrada::texto_utf8 cuit_emisor;
  entrada::texto_utf8 razon_social_emisor;
  double imp_neto = 0;
  double imp_iva = 0;
  double imp_total = 0;
  bool fecha_cortada = false;
  bool razon_social_cortada = false;
};

// El comprobante de una línea de abrir_texto_subido, escrita en `cod` (la codificación de sus
// líneas), o nada si la línea no tiene ningún CUIT. Nunca falla.
std::optional<linea_comprobante> leer_linea_comprobante(
    std::string_view linea, entrada::codificacion cod = entrada::codificacion::latin1);

// true si algún campo de la línea es un CUIT escrito en notación científica, como lo deja Excel
// al guardar una columna de CUIT como número ("2,01235E+10", "2.0123456789E+10"): un número de
// once cifras con su exponente 10, cuyos dígitos ya no están. Los campos se separan como en
// leer_linea_comprobante.
bool tiene_cuit_en_notacion_cientifica(std::string_view linea,
                                       entrada::codificacion cod = entrada::codificacion::latin1);

// El valor de un campo: "." es separador de miles y "," decimal; admite signo, exponente, "inf" e
// "infinity", y "_" entre dígitos. Todo lo que no es un número así lee 0 (también "nan").
// Un número demasiado grande da infinito; uno demasiado chico, 0.
double leer_importe(std::string_view campo,
                    entrada::codificacion cod = entrada::codificacion::latin1);

}  // namespace brenvia::auditoria
