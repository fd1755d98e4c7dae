// La corrida de auditoría. Las claves (emisor, fecha) del cliente se leen una sola vez a un
// conjunto en memoria dentro de la transacción de escritura (BEGIN IMMEDIATE), para que el costo
// sea lineal y ninguna eliminación confirme entre la lectura y las inserciones: el historial no
// tiene índice, y no puede tenerlo porque el archivo es también formato de intercambio. En ese
// mismo recorrido se juntan los pendientes del cliente cuyo emisor está en el padrón, y las filas
// recién insertadas que lo están se suman al final (sus id son mayores que todos los anteriores):
// un solo recorrido del historial por corrida. El padrón se lee ya con el bloqueo de escritura
// tomado: ninguna carga puede confirmar hasta nuestra confirmación, así que es el mismo que se
// leería justo después, y los pendientes que no están en él (casi todos) no se guardan. Una fila
// pendiente que otro borró después de la primera confirmación no se informa: su lectura por id ya
// no la encuentra.
//
// La memoria crece con los comprobantes, nunca con las líneas: el archivo se recorre línea a línea
// por trozos (unos pocos a la vez, cada uno en su hilo), y el conjunto de claves empieza chico y
// crece con lo que recibe.
#include "auditoria/auditoria.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "almacen/base_datos.h"
#include "almacen/historial.h"
#include "almacen/padron.h"
#include "aplicacion/servicio_web.h"
#include "auditoria/alertas.h"
#include "auditoria/conjunto_textos.h"
#include "auditoria/lector_comprobantes.h"
#include "auditoria/novedades.h"
#include "auditoria/padron_en_memoria.h"
#include "auditoria/paginas_auditoria.h"
#include "entrada/texto_subido.h"
#include "plataforma/sistema.h"

namespace brenvia::auditoria {

namespace {

// Quien se entera de cada guardado (ver al_guardar_comprobantes). Se fija al armar las rutas,
// antes de que el servicio atienda.
aviso_guardado& aviso_de_guardado() {
  static aviso_guardado aviso;
  return aviso;
}

// La clave (emisor, fecha) de un comprobante como un solo texto sin ambigüedad, agregada al final
// de destino. Un emisor de once dígitos ASCII (casi todos) va en cinco bytes detrás de un byte 0:
// la clave de millones de comprobantes cortos cabe en la memoria. Cualquier otro emisor va como su
// largo en decimal, ":" y el emisor, que nunca empieza con el byte 0. La fecha va al final.
void agregar_clave(std::string& destino, std::string_view cuit, std::string_view fecha) {
  std::uint64_t numero = 0;
  bool once_digitos = cuit.size() == 11;
  for (std::size_t i = 0; once_digitos && i < cuit.size(); ++i) {
    once_digitos = cuit[i] >= '0' && cuit[i] <= '9';
    numero = numero * 10 + static_cast<std::uint64_t>(cuit[i] - '0');
  }
  if (once_digitos) {
    char compacto[6] = {0};
    for (int i = 5; i >= 1; --i, numero >>= 8) compacto[i] = static_cast<char>(numero & 0xFF);
    destino.append(compacto, sizeof compacto).append(fecha);
    return;
  }
  char largo[24];
  auto fin = std::to_chars(largo, largo + sizeof largo, cuit.size()).ptr;
  *fin++ = ':';
  destino.append(largo, fin).append(cuit).append(fecha);
}

// Un comprobante pendiente del cliente cuyo emisor está en el padrón: su id y su emisor ya limpio.
struct pendiente {
  std::int64_t id;
  std::string cuit;
};

// Un comprobante del archivo con su emisor ya limpio.
struct fila_nueva {
  linea_comprobante c;
  std::string cuit;
};

// Las filas pendientes del cliente cuyo emisor está en el padrón, en orden de id.
std::vector<pendiente> leer_pendientes(almacen::conexion& cx, const std::string& cliente,
                                       const padron& apocs) {
  std::vector<pendiente> pendientes;
  almacen::recorrer_pendientes(cx, cliente,
                               [&](std::int64_t id, std::optional<std::string_view> cuit_emisor) {
                                 std::string cuit = entrada::limpiar_cuit_unicode(cuit_emisor);
                                 if (apocs.contiene(cuit))
                                   pendientes.push_back({id, std::move(cuit)});
                               });
  return pendientes;
}

// Junta los comprobantes nuevos en tandas de almacen::guardado_comprobantes y, al guardar cada
// una, suma a los pendientes los que están en el padrón: sus id son los recién dados.
class insercion_por_lotes {
 public:
  static constexpr std::size_t FILAS_POR_LOTE = almacen::guardado_comprobantes::FILAS_POR_TANDA;

