// Cada lector de la auditoría con su hilo: los trozos del archivo y los tramos del historial.
#include "auditoria/lectura_en_paralelo.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <utility>

#include "almacen/base_datos.h"
#include "almacen/historial.h"
#include "auditoria/paginas_auditoria.h"

namespace brenvia::auditoria {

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

namespace {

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

}  // namespace

padron_e_historial leer_padron_e_historial(almacen::conexion& cx, const std::string& cliente,
                                           std::size_t claves_iniciales) {
  padron_e_historial leido{
      .apocs = {}, .claves = conjunto_textos(claves_iniciales), .pendientes = {}};
  auto& [apocs, claves, pendientes] = leido;
  constexpr std::uint64_t IDS_POR_TRAMO = 65'536;
  constexpr std::size_t TRAMOS = 16, LECTORES_APARTE = 3;
  // Cada extremo en su consulta: juntos en una sola, el motor recorre la tabla entera. Esta
  // primera lectura toma el archivo: desde aquí nadie confirma hasta que cx termine.
  const auto extremos = almacen::leer_extremos_ids(cx);
  if (!extremos) {
    apocs = leer_padron(cx);
    return leido;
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
  return leido;
}

namespace {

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

}  // namespace

void lectura_en_paralelo::lanzar(std::size_t lineas) {
  std::promise<entrada::lineas::iterador> fin_de_este;
  auto comienzo = std::exchange(proximo_, fin_de_este.get_future().share());
  en_vuelo_.push_back(std::async(
      std::launch::async, [comienzo, fin = fin_, lineas, aviso = std::move(fin_de_este)]() mutable {
        const auto desde = comienzo.get();
        const auto hasta = cortar_trozo(desde, fin, lineas);
        aviso.set_value(hasta);
        return leer_trozo(desde, hasta);
      }));
}

}  // namespace brenvia::auditoria
