// El cargador lee los registros en tramos del texto, en otros hilos, y mientras tanto toma el
// bloqueo de escritura al vaciar el padrón y escribe los tramos ya leídos: la base trabaja mientras
// se lee el resto. Solo confirma si leyó al menos un CUIT: si no, cerrar la conexión descarta el
// vaciado y la lista anterior queda.
//
// Insertar en el orden de la clave cuesta una fracción de hacerlo en el orden del archivo (cada
// inserción cae junto a la anterior en la tabla y en su índice), así que los registros de CUIT de
// once dígitos ASCII (casi todos) van en orden de CUIT y de cada CUIT queda el último del archivo:
// lo mismo que deja reemplazar fila a fila en el orden del archivo. Una lista que ya viene en orden
// se escribe tramo a tramo tal como llega; si no, se ordena (de manera estable) lo que falta. Los
// pocos de CUIT con otros dígitos (superíndices) nunca son iguales a uno de aquellos y se insertan
// aparte, en el orden del archivo. Cada registro ocupa 16 bytes: la fecha es una vista del texto
// salvo cuando hay que convertirla, sacarle comillas o cortarla.
#include "lista/cargador_lista.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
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

// Los registros del texto, en tramos de líneas enteras que leen otros hilos mientras quien carga
// escribe los ya leídos, en el orden del archivo. Cada tramo leído queda vivo hasta el final: el
// reemplazo guarda vistas de sus fechas hasta terminar().
class tramos_leidos {
 public:
  explicit tramos_leidos(const entrada::texto_subido& texto) : lineas_(texto.lineas()) {
    // Tramos chicos, para que la escritura empiece enseguida; un texto chico se lee en este hilo.
    constexpr std::size_t BYTES_POR_TRAMO = 1u << 20, HILOS = 4;
    const std::string_view t = texto.texto();
    const std::size_t partes = std::clamp<std::size_t>(t.size() / BYTES_POR_TRAMO, 1, 1024);
    // Cada corte es el primer comienzo de línea desde su lugar. Si el anterior ya quedó ahí o más
    // allá, es el mismo (no hay otro comienzo en medio) y no se busca de nuevo: en una sola línea
    // enorme, buscar desde cada lugar recorrería el texto una vez por tramo.
    cortes_.push_back(0);
    for (std::size_t i = 1; i < partes; ++i) {
      const std::size_t lugar = t.size() / partes * i;
      if (lugar > cortes_.back())
        cortes_.push_back(inicio_de_linea_desde(t, texto.codificacion(), lugar));
    }
    if (cortes_.back() < t.size() || cortes_.size() == 1) cortes_.push_back(t.size());
    const std::size_t tramos = cortes_.size() - 1;
    texto_ = t;
    prometidas_.resize(tramos);
    for (auto& p : prometidas_) futuras_.push_back(p.get_future());
    // Sin mover nunca una lectura ya dada: el reemplazo guarda vistas de sus fechas, y una fecha
    // corta vive dentro del objeto mismo.
    leidos_.reserve(tramos);
    if (tramos == 1) {
      leer_siguientes();
      return;
    }
    try {
      for (std::size_t i = 0; i < std::min(tramos, HILOS); ++i)
        hilos_.emplace_back([this] { leer_siguientes(); });
    } catch (...) {
      // Sin hilo nuevo (el sistema no da más): los ya lanzados se esperan antes de soltar todo.
      esperar_hilos();
      throw;
    }
  }
  ~tramos_leidos() { esperar_hilos(); }
  tramos_leidos(const tramos_leidos&) = delete;
  tramos_leidos& operator=(const tramos_leidos&) = delete;

  std::size_t cuantos() const { return futuras_.size(); }

  // El tramo k, leído (espera si todavía no lo está). Lanza lo que lanzó su lectura.
  lectura& tomar(std::size_t k) {
    while (leidos_.size() <= k) leidos_.push_back(futuras_[leidos_.size()].get());
    return leidos_[k];
  }

  // Junta en el tramo k los que siguen (quedan vacíos) y lo devuelve.
  lectura& juntar_desde(std::size_t k) {
    tomar(cuantos() - 1);
    std::vector<lectura> partes;
    for (std::size_t i = k; i < cuantos(); ++i) partes.push_back(std::exchange(leidos_[i], {}));
    return leidos_[k] = juntar(std::move(partes));
  }

  // Los registros de todos los tramos (los espera).
  std::pair<std::int64_t, std::int64_t> cargados_y_sin_letras() {
    tomar(cuantos() - 1);
    std::int64_t cargados = 0, sin_letras = 0;
    for (const auto& l : leidos_) {
      cargados += l.cargados;
      sin_letras += l.en_campo_sin_letras;
    }
    return {cargados, sin_letras};
  }

  const std::vector<lectura>& leidos() const { return leidos_; }

 private:
  void esperar_hilos() {
    for (auto& h : hilos_) h.join();
  }
  void leer_siguientes() {
    for (std::size_t k; (k = proximo_++) < prometidas_.size();) {
      try {
        prometidas_[k].set_value(leer_tramo(lineas_, texto_, cortes_[k], cortes_[k + 1]));
      } catch (...) {
        prometidas_[k].set_exception(std::current_exception());
      }
    }
  }

  entrada::lineas lineas_;
  std::string_view texto_;
  std::vector<std::size_t> cortes_;
  std::vector<std::promise<lectura>> prometidas_;
  std::vector<std::future<lectura>> futuras_;
  std::vector<lectura> leidos_;
  std::atomic<std::size_t> proximo_{0};
  std::vector<std::thread> hilos_;  // al final: se destruyen (se esperan) antes que lo demás
};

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