  insercion_por_lotes(almacen::conexion& cx, const std::string& cliente, const std::string& sello,
                      const padron& apocs)
      : guardado_(cx, cliente, sello), apocs_(apocs) {
    lote_.reserve(FILAS_POR_LOTE);
    tanda_.reserve(FILAS_POR_LOTE);
  }
  // Agrega un comprobante con su emisor ya limpio; cuando el lote se llena lo inserta y suma a
  // pendientes los que están en el padrón.
  void agregar(fila_nueva f, std::vector<pendiente>& pendientes) {
    lote_.push_back(std::move(f));
    if (lote_.size() == FILAS_POR_LOTE) vaciar(pendientes);
  }
  void vaciar(std::vector<pendiente>& pendientes) {
    if (lote_.empty()) return;
    // Sin copias: el lote sigue vivo hasta después de la inserción.
    tanda_.clear();
    for (const auto& [c, cuit] : lote_)
      tanda_.push_back({c.fecha_factura, c.cuit_emisor, c.razon_social_emisor, c.imp_neto,
                        c.imp_iva, c.imp_total});
    const auto ids = guardado_.insertar(tanda_);
    for (std::size_t i = 0; i < lote_.size(); ++i)
      if (apocs_.contiene(lote_[i].cuit)) pendientes.push_back({ids[i], std::move(lote_[i].cuit)});
    lote_.clear();
  }

 private:
  almacen::guardado_comprobantes guardado_;
  const padron& apocs_;
  std::vector<fila_nueva> lote_;
  std::vector<almacen::comprobante_nuevo> tanda_;
};

// Claves (emisor, fecha) juntadas en otro hilo, una tras otra, con su hash ya calculado: quien
// las agrega al conjunto no hace más que ubicarlas.
struct claves_juntadas {
  std::string textos;
  std::vector<std::size_t> fines;  // dónde termina cada una
  std::vector<std::uint64_t> hashes;

  void agregar(std::string_view cuit, std::string_view fecha) {
    const std::size_t desde = textos.size();
    agregar_clave(textos, cuit, fecha);
    fines.push_back(textos.size());
    hashes.push_back(conjunto_textos::hash_de(std::string_view(textos).substr(desde)));
  }
  std::size_t cantidad() const { return fines.size(); }
  std::string_view clave(std::size_t i) const {
    const std::size_t desde = i ? fines[i - 1] : 0;
    return std::string_view(textos).substr(desde, fines[i] - desde);
  }
};

// Agrega las claves juntadas al conjunto y dice a f, para cada una (por su posición), si no estaba.
template <class al_agregar>
void agregar_juntadas(conjunto_textos& claves, const claves_juntadas& juntadas, al_agregar&& f) {
  // Cuántos casilleros del conjunto se piden por adelantado.
  constexpr std::size_t ANTICIPO = 8;
  const std::size_t n = juntadas.cantidad();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ANTICIPO < n) claves.anticipar(juntadas.hashes[i + ANTICIPO]);
    f(i, claves.agregar(juntadas.clave(i), juntadas.hashes[i]));
  }
}

// Lo leído de un tramo de ids del historial del cliente: sus claves y sus pendientes que están en
// el padrón, en orden de id.
struct parte_historial {
  claves_juntadas claves;
  std::vector<pendiente> pendientes;
};

// El padrón que otro hilo termina de leer: se espera recién cuando hace falta.
class padron_en_camino {
 public:
  padron_en_camino(const padron& apocs, std::shared_future<void> listo)
      : apocs_(apocs), listo_(std::move(listo)) {}
  const padron& operator*() {
    if (!visto_) listo_.get();
    visto_ = true;
    return apocs_;
  }

 private:
  const padron& apocs_;
  std::shared_future<void> listo_;
  bool visto_ = false;
};

// Las filas del cliente con id entre desde y hasta, ambos incluidos.
parte_historial leer_parte_historial(almacen::conexion& cx, const std::string& cliente,
                                     padron_en_camino apocs, std::int64_t desde,
                                     std::int64_t hasta) {
  parte_historial parte;
  almacen::recorrer_cliente(cx, cliente, desde, hasta, [&](const almacen::fila_del_cliente& f) {
    if (f.cuit_emisor && f.fecha_factura) parte.claves.agregar(*f.cuit_emisor, *f.fecha_factura);
    if (f.pendiente) {
      std::string cuit = entrada::limpiar_cuit_unicode(f.cuit_emisor);
      if ((*apocs).contiene(cuit)) parte.pendientes.push_back({f.id, std::move(cuit)});
    }
  });
  return parte;
}

