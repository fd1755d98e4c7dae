// La pasada lee el historial por orden de clave en tramos de hasta FILAS_POR_TRAMO filas, cada uno
// en su propia transacción de lectura (unas decenas de milisegundos), desde el id que sigue al
// último leído: una auditoría o una carga nunca espera mucho por ella, y la cantidad de tramos
// depende de las filas, nunca de cuán separados están los ids (un id de 9×10^18 o uno negativo es
// una fila más). Corre en un hilo propio, que arranca el programa, y duerme hasta que la piden.
#include "auditoria/novedades.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "almacen/base_datos.h"
#include "almacen/historial.h"
#include "almacen/padron.h"
#include "auditoria/padron_en_memoria.h"
#include "entrada/texto_subido.h"

namespace brenvia::auditoria {

namespace {

constexpr std::int64_t FILAS_POR_TRAMO = 50'000;

// El padrón, leído en su propia conexión, con su versión (almacen::version_padron) leída antes.
struct padron_leido {
  std::int64_t version = 0;
  padron apocs;
};
padron_leido leer_padron_aparte() {
  almacen::conexion cx;
  padron_leido p;
  p.version = almacen::version_padron(cx);
  p.apocs = leer_padron(cx);
  return p;
}

std::int64_t version_padron_aparte() {
  almacen::conexion cx;
  return almacen::version_padron(cx);
}

using novedades_por_cliente = std::map<std::string, novedad>;

void sumar(novedades_por_cliente& por_cliente, std::string_view cliente,
           std::optional<double> imp_total) {
  auto& n = por_cliente[std::string(cliente)];
  n.cliente = cliente;
  ++n.comprobantes;
  n.total += imp_total.value_or(0);
}

// Suma al resultado los pendientes con emisor en el padrón de las filas que siguen, por orden de
// id, desde el id `desde` inclusive (FILAS_POR_TRAMO como mucho). Devuelve el id de la última fila
// leída, o nada si no quedaban filas.
std::optional<std::int64_t> revisar_tramo(std::int64_t desde, const padron& apocs,
                                          novedades_por_cliente& por_cliente) {
  almacen::conexion cx;
  return almacen::recorrer_desde(
      cx, desde, FILAS_POR_TRAMO, [&](const almacen::fila_de_novedades& f) {
        if (!f.pendiente || !apocs.contiene(entrada::limpiar_cuit_unicode(f.cuit_emisor))) return;
        sumar(por_cliente, f.cliente, f.imp_total);
      });
}

// La pasada entera, que deja de leer (y no da resultado) en cuanto `parar` se pone en true.
std::optional<novedades_por_cliente> pasada_entera(const padron& apocs,
                                                   const std::atomic<bool>& parar) {
  novedades_por_cliente por_cliente;
  if (apocs.cuits.cantidad() > 0) {
    std::int64_t desde = std::numeric_limits<std::int64_t>::min();
    for (;;) {
      if (parar) return std::nullopt;
      const auto ultimo = revisar_tramo(desde, apocs, por_cliente);
      if (!ultimo || *ultimo == std::numeric_limits<std::int64_t>::max()) break;
      desde = *ultimo + 1;
    }
  }
  return por_cliente;
}

// Rehace en el resultado lo de un cliente: sus pendientes con emisor en el padrón, en una lectura.
void revisar_cliente(const std::string& cliente, const padron& apocs,
                     novedades_por_cliente& por_cliente) {
  por_cliente.erase(cliente);
  if (apocs.cuits.cantidad() == 0) return;
  almacen::conexion cx;
  almacen::recorrer_pendientes_con_total(
      cx, cliente, [&](std::optional<std::string_view> cuit_emisor, std::optional<double> total) {
        if (apocs.contiene(entrada::limpiar_cuit_unicode(cuit_emisor)))
          sumar(por_cliente, cliente, total);
      });
}

std::vector<novedad> en_lista(const novedades_por_cliente& por_cliente) {
  std::vector<novedad> v;
  v.reserve(por_cliente.size());
  for (const auto& [cliente, n] : por_cliente) v.push_back(n);
  return v;
}

}  // namespace

namespace {

// La tarea de fondo: una pasada por pedido, con los pedidos que llegan durante una juntados. Al
// pedir el fin, la pasada en curso se corta en el tramo siguiente. Guarda el padrón de la última
// pasada entera, con su versión, y lo hallado por cliente: mientras el padrón no cambie, lo que
// cambia una auditoría (los pendientes de su cliente) se rehace releyendo solo ese cliente, sin
// leer de nuevo el historial entero ni el padrón.
class revisor {
 public:
  void terminar() {
    {
      std::lock_guard l(m_);
      fin_ = true;
      parar_ = true;
    }
    cv_.notify_all();
  }
  void pedir() {
    {
      std::lock_guard l(m_);
      pedida_ = true;
      entera_ = true;
      ++version_;
    }
    cv_.notify_all();
  }
  void pedir_de(const std::string& cliente) {
    {
      std::lock_guard l(m_);
      pedida_ = true;
      clientes_.push_back(cliente);
      ++version_;
    }
    cv_.notify_all();
  }
  estado_novedades leer() {
    std::lock_guard l(m_);
    return {pedida_ || en_curso_, ultimo_, falla_, version_};
  }

