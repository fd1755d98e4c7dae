// El cargador lee primero todos los registros (en trozos del texto, cada uno en su hilo) y después
// toma el bloqueo de escritura al vaciar el padrón; solo confirma si leyó al menos un CUIT: si no,
// cerrar la conexión descarta el vaciado y la lista anterior queda.
//
// Insertar en el orden de la clave cuesta una fracción de hacerlo en el orden del archivo (cada
// inserción cae junto a la anterior en la tabla y en su índice), así que los registros de CUIT de
// once dígitos ASCII (casi todos) se ordenan por CUIT de manera estable y de cada CUIT queda el
// último del archivo: lo mismo que deja reemplazar fila a fila en el orden del archivo. Los pocos
// de CUIT con otros dígitos (superíndices) nunca son iguales a uno de aquellos y se insertan
// aparte, en el orden del archivo. Cada registro ocupa 16 bytes: la fecha es una vista del texto
// salvo cuando hay que convertirla, sacarle comillas o cortarla.
#include "lista/cargador_lista.h"

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "almacen/base_datos.h"
#include "almacen/configuracion.h"
#include "almacen/padron.h"
#include "entrada/texto_subido.h"

namespace brenvia::lista {

namespace {

// Dónde está la fecha de un registro, ya en UTF-8: en el texto o, con PROPIA en el largo, en las
// fechas convertidas de la lectura.
struct lugar_fecha {
  static constexpr std::uint32_t PROPIA = 1u << 31;
  std::uint32_t desde = 0, largo = 0;
};

struct registro {
  std::uint64_t cuit;  // los once dígitos como número
  lugar_fecha fecha;
};

struct registro_raro {
  std::string cuit;  // en UTF-8
  lugar_fecha fecha;
};

// Los registros de un tramo del texto, en el orden del archivo.
struct lectura {
  std::vector<registro> comunes;
  std::vector<registro_raro> raros;
  std::string fechas_propias;
  std::int64_t cargados = 0;
  // Registros cuyo campo de CUIT no tiene letras: los de una lista. Un aviso en prosa con una fecha
  // y una hora de once cifras ("Vuelva el 1/02/2023 10:00") da un CUIT de un campo con letras.
  std::int64_t en_campo_sin_letras = 0;