// Los tramos de ids en que se parte el recorrido del historial, y quién lee cuál: cada lector
// toma el tramo siguiente que nadie tomó, así los tramos caros (donde están las filas del cliente,
// que suelen ir juntas) se reparten entre varios lectores. Cada resultado lo escribe solo quien
// tomó su tramo, y se lee después de esperar a todos.
class tramos_del_historial {
 public:
  tramos_del_historial(std::int64_t menor, std::int64_t mayor, std::uint64_t ids_por_tramo,
                       std::size_t maximo)
      : menor_(static_cast<std::uint64_t>(menor)), mayor_(mayor) {
    // Las cuentas, sin signo: un archivo de otro lado puede tener ids en los dos extremos de los
    // enteros, y su distancia no cabe en uno con signo.
    const std::uint64_t distancia = static_cast<std::uint64_t>(mayor) - menor_;
    const auto cantidad = static_cast<std::size_t>(
        std::min<std::uint64_t>(distancia / ids_por_tramo + 1, static_cast<std::uint64_t>(maximo)));
    largo_ = distancia / cantidad + 1;
    leidos_.resize(cantidad);
  }
  std::size_t cantidad() const { return leidos_.size(); }
  // Lee con leer(desde, hasta) los tramos que queden sin tomar, hasta que leer no devuelva nada:
  // ese tramo queda para después, y los que siguen para otros lectores.
  template <class lector>
  void leer_los_que_queden(lector&& leer) {
    for (std::size_t k; (k = siguiente_.fetch_add(1)) < cantidad();)
      if (!(leidos_[k] = leer(desde(k), hasta(k)))) return;
  }
  // Que nadie tome más tramos (quien llama dejó de esperar los resultados).
  void abandonar() { siguiente_ = cantidad(); }
  std::optional<parte_historial>& leido(std::size_t k) { return leidos_[k]; }
  std::int64_t desde(std::size_t k) const { return static_cast<std::int64_t>(menor_ + k * largo_); }
  std::int64_t hasta(std::size_t k) const {
    return k + 1 == cantidad() ? mayor_ : desde(k + 1) - 1;
  }

 private:
  std::uint64_t menor_;
  std::int64_t mayor_;
  std::uint64_t largo_;
  std::atomic<std::size_t> siguiente_{0};
  std::vector<std::optional<parte_historial>> leidos_;
};

// Un lector de tramos en otro hilo, con una conexión propia que no espera bloqueos: si otro
// escritor está por confirmar, el motor no le da el bloqueo compartido y este lector no lee nada
// (sus tramos los lee quien llama, que ya tiene el suyo). Esperar sería un abrazo mortal: ese
// escritor espera a su vez que quien llama suelte el bloqueo. Como quien llama ya tiene tomado el
// archivo, nadie confirma en medio y esta conexión ve lo mismo que la suya.
void leer_tramos_aparte(tramos_del_historial& tramos, const std::string& cliente,
                        padron_en_camino apocs) {
  almacen::conexion otra;
  otra.sin_esperar_bloqueos();
  otra.comenzar_lectura();
  tramos.leer_los_que_queden(
      [&](std::int64_t desde, std::int64_t hasta) -> std::optional<parte_historial> {
        try {
          return leer_parte_historial(otra, cliente, apocs, desde, hasta);
        } catch (const almacen::error_base_datos& e) {
          if (!e.por_bloqueo()) throw;
          return std::nullopt;
        }
      });
}

