// El cargador toma el bloqueo de escritura con el DELETE antes de leer las líneas, y solo confirma
// si leyó al menos un CUIT: si no, cerrar la conexión descarta el DELETE y la lista anterior queda.
// Cada registro se inserta apenas se lee, en el orden del archivo, dentro de esa misma
// transacción: el resultado es el de juntarlos todos antes, pero la memoria no crece con la lista.
#include "lista/cargador_lista.h"

#include <string>

#include "almacen/base_datos.h"
#include "entrada/texto_subido.h"

namespace brenvia::lista {

namespace {

// La fecha de inclusión de una línea cuyo primer CUIT está en el campo `cuit`: el campo dos
// después (o uno, si no hay dos), recortado y sin comillas, en UTF-8.
void fecha_de_linea(entrada::campos::iterador cuit, entrada::campos::iterador fin,
                    entrada::codificacion cod, std::string& fecha_utf8) {
  std::string_view fecha;
  if (++cuit != fin) {
    fecha = *cuit;
    if (++cuit != fin) fecha = *cuit;
  }
  std::string sin_comillas;
  for (char c : entrada::recortar(fecha, cod))
    if (c != '"') sin_comillas.push_back(c);
  fecha_utf8 = entrada::a_utf8(sin_comillas, cod);
}

// Inserta, en el orden del archivo, un registro por cada línea que tiene un CUIT: el primer campo
// con CUIT y la fecha dos campos después (o uno). Devuelve cuántos insertó.
std::int64_t insertar_registros(almacen::conexion& cx, const entrada::lineas& lineas) {
  auto insertar =
      cx.preparar("INSERT OR REPLACE INTO base_apoc (cuit, fecha_inclusion) VALUES (?, ?)");
  std::int64_t cargados = 0;
  std::string cuit_utf8, fecha_utf8;
  for (std::string_view linea : lineas) {
    // Un CUIT son once caracteres dígito, de un byte o más: una línea más corta no tiene ninguno.
    if (linea.size() < 11) continue;
    const auto campos = entrada::separar_campos(linea);
    for (auto campo = campos.begin(); campo != campos.end(); ++campo) {
      auto cuit = entrada::cuit_de_campo(*campo, lineas.codificacion());
      if (!cuit) continue;
      cuit_utf8 = entrada::a_utf8(*cuit, lineas.codificacion());
      fecha_de_linea(campo, campos.end(), lineas.codificacion(), fecha_utf8);
      insertar.ligar_sin_copia(1, cuit_utf8).ligar_sin_copia(2, fecha_utf8);
      insertar.paso();
      insertar.reiniciar();
      ++cargados;
      break;
    }
  }
  return cargados;
}

std::int64_t filas(almacen::conexion& cx) {
  auto st = cx.preparar("SELECT COUNT(*) FROM base_apoc");
  return st.paso() ? st.entero(0) : 0;
}

// Una página en lugar de la lista: no es un ZIP y su primer byte que no es espacio es "<".
bool es_pagina(std::string_view contenido) {
  for (char c : contenido)
    if (!entrada::es_espacio_latin1(static_cast<unsigned char>(c)))
      return c == '<' && !entrada::es_zip(contenido);
  return false;
}

}  // namespace

std::int64_t procesar_contenido_apoc(std::string_view content_bytes) {
  // El ZIP se abre antes de tocar la base: si falla, la base no se toca.
  const auto texto = entrada::abrir_texto_subido(content_bytes);
  almacen::conexion cx;
  cx.ejecutar("DELETE FROM base_apoc");
  const std::int64_t cargados = insertar_registros(cx, texto.lineas());
  if (cargados > 0) cx.confirmar();
  return cargados;
}

std::optional<std::int64_t> procesar_descarga_apoc(std::string_view content_bytes) {
  if (es_pagina(content_bytes)) return std::nullopt;
  const auto texto = entrada::abrir_texto_subido(content_bytes);
  almacen::conexion cx;
  // Las filas de antes se cuentan con el bloqueo de escritura ya tomado: ninguna otra carga
  // confirma entre la cuenta y el reemplazo.
  cx.comenzar_escritura();
  const std::int64_t anteriores = filas(cx);
  cx.ejecutar("DELETE FROM base_apoc");
  const std::int64_t cargados = insertar_registros(cx, texto.lineas());
  // Sin confirmar, cerrar la conexión descarta el DELETE y los registros.
  if (cargados == 0 || filas(cx) * 2 < anteriores) return std::nullopt;
  cx.confirmar();
  return cargados;
}

}  // namespace brenvia::lista