  void atender() {
    std::unique_lock l(m_);
    for (;;) {
      esperar_pedido(l);
      if (fin_) return;
      pedida_ = false;
      const bool entera = entera_;
      entera_ = false;
      std::vector<std::string> clientes = std::move(clientes_);
      clientes_.clear();
      en_curso_ = true;
      l.unlock();
      std::string motivo;
      auto hallado = pasada(entera, clientes, motivo);
      l.lock();
      en_curso_ = false;
      ++version_;
      if (hallado) {
        ultimo_ = std::move(*hallado);
        falla_.reset();
      } else if (!parar_) {
        ultimo_.clear();
        falla_ = std::move(motivo);
      }
    }
  }

 private:
  // Espera un pedido; tras una pasada fallida, como mucho REINTENTO_NOVEDADES, y entonces se pide
  // sola la siguiente (entera: tras una falla no hay resultado del que partir).
  void esperar_pedido(std::unique_lock<std::mutex>& l) {
    const auto hay_pedido = [this] { return pedida_ || fin_; };
    if (!falla_) return cv_.wait(l, hay_pedido);
    if (!cv_.wait_for(l, REINTENTO_NOVEDADES, hay_pedido)) {
      pedida_ = true;
      entera_ = true;
      ++version_;
    }
  }

  // Lo hallado, entero o solo de esos clientes. Solo este hilo toca padron_ y hallado_.
  std::optional<std::vector<novedad>> revisar(bool entera,
                                              const std::vector<std::string>& clientes) {
    if (!entera && padron_ && version_padron_aparte() == padron_->version) {
      for (const auto& cliente : clientes) revisar_cliente(cliente, padron_->apocs, hallado_);
      return en_lista(hallado_);
    }
    padron_.reset();
    hallado_.clear();
    auto leido = std::make_unique<padron_leido>(leer_padron_aparte());
    auto por_cliente = pasada_entera(leido->apocs, parar_);
    if (!por_cliente) return std::nullopt;
    hallado_ = std::move(*por_cliente);
    padron_ = std::move(leido);
    return en_lista(hallado_);
  }

  // La pasada; una falla deja su motivo para el usuario, y la siguiente es entera.
  std::optional<std::vector<novedad>> pasada(bool entera, const std::vector<std::string>& clientes,
                                             std::string& motivo) {
    try {
      return revisar(entera, clientes);
    } catch (const almacen::error_base_datos& e) {
      motivo = almacen::mensaje_para_usuario(e);
    } catch (const std::exception& e) {
      motivo = e.what();
    }
    padron_.reset();
    hallado_.clear();
    std::cerr << "No se pudo revisar qué clientes toca el padrón: " << motivo << std::endl;
    return std::nullopt;
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool pedida_ = false, entera_ = false, en_curso_ = false, fin_ = false;
  std::vector<std::string> clientes_;  // los pedidos de un solo cliente, si no se pidió entera
  std::atomic<bool> parar_{false};
  std::vector<novedad> ultimo_;
  std::optional<std::string> falla_;
  std::uint64_t version_ = 0;
  std::unique_ptr<padron_leido> padron_;  // el de la última pasada entera buena
  novedades_por_cliente hallado_;
};

// El valor del proceso: los pedidos, la pasada en curso y el último resultado, bajo su propio
// bloqueo (m_). Nunca se destruye: el hilo que lo atiende puede no haberse esperado.
revisor& el_revisor() {
  static auto* r = new revisor;
  return *r;
}

}  // namespace

std::vector<novedad> calcular_novedades() {
  const std::atomic<bool> nunca{false};
  return en_lista(*pasada_entera(leer_padron_aparte().apocs, nunca));
}

void atender_revision_novedades() { el_revisor().atender(); }

void terminar_revision_novedades() { el_revisor().terminar(); }

void pedir_revision_novedades() { el_revisor().pedir(); }

void pedir_revision_novedades_de(const std::string& cliente) { el_revisor().pedir_de(cliente); }

estado_novedades leer_novedades() { return el_revisor().leer(); }

}  // namespace brenvia::auditoria