// Agrega al reemplazo un registro de CUIT común de la lectura l.
void agregar_comun(almacen::reemplazo_padron& reemplazo, const lectura& l, const registro& r,
                   std::string_view texto) {
  char cuit[11];
  std::uint64_t resto = r.cuit;
  for (int k = 10; k >= 0; --k, resto /= 10) cuit[k] = static_cast<char>('0' + resto % 10);
  reemplazo.agregar(std::string_view(cuit, sizeof cuit), l.fecha(texto, r.fecha));
}

// Agrega al reemplazo los registros de los tramos a medida que se leen: primero los de CUIT común
// en orden de CUIT y sin repetidos, y después los de CUIT con otros dígitos, en el orden del
// archivo. Un tramo ordenado que sigue al anterior se escribe apenas llega (una lista que viene en
// orden no se ordena ni se junta); su último CUIT espera al tramo siguiente, que puede repetirlo
// (entonces vale el de ese). Desde el primer tramo que no sigue en orden, el resto se junta y se
// ordena entero; lo de ahí con un CUIT ya escrito lo reemplaza: queda el último del archivo.
void escribir_tramos(almacen::reemplazo_padron& reemplazo, tramos_leidos& tramos,
                     std::string_view texto) {
  auto menor = [](const registro& a, const registro& b) { return a.cuit < b.cuit; };
  // El último registro de los tramos en orden, sin escribir todavía, y su tramo.
  std::optional<std::pair<registro, std::size_t>> esperando;
  auto escribir_el_que_espera = [&] {
    if (esperando)
      agregar_comun(reemplazo, tramos.tomar(esperando->second), esperando->first, texto);
    esperando.reset();
  };
  std::size_t k = 0;
  for (; k < tramos.cuantos(); ++k) {
    lectura& l = tramos.tomar(k);
    auto& comunes = l.comunes;
    if (comunes.empty()) continue;
    if (!std::is_sorted(comunes.begin(), comunes.end(), menor) ||
        (esperando && comunes.front().cuit < esperando->first.cuit))
      break;
    ordenar_y_quitar_repetidos(comunes);
    if (esperando && comunes.front().cuit == esperando->first.cuit) esperando.reset();
    escribir_el_que_espera();
    for (std::size_t i = 0; i + 1 < comunes.size(); ++i)
      agregar_comun(reemplazo, l, comunes[i], texto);
    esperando.emplace(comunes.back(), k);
    std::vector<registro>().swap(comunes);
  }
  // Lo que espera va antes que el resto, que está después en el archivo.
  escribir_el_que_espera();
  if (k < tramos.cuantos()) {
    lectura& resto = tramos.juntar_desde(k);
    ordenar_y_quitar_repetidos(resto.comunes);
    for (const registro& r : resto.comunes) agregar_comun(reemplazo, resto, r, texto);
  }
  for (const auto& l : tramos.leidos())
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

// Anota la fecha de la carga, dentro de la transacción de cx.
void anotar_fecha(almacen::conexion& cx, const std::optional<std::string>& fecha_carga) {
  if (fecha_carga) almacen::anotar_ultima_carga(cx, *fecha_carga);
}

}  // namespace

std::int64_t procesar_contenido_apoc(std::string_view content_bytes,
                                     const std::optional<std::string>& fecha_carga) {
  // El ZIP se abre antes de tocar la base: si no se puede, la base no se toca. Las líneas se leen
  // en otros hilos mientras se vacía el padrón y se escriben los tramos ya leídos; una falla, o
  // ningún CUIT, deja la transacción sin confirmar y la lista anterior queda.
  const auto texto = entrada::abrir_texto_subido(content_bytes);
  tramos_leidos tramos(texto);
  almacen::conexion cx;
  almacen::reemplazo_padron reemplazo(cx);
  escribir_tramos(reemplazo, tramos, texto.texto());
  const auto cargados = tramos.cargados_y_sin_letras().first;
  if (cargados == 0) return 0;
  anotar_fecha(cx, fecha_carga);
  cx.confirmar();
  return cargados;
}

std::optional<carga_descargada> procesar_descarga_apoc(
    std::string_view content_bytes, const std::optional<std::string>& fecha_carga) {
  if (es_pagina(content_bytes)) return std::nullopt;
  // Lo descargado se lee entero antes de tocar la base: si no es la lista, la base no se toca.
  const auto texto = entrada::abrir_texto_subido(content_bytes);
  tramos_leidos tramos(texto);
  const auto [cargados, en_campo_sin_letras] = tramos.cargados_y_sin_letras();
  if (cargados == 0 || en_campo_sin_letras == 0) return std::nullopt;
  almacen::conexion cx;
  // Las filas de antes se cuentan con el bloqueo de escritura ya tomado: ninguna otra carga
  // confirma entre la cuenta y el reemplazo.
  cx.comenzar_escritura();
  carga_descargada carga{.cargados = cargados, .filas_antes = almacen::filas_padron(cx)};
  almacen::reemplazo_padron reemplazo(cx);
  escribir_tramos(reemplazo, tramos, texto.texto());
  carga.filas = almacen::filas_padron(cx);
  anotar_fecha(cx, fecha_carga);
  cx.confirmar();
  return carga;
}

}  // namespace brenvia::lista