// Lee el padrón en apocs y recorre una vez el historial del cliente: sus claves (emisor, fecha) y
// sus pendientes que están en el padrón, en orden de id. Se llama con la transacción de cx ya
// abierta. Un historial grande se lee por tramos de ids en varias conexiones a la vez, que empiezan
// mientras este hilo lee el padrón.
void leer_padron_e_historial(almacen::conexion& cx, const std::string& cliente, padron& apocs,
                             conjunto_textos& claves, std::vector<pendiente>& pendientes) {
  constexpr std::uint64_t IDS_POR_TRAMO = 65'536;
  constexpr std::size_t TRAMOS = 16, LECTORES_APARTE = 3;
  // Cada extremo en su consulta: juntos en una sola, el motor recorre la tabla entera. Esta
  // primera lectura toma el archivo: desde aquí nadie confirma hasta que cx termine.
  const auto extremos = almacen::leer_extremos_ids(cx);
  if (!extremos) {
    apocs = leer_padron(cx);
    return;
  }
  tramos_del_historial tramos(extremos->menor, extremos->mayor, IDS_POR_TRAMO, TRAMOS);
  std::vector<std::future<void>> otros;
  // Después de los lectores: si este hilo falla, la promesa rota los despierta antes de
  // esperarlos, y no toman más tramos.
  std::promise<void> padron_leido;
  const std::shared_future<void> listo = padron_leido.get_future().share();
  struct al_salir {
    tramos_del_historial& t;
    ~al_salir() { t.abandonar(); }
  } abandonar_al_salir{tramos};
  for (std::size_t i = 0; i < std::min(LECTORES_APARTE, tramos.cantidad() - 1); ++i)
    otros.push_back(std::async(std::launch::async, leer_tramos_aparte, std::ref(tramos),
                               std::cref(cliente), padron_en_camino(apocs, listo)));
  apocs = leer_padron(cx);
  padron_leido.set_value();
  auto leer_aqui = [&](std::int64_t desde, std::int64_t hasta) {
    return std::optional(
        leer_parte_historial(cx, cliente, padron_en_camino(apocs, listo), desde, hasta));
  };
  tramos.leer_los_que_queden(leer_aqui);
  for (auto& otro : otros) otro.get();
  for (std::size_t k = 0; k < tramos.cantidad(); ++k) {
    auto& parte = tramos.leido(k);
    if (!parte) parte = leer_aqui(tramos.desde(k), tramos.hasta(k));
    agregar_juntadas(claves, parte->claves, [](std::size_t, bool) {});
    pendientes.insert(pendientes.end(), std::make_move_iterator(parte->pendientes.begin()),
                      std::make_move_iterator(parte->pendientes.end()));
    parte.reset();
  }
}

// Un trozo del archivo leído en otro hilo: sus comprobantes válidos en orden, con lo que la corrida
// necesita de cada uno ya calculado (la clave con su hash, y el emisor limpio), y dónde sigue el
// archivo.
struct trozo_leido {
  std::vector<fila_nueva> comprobantes;
  claves_juntadas claves;               // la de cada comprobante, en el mismo orden
  entrada::lineas::iterador siguiente;  // la primera línea que no se leyó
  // Para decir qué había cuando no hay comprobantes: las líneas que no son solo espacios, las
  // que en vez de un CUIT traen uno en notación científica, y la primera con texto.
  std::size_t lineas_con_texto = 0, notacion_cientifica = 0;
  std::optional<std::string> primera_linea;
  // Los comprobantes con el CUIT de emisor inválido: cuántos, y los primeros para mostrarlos.
  std::size_t cuits_invalidos = 0;
  std::vector<comprobante_cuit_invalido> con_cuit_invalido;
};

// Dónde termina el trozo que empieza en `desde`: tras `lineas` líneas, o en la primera línea que
// empieza BYTES_POR_TROZO bytes más allá, o al final. Solo busca los fines de línea, así que lo que
// ocupa un trozo leído depende de sus bytes, nunca de cuántas líneas vacías o sin comprobante hay.
entrada::lineas::iterador cortar_trozo(entrada::lineas::iterador desde,
                                       entrada::lineas::iterador fin, std::size_t lineas) {
  constexpr std::size_t BYTES_POR_TROZO = 4u << 20;
  const std::size_t inicio = desde.posicion();
  for (std::size_t n = 0; desde != fin && n < lineas; ++desde, ++n)
    if (desde.posicion() - inicio >= BYTES_POR_TROZO) break;
  return desde;
}

// Una línea del archivo para mostrarla: en UTF-8 y con a lo sumo 200 caracteres.
std::string linea_para_mostrar(std::string_view linea, entrada::codificacion cod) {
  constexpr std::size_t MAXIMO = 200;
  const std::size_t corte = entrada::bytes_de_caracteres(linea, cod, MAXIMO);
  return entrada::a_utf8(linea.substr(0, corte), cod) + (corte < linea.size() ? "…" : "");
}

// Un texto del comprobante para mostrarlo: a lo sumo 200 caracteres.
std::string corto_para_mostrar(std::string_view texto) {
  constexpr std::size_t MAXIMO = 200;
  const std::size_t corte =
      entrada::bytes_de_caracteres(texto, entrada::codificacion::utf8, MAXIMO);
  return std::string(texto.substr(0, corte)) + (corte < texto.size() ? "…" : "");
}

