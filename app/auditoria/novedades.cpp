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
#include <mutex>

#include "almacen/base_datos.h"
#include "almacen/historial.h"
#include "auditoria/padron_en_memoria.h"
#include "entrada/texto_subido.h"

namespace brenvia::auditoria {

namespace {

constexpr std::int64_t FILAS_POR_TRAMO = 50'000;

// El padrón, leído en su propia conexión.
padron leer_padron_aparte() {
  almacen::conexion cx;
  return leer_padron(cx);
}

// Suma al resultado los pendientes con emisor en el padrón de las filas que siguen, por orden de
// id, desde el id `desde` inclusive (FILAS_POR_TRAMO como mucho). Devuelve el id de la última fila
// leída, o nada si no quedaban filas.
std::optional<std::int64_t> revisar_tramo(std::int64_t desde, const padron& apocs,
                                          std::map<std::string, novedad>& por_cliente) {
  almacen::conexion cx;
  return almacen::recorrer_desde(
      cx, desde, FILAS_POR_TRAMO, [&](const almacen::fila_de_novedades& f) {
        if (!f.pendiente || !apocs.contiene(entrada::limpiar_cuit_unicode(f.cuit_emisor))) return;
        auto& n = por_cliente[std::string(f.cliente)];
        n.cliente = f.cliente;
        ++n.comprobantes;
        n.total += f.imp_total.value_or(0);
      });
}

// La pasada, que deja de leer (y no da resultado) en cuanto `parar` se pone en true.
std::optional<std::vector<novedad>> calcular(const std::atomic<bool>& parar) {
  const auto apocs = leer_padron_aparte();
  std::map<std::string, novedad> por_cliente;
  if (apocs.cuits.cantidad() > 0) {
    std::int64_t desde = std::numeric_limits<std::int64_t>::min();
    for (;;) {
      if (parar) return std::nullopt;
      const auto ultimo = revisar_tramo(desde, apocs, por_cliente);
      if (!ultimo || *ultimo == std::numeric_limits<std::int64_t>::max()) break;
      desde = *ultimo + 1;
    }
  }
  std::vector<novedad> v;
  v.reserve(por_cliente.size());
  for (auto& [cliente, n] : por_cliente) v.push_back(std::move(n));
  return v;
}

// La tarea de fondo: una pasada por pedido, con los pedidos que llegan durante una juntados. Al
// pedir el fin, la pasada en curso se corta en el tramo siguiente.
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
      en_curso_ = true;
      l.unlock();
      std::string motivo;
      auto hallado = pasada(motivo);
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
  // sola la siguiente.
  void esperar_pedido(std::unique_lock<std::mutex>& l) {
    const auto hay_pedido = [this] { return pedida_ || fin_; };
    if (!falla_) return cv_.wait(l, hay_pedido);
    if (!cv_.wait_for(l, REINTENTO_NOVEDADES, hay_pedido)) {
      pedida_ = true;
      ++version_;
    }
  }

  // La pasada; una falla deja su motivo para el usuario.
  std::optional<std::vector<novedad>> pasada(std::string& motivo) {
    try {
      return calcular(parar_);
    } catch (const almacen::error_base_datos& e) {
      motivo = almacen::mensaje_para_usuario(e);
    } catch (const std::exception& e) {
      motivo = e.what();
    }
    std::cerr << "No se pudo revisar qué clientes toca el padrón: " << motivo << std::endl;
    return std::nullopt;
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool pedida_ = false, en_curso_ = false, fin_ = false;
  std::atomic<bool> parar_{false};
  std::vector<novedad> ultimo_;
  std::optional<std::string> falla_;
  std::uint64_t version_ = 0;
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
  return *calcular(nunca);
}

void atender_revision_novedades() { el_revisor().atender(); }

void terminar_revision_novedades() { el_revisor().terminar(); }

void pedir_revision_novedades() { el_revisor().pedir(); }

estado_novedades leer_novedades() { return el_revisor().leer(); }

}  // namespace brenvia::auditoria