  std::string_view fecha(std::string_view texto, lugar_fecha f) const {
    if (f.largo & lugar_fecha::PROPIA)
      return std::string_view(fechas_propias).substr(f.desde, f.largo & ~lugar_fecha::PROPIA);
    return texto.substr(f.desde, f.largo);
  }
};

// El número de un CUIT de once dígitos ASCII, o nada si tiene otros dígitos.
std::optional<std::uint64_t> cuit_comun(std::string_view cuit) {
  if (!entrada::once_cifras_ascii(cuit)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : cuit) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// La fecha de una línea cuyo primer CUIT está en el campo `cuit`: el campo dos después (o uno, si
// no hay dos), recortado y sin comillas, en UTF-8, y cortada si pasa del tope de un texto guardado
// (entrada::cortar_si_largo); sin copiar cuando ya está así.
lugar_fecha fecha_de_linea(entrada::campos::iterador cuit, entrada::campos::iterador fin,
                           entrada::codificacion cod, std::string_view texto, lectura& l) {
  std::string_view fecha;
  if (++cuit != fin) {
    fecha = *cuit;
    if (++cuit != fin) fecha = *cuit;
  }
  fecha = entrada::recortar(fecha, cod);
  if (fecha.empty()) return {};
  std::string sin_comillas;
  if (fecha.find('"') == std::string_view::npos) {
    entrada::texto_utf8 utf8(fecha, cod);
    if (utf8.vista().data() == fecha.data() && !entrada::cortar_si_largo(fecha, cod))
      return {static_cast<std::uint32_t>(fecha.data() - texto.data()),
              static_cast<std::uint32_t>(fecha.size())};
    sin_comillas = fecha;
  } else {
    for (char c : fecha)
      if (c != '"') sin_comillas.push_back(c);
  }
  const auto desde = static_cast<std::uint32_t>(l.fechas_propias.size());
  auto cortada = entrada::cortar_si_largo(sin_comillas, cod);
  l.fechas_propias += cortada ? *cortada : entrada::a_utf8(sin_comillas, cod);
  return {desde, static_cast<std::uint32_t>(l.fechas_propias.size() - desde) | lugar_fecha::PROPIA};
}

bool tiene_letras(std::string_view campo) {
  return std::any_of(campo.begin(), campo.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Agrega el registro de una línea, si tiene un CUIT: el primer campo con CUIT y la fecha dos
// campos después (o uno).
void leer_linea(std::string_view linea, entrada::codificacion cod, std::string_view texto,
                lectura& l) {
  // Un CUIT son once caracteres dígito, de un byte o más: una línea más corta no tiene ninguno.
  if (linea.size() < 11) return;
  const auto campos = entrada::separar_campos(linea);
  for (auto campo = campos.begin(); campo != campos.end(); ++campo) {
    auto cuit = entrada::cuit_de_campo(*campo, cod);
    if (!cuit) continue;
    const lugar_fecha fecha = fecha_de_linea(campo, campos.end(), cod, texto, l);
    if (auto n = cuit_comun(*cuit))
      l.comunes.push_back({*n, fecha});
    else
      l.raros.push_back({entrada::a_utf8(*cuit, cod), fecha});
    ++l.cargados;
    if (!tiene_letras(*campo)) ++l.en_campo_sin_letras;
    return;
  }
}

// Los registros de las líneas que empiezan en [desde, hasta) del texto.
lectura leer_tramo(const entrada::lineas& lineas, std::string_view texto, std::size_t desde,
                   std::size_t hasta) {
  lectura l;
  const auto fin = lineas.end();
  for (auto it = lineas.empezando_en(desde); it != fin && it.posicion() < hasta; ++it)
    leer_linea(*it, lineas.codificacion(), texto, l);
  return l;
}

// Dónde empieza la primera línea que empieza en `pos` o después.
std::size_t inicio_de_linea_desde(std::string_view texto, entrada::codificacion cod,
                                  std::size_t pos) {
  if (pos == 0 || pos >= texto.size()) return std::min(pos, texto.size());
  const entrada::corte_de_linea corte(cod);
  // Lo que hay desde el byte anterior hasta el primer separador es el resto de una línea.
  return corte.siguiente(texto, corte.fin(texto, pos - 1));
}

// Las lecturas de los tramos, en orden, juntas en una: cada tramo se suelta apenas se copia.
lectura juntar(std::vector<lectura> partes) {
  lectura total;
  std::size_t comunes = 0;
  for (const auto& p : partes) comunes += p.comunes.size();
  total.comunes.reserve(comunes);
  for (auto& parte : partes) {
    const auto base = static_cast<std::uint32_t>(total.fechas_propias.size());
    auto mover = [base](lugar_fecha f) {
      if (f.largo & lugar_fecha::PROPIA) f.desde += base;
      return f;
    };
    for (auto& r : parte.comunes) total.comunes.push_back({r.cuit, mover(r.fecha)});
    for (auto& r : parte.raros) total.raros.push_back({std::move(r.cuit), mover(r.fecha)});
    total.fechas_propias += parte.fechas_propias;
    total.cargados += parte.cargados;
    total.en_campo_sin_letras += parte.en_campo_sin_letras;
    parte = lectura();
  }
  return total;
}

// Todos los registros del texto, en el orden del archivo. Un texto grande se lee en trozos de
// líneas enteras, cada uno en su hilo.
lectura leer_registros(const entrada::texto_subido& texto) {
  constexpr std::size_t MINIMO_POR_HILO = 4u << 20, HILOS = 4;
  const std::string_view t = texto.texto();
  const std::size_t hilos = std::clamp<std::size_t>(t.size() / MINIMO_POR_HILO, 1, HILOS);
  std::vector<std::size_t> cortes{0};
  for (std::size_t i = 1; i < hilos; ++i)
    cortes.push_back(inicio_de_linea_desde(t, texto.codificacion(), t.size() / hilos * i));
  cortes.push_back(t.size());
  const auto lineas = texto.lineas();
  std::vector<std::future<lectura>> otras;
  for (std::size_t i = 1; i < hilos; ++i)
    otras.push_back(
        std::async(std::launch::async, leer_tramo, std::cref(lineas), t, cortes[i], cortes[i + 1]));
  std::vector<lectura> partes;
  partes.push_back(leer_tramo(lineas, t, cortes[0], cortes[1]));
  if (otras.empty()) return std::move(partes[0]);
  for (auto& p : otras) partes.push_back(p.get());
  return juntar(std::move(partes));
}

// Deja de cada CUIT solo su último registro del archivo, en orden de CUIT.
void ordenar_y_quitar_repetidos(std::vector<registro>& r) {
  auto menor = [](const registro& a, const registro& b) { return a.cuit < b.cuit; };
  if (!std::is_sorted(r.begin(), r.end(), menor)) std::stable_sort(r.begin(), r.end(), menor);
  // El último de cada corrida de iguales: se recorre de atrás hacia adelante.
  std::size_t fin = r.size();
  for (std::size_t i = r.size(); i-- > 0;)
    if (fin == r.size() || r[fin].cuit != r[i].cuit) r[--fin] = r[i];
  r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(fin));
}

// Agrega al reemplazo los registros leídos: primero los de CUIT común, ya ordenados y sin
// repetidos, y después los de CUIT con otros dígitos, en el orden del archivo.
void insertar_registros(almacen::reemplazo_padron& reemplazo, const lectura& l,
                        std::string_view texto) {
  char cuit[11];
  for (const registro& r : l.comunes) {
    std::uint64_t resto = r.cuit;
    for (int k = 10; k >= 0; --k, resto /= 10) cuit[k] = static_cast<char>('0' + resto % 10);
    reemplazo.agregar(std::string_view(cuit, sizeof cuit), l.fecha(texto, r.fecha));
  }
  for (const auto& r : l.raros) reemplazo.agregar(r.cuit, l.fecha(texto, r.fecha));
  reemplazo.terminar();
}

// Una página en lugar de la lista: no es un ZIP y su primer byte que no es espacio es "<".
bool es_pagina(std::string_view contenido) {
  for (char c : contenido)
    if (!entrada::es_espacio_latin1(static_cast<unsigned char>(c)))
      return c == '<' && !entrada::es_zip(contenido);
  return false;
}

// Los registros del contenido, ya listos para insertar.
lectura leer_contenido(const entrada::texto_subido& texto) {
  lectura l = leer_registros(texto);
  ordenar_y_quitar_repetidos(l.comunes);
  return l;
}

// Anota la fecha de la carga, dentro de la transacción de cx.
void anotar_fecha(almacen::conexion& cx, const std::optional<std::string>& fecha_carga) {
  if (fecha_carga) almacen::anotar_ultima_carga(cx, *fecha_carga);
}

}  // namespace

std::int64_t procesar_contenido_apoc(std::string_view content_bytes,
                                     const std::optional<std::string>& fecha_carga) {
  // El ZIP se abre y las líneas se leen antes de tocar la base: si falla, la base no se toca.
  const auto texto = entrada::abrir_texto_subido(content_bytes);
  const lectura l = leer_contenido(texto);
  almacen::conexion cx;
  almacen::reemplazo_padron reemplazo(cx);
  if (l.cargados == 0) return 0;
  insertar_registros(reemplazo, l, texto.texto());
  anotar_fecha(cx, fecha_carga);
  cx.confirmar();
  return l.cargados;
}

std::optional<carga_descargada> procesar_descarga_apoc(
    std::string_view content_bytes, const std::optional<std::string>& fecha_carga) {
  if (es_pagina(content_bytes)) return std::nullopt;
  const auto texto = entrada::abrir_texto_subido(content_bytes);
  const lectura l = leer_contenido(texto);
  if (l.cargados == 0 || l.en_campo_sin_letras == 0) return std::nullopt;
  almacen::conexion cx;
  // Las filas de antes se cuentan con el bloqueo de escritura ya tomado: ninguna otra carga
  // confirma entre la cuenta y el reemplazo.
  cx.comenzar_escritura();
  carga_descargada carga{.cargados = l.cargados, .filas_antes = almacen::filas_padron(cx)};
  almacen::reemplazo_padron reemplazo(cx);
  insertar_registros(reemplazo, l, texto.texto());
  carga.filas = almacen::filas_padron(cx);
  anotar_fecha(cx, fecha_carga);
  cx.confirmar();
  return carga;
}

}  // namespace brenvia::lista