// Cuenta el comprobante si su emisor limpio tiene once cifras ASCII sin su dígito verificador, y
// lo guarda para mostrarlo si todavía no hay tantos. Un emisor con cifras de otra escritura no
// llega a este control: nunca coincide con el padrón y se guarda como viene.
void anotar_si_cuit_invalido(trozo_leido& t, const linea_comprobante& c, std::string_view cuit) {
  if (!entrada::once_cifras_ascii(cuit) || entrada::digito_verificador_valido(cuit)) return;
  if (t.con_cuit_invalido.size() < MAXIMO_CUITS_INVALIDOS_MOSTRADOS)
    t.con_cuit_invalido.push_back({corto_para_mostrar(c.fecha_factura),
                                   corto_para_mostrar(c.cuit_emisor),
                                   corto_para_mostrar(c.razon_social_emisor), c.imp_total});
  ++t.cuits_invalidos;
}

// Lee los comprobantes de las líneas [desde, hasta).
trozo_leido leer_trozo(entrada::lineas::iterador desde, entrada::lineas::iterador hasta) {
  trozo_leido t;
  for (; desde != hasta; ++desde) {
    const auto cod = desde.codificacion();
    const std::string_view linea = entrada::recortar(*desde, cod);
    if (linea.empty()) continue;
    ++t.lineas_con_texto;
    if (!t.primera_linea) t.primera_linea = linea_para_mostrar(linea, cod);
    auto c = leer_linea_comprobante(*desde, cod);
    if (!c) {
      t.notacion_cientifica += tiene_cuit_en_notacion_cientifica(*desde, cod);
      continue;
    }
    t.claves.agregar(c->cuit_emisor, c->fecha_factura);
    std::string cuit = entrada::limpiar_cuit_unicode(c->cuit_emisor.vista());
    anotar_si_cuit_invalido(t, *c, cuit);
    t.comprobantes.push_back({std::move(*c), std::move(cuit)});
  }
  t.siguiente = hasta;
  return t;
}

// Los trozos del archivo leídos en otros hilos, hasta EN_VUELO a la vez, y entregados en el orden
// del archivo. Cada tarea corta primero su trozo (barato) y avisa dónde empieza el siguiente, así
// la tarea siguiente lee el suyo mientras esta lee el propio. El lector no guarda estado.
class lectura_en_paralelo {
 public:
  lectura_en_paralelo(entrada::lineas::iterador desde, entrada::lineas::iterador fin) : fin_(fin) {
    std::promise<entrada::lineas::iterador> comienzo;
    comienzo.set_value(desde);
    proximo_ = comienzo.get_future().share();
    // El primer trozo es chico, para empezar pronto.
    lanzar(1024);
    while (en_vuelo_.size() < EN_VUELO) lanzar(LINEAS_POR_TROZO);
  }
  // El trozo siguiente, o nada si ya se entregó el último. Relanza la falla de su lectura.
  std::optional<trozo_leido> siguiente() {
    if (terminada_) return std::nullopt;
    trozo_leido t = en_vuelo_.front().get();
    en_vuelo_.pop_front();
    terminada_ = t.siguiente == fin_;
    if (!terminada_) lanzar(LINEAS_POR_TROZO);
    return t;
  }

 private:
  static constexpr std::size_t EN_VUELO = 4, LINEAS_POR_TROZO = 2048;

  void lanzar(std::size_t lineas) {
    std::promise<entrada::lineas::iterador> fin_de_este;
    auto comienzo = std::exchange(proximo_, fin_de_este.get_future().share());
    en_vuelo_.push_back(std::async(std::launch::async, [comienzo, fin = fin_, lineas,
                                                        aviso = std::move(fin_de_este)]() mutable {
      const auto desde = comienzo.get();
      const auto hasta = cortar_trozo(desde, fin, lineas);
      aviso.set_value(hasta);
      return leer_trozo(desde, hasta);
    }));
  }

  entrada::lineas::iterador fin_;
  std::shared_future<entrada::lineas::iterador> proximo_;
  // Al destruirse esperan a sus tareas: ninguna queda mirando el texto.
  std::deque<std::future<trozo_leido>> en_vuelo_;
  bool terminada_ = false;
};

// Guarda los comprobantes nuevos del archivo. Si el archivo tiene alguno, deja en apocs el padrón
// (leído en la misma transacción) y devuelve los pendientes del cliente que están en él (los de
// antes y los recién guardados, en orden de id), leídos en el mismo recorrido que las claves; si
// no, nada. Con solo_leer, la transacción empieza de lectura y pasa a escritura recién al primer
// comprobante nuevo: un archivo ya guardado entero no toma nunca el bloqueo de escritura, pero ese
// paso falla en el acto (por_bloqueo) si otro escritor está activo. Cuenta en cortes las fechas y
// razones sociales cortadas de los comprobantes que guarda, y en leido lo que leyó del archivo.
std::optional<std::vector<pendiente>> guardar_comprobantes(
    almacen::conexion& cx, const std::string& cliente, const entrada::lineas& lineas,
    const std::string& sello, std::optional<padron>& apocs, bool solo_leer,
    cortes_de_ingreso& cortes, lectura_del_archivo& leido) {
  std::optional<conjunto_textos> claves;
  std::optional<insercion_por_lotes> insertar;
  std::vector<pendiente> pendientes;
  // El conjunto empieza chico y crece con las claves que recibe, nunca según el largo del archivo.
  constexpr std::size_t CLAVES_INICIALES = 16384;
  // Las líneas se leen por trozos en otros hilos mientras este inserta: el orden del archivo se
  // respeta porque los trozos se consumen en orden.
  lectura_en_paralelo lectura(lineas.begin(), lineas.end());
  while (auto trozo = lectura.siguiente()) {
    const std::size_t n = trozo->comprobantes.size();
    leido.comprobantes += n;
    leido.lineas_con_texto += trozo->lineas_con_texto;
    leido.notacion_cientifica += trozo->notacion_cientifica;
    if (leido.primera_linea.empty() && trozo->primera_linea)
      leido.primera_linea = std::move(*trozo->primera_linea);
    leido.cuits_invalidos += trozo->cuits_invalidos;
    for (auto& ci : trozo->con_cuit_invalido)
      if (leido.con_cuit_invalido.size() < MAXIMO_CUITS_INVALIDOS_MOSTRADOS)
        leido.con_cuit_invalido.push_back(std::move(ci));
    if (n > 0 && !claves) {
      if (solo_leer)
        cx.comenzar_lectura();
      else
        cx.comenzar_escritura();
      apocs.emplace();
      claves.emplace(CLAVES_INICIALES);
      leer_padron_e_historial(cx, cliente, *apocs, *claves, pendientes);
      insertar.emplace(cx, cliente, sello, *apocs);
    }
    agregar_juntadas(*claves, trozo->claves, [&](std::size_t i, bool nueva) {
      if (!nueva) return;
      ++leido.nuevos;
      const linea_comprobante& c = trozo->comprobantes[i].c;
      cortes.fechas += c.fecha_cortada;
      cortes.razones_sociales += c.razon_social_cortada;
      insertar->agregar(std::move(trozo->comprobantes[i]), pendientes);
    });
  }
  if (!claves) return std::nullopt;
  insertar->vaciar(pendientes);
  return pendientes;
}

// guardar_comprobantes empezando de lectura; si otro escritor estaba activo cuando hizo falta
// escribir, nada quedó guardado y se empieza de nuevo esperándolo, con el bloqueo de escritura
// desde el principio.
std::optional<std::vector<pendiente>> guardar_con_reintento(
    almacen::conexion& cx, const std::string& cliente, const entrada::lineas& lineas,
    const std::string& sello, std::optional<padron>& apocs, cortes_de_ingreso& cortes,
    lectura_del_archivo& leido) {
  const lectura_del_archivo antes = leido;
  try {
    return guardar_comprobantes(cx, cliente, lineas, sello, apocs, true, cortes, leido);
  } catch (const almacen::error_base_datos& e) {
    if (!e.por_bloqueo()) throw;
    cx.descartar();
    apocs.reset();
    cortes = {};
    leido = antes;
    return guardar_comprobantes(cx, cliente, lineas, sello, apocs, false, cortes, leido);
  }
}

// guardar_con_reintento de las líneas del archivo; el texto descomprimido se libera al volver.
// La subida vacía (el botón "Revisar" del tablero) no es un archivo: no hay nada que leer.
std::optional<std::vector<pendiente>> guardar_archivo(
    almacen::conexion& cx, const std::string& cliente, std::string_view archivo,
    const std::string& sello, std::optional<padron>& apocs, cortes_de_ingreso& cortes,
    lectura_del_archivo& leido) {
  leido = {};
  leido.hubo_archivo = !archivo.empty();
  if (archivo.empty()) return std::nullopt;
  const auto texto = entrada::abrir_comprobantes_subidos(archivo);
  leido.origen = texto.origen();
  return guardar_con_reintento(cx, cliente, texto.lineas(), sello, apocs, cortes, leido);
}

// Los pendientes del cliente que están en el padrón, en orden de id: los que juntó el guardado o,
// si el archivo no traía comprobantes, leídos ahora (y el padrón con ellos). Solo id y emisor: el
// resto de las columnas se lee después, por id. Deja apocs leído.
std::vector<pendiente> pendientes_a_informar(almacen::conexion& cx, const std::string& cliente,
                                             std::optional<std::vector<pendiente>> guardados,
                                             std::optional<padron>& apocs) {
  if (!apocs) apocs = leer_padron(cx);
  return guardados ? std::move(*guardados) : leer_pendientes(cx, cliente, *apocs);
}

// Los id de esos pendientes, en el mismo orden.
std::vector<std::int64_t> ids_de(const std::vector<pendiente>& pendientes) {
  std::vector<std::int64_t> ids;
  ids.reserve(pendientes.size());
  for (const auto& p : pendientes) ids.push_back(p.id);
  return ids;
}

// Los hallazgos de esos pendientes (sus id en `ids`), en el mismo orden; una fila que otro borró
// se omite.
std::vector<hallazgo> leer_hallazgos(almacen::conexion& cx,
                                     const std::vector<pendiente>& pendientes,
                                     const std::vector<std::int64_t>& ids, const padron& apocs,
                                     const std::string& fecha_actual_sistema) {
  std::vector<hallazgo> hallazgos;
  hallazgos.reserve(pendientes.size());
  almacen::leer_por_id(cx, ids, [&](std::size_t i, almacen::comprobante_guardado fila) {
    const std::string& cuit = pendientes[i].cuit;
    hallazgo& h = hallazgos.emplace_back(hallazgo_de_fila(fila, cuit, apocs.inclusion_de(cuit)));
    const auto& fecha_aud = fila.fecha_auditoria;
    h.es_nuevo = fecha_aud && *fecha_aud == fecha_actual_sistema;
    h.deteccion = h.es_nuevo
                      ? "NUEVA ALERTA (" + *fecha_aud + ")"
                      : "CAMBIO DE ESTADO ARCA (Auditado orig: " + fecha_aud.value_or("") + ")";
  });
  return hallazgos;
}

// La página de una corrida: un archivo que no dio ningún comprobante se avisa antes que nada (sus
// hallazgos, si los pendientes de antes dieron alguno, van en la misma página); si no, los
// hallazgos, o por qué no hay.
std::string pagina_de_resultado(const std::string& cliente, const corrida_auditoria& corrida) {
  const auto& [hallazgos, cortes, leido] = corrida;
  const bool sin_comprobantes = leido.hubo_archivo && leido.comprobantes == 0;
  if (!hallazgos.empty()) return pagina_hallazgos(cliente, hallazgos, cortes, leido);
  if (sin_comprobantes) return pagina_sin_comprobantes(cliente, leido, cortes, padron_vacio());
  if (padron_vacio()) return pagina_sin_base_apoc(cliente, cortes, leido);
  return pagina_sin_novedades(cliente, cortes, leido, leer_alertas(cliente).size());
}

// El nombre normalizado como normalizar_cliente, y si se cortó.
std::pair<std::string, bool> normalizar_y_cortar(std::string_view cliente) {
  const std::string recortado = entrada::recortar_unicode(cliente);
  // Solo el comienzo pasa a mayúsculas: ningún carácter desaparece al pasar a mayúsculas, así que
  // con el doble del tope alcanza para saber si el nombre lo pasa y para cortarlo.
  constexpr auto utf8 = entrada::codificacion::utf8;
  const std::string_view comienzo = std::string_view(recortado).substr(
      0, entrada::bytes_de_caracteres(recortado, utf8, 2 * entrada::MAXIMO_CARACTERES_GUARDADOS));
  std::string nombre = entrada::mayusculas_unicode(comienzo);
  if (auto corto = entrada::cortar_si_largo(nombre, utf8)) return {std::move(*corto), true};
  return {std::move(nombre), false};
}

// correr_auditoria, que además deja en `guardado` lo leído del archivo en cuanto sus comprobantes
// quedaron confirmados: si después falla, quien llama sabe qué se guardó.
corrida_auditoria correr(const std::string& cliente, std::string_view archivo,
                         const std::string& fecha_actual_sistema,
                         const std::function<void()>& soltar_archivo,
                         std::optional<lectura_del_archivo>& guardado);

aplicacion::respuesta auditar(const aplicacion::peticion& p) {
  std::string etapa = "al normalizar el nombre del cliente";
  std::string cliente_guardado;
  std::optional<lectura_del_archivo> guardado;
  try {
    const auto [cliente, cliente_cortado] = normalizar_y_cortar(p.campo("cliente"));
    cliente_guardado = cliente;
    etapa = "al procesar la auditoría";
    // El archivo (hasta cientos de MiB) no hace falta después de guardarlo.
    auto corrida = correr(cliente, p.archivo("file"), sello_auditoria(), p.soltar_partes, guardado);
    guardado.reset();  // el cruce terminó: una falla de aquí en más no deja nada a medias
    corrida.cortes.cliente = cliente_cortado;
    pedir_revision_novedades();
    etapa = "al armar la página de resultados";
    reemplazar_ultimo_reporte({corrida.hallazgos, cliente, corrida.leido.con_cuit_invalido});
    return aplicacion::respuesta_pagina(pagina_de_resultado(cliente, corrida));
  } catch (const std::exception& e) {
    // La corrida pudo guardar comprobantes antes de fallar: el panel de novedades debe verlos.
    pedir_revision_novedades();
    if (guardado && guardado->nuevos > 0)
      return aplicacion::respuesta_pagina(
          pagina_guardado_sin_cruce(cliente_guardado, *guardado, texto_de_falla(e)));
    return aplicacion::respuesta_pagina(
        pagina_error_auditoria(texto_de_falla(e) + "\n(" + etapa + ")"));
  }
}

}  // namespace

// La falla para la página: su clase y el texto, con la frase en castellano antes del mensaje del
// motor cuando viene de la base.
std::string texto_de_falla(const std::exception& e) {
  if (auto* db = dynamic_cast<const almacen::error_base_datos*>(&e))
    return "Error de base de datos: " + almacen::mensaje_para_usuario(*db);
  if (dynamic_cast<const entrada::error_entrada*>(&e))
    return std::string("Error de archivo: ") + e.what();
  return std::string("Error: ") + e.what();
}

bool padron_vacio() {
  almacen::conexion cx;
  return !almacen::hay_padron(cx);
}

std::string normalizar_cliente(std::string_view cliente) {
  return normalizar_y_cortar(cliente).first;
}

std::string sello_auditoria() { return plataforma::sello_hora_local("%d/%m/%Y %H:%M"); }

std::vector<hallazgo> ejecutar_auditoria(const std::string& cliente, std::string_view archivo,
                                         const std::string& fecha_actual_sistema,
                                         const std::function<void()>& soltar_archivo) {
  return correr_auditoria(cliente, archivo, fecha_actual_sistema, soltar_archivo).hallazgos;
}

corrida_auditoria correr_auditoria(const std::string& cliente, std::string_view archivo,
                                   const std::string& fecha_actual_sistema,
                                   const std::function<void()>& soltar_archivo) {
  std::optional<lectura_del_archivo> guardado;
  return correr(cliente, archivo, fecha_actual_sistema, soltar_archivo, guardado);
}

namespace {

corrida_auditoria correr(const std::string& cliente, std::string_view archivo,
                         const std::string& fecha_actual_sistema,
                         const std::function<void()>& soltar_archivo,
                         std::optional<lectura_del_archivo>& guardado) {
  almacen::conexion cx;
  std::optional<padron> apocs;
  cortes_de_ingreso cortes;
  lectura_del_archivo leido;
  auto guardados =
      guardar_archivo(cx, cliente, archivo, fecha_actual_sistema, apocs, cortes, leido);
  if (const auto& aviso = aviso_de_guardado()) aviso(cx, cliente);
  cx.confirmar();
  guardado = leido;
  if (soltar_archivo) soltar_archivo();

  const std::vector<pendiente> ids_a_marcar_notificado =
      pendientes_a_informar(cx, cliente, std::move(guardados), apocs);
  // La segunda transacción, con el bloqueo de escritura desde antes de leer los detalles: lo que
  // se informa es exactamente lo que se marca, y cada lectura por id no toma ni suelta su propio
  // bloqueo del archivo. Se marca antes de armar los hallazgos: la actualización reescribe cada
  // fila entera, y así una fila enorme no está a la vez en la actualización y en un hallazgo.
  const std::vector<std::int64_t> ids = ids_de(ids_a_marcar_notificado);
  if (!ids.empty()) {
    cx.comenzar_escritura();
    almacen::marcar_notificados(cx, ids);
  }
  auto hallazgos = leer_hallazgos(cx, ids_a_marcar_notificado, ids, *apocs, fecha_actual_sistema);
  if (!ids_a_marcar_notificado.empty()) cx.confirmar();
  return {std::move(hallazgos), cortes, std::move(leido)};
}

}  // namespace

void al_guardar_comprobantes(aviso_guardado aviso) { aviso_de_guardado() = std::move(aviso); }

void registrar_ruta_auditoria() {
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::post,
                              .camino = "/auditar",
                              .campos = {"cliente"},
                              .archivos = {"file"},
                              .de_subida = true,
                              .manejador = auditar,
                              .tope_subida = entrada::TOPE_SUBIDA,
                              .rechazo_subida = [](const std::string& mensaje) {
                                return aplicacion::respuesta_pagina(
                                    pagina_error_auditoria(mensaje));
                              }});
}

}  // namespace brenvia::auditoria
