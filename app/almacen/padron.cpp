#include "almacen/padron.h"

#include <array>
#include <optional>
#include <vector>

#include "almacen/base_datos.h"
#include "almacen/compartida.h"

namespace brenvia::almacen {

void recorrer_padron(conexion& cx, const fila_padron& por_fila) {
  if (auto* s = cx.sesion_compartida()) return compartida::recorrer_padron(*s, por_fila);
  auto st = cx.preparar("SELECT cuit, fecha_inclusion FROM base_apoc");
  while (st.paso())
    if (!st.es_nulo(0)) por_fila(st.vista(0), st.vista(1));
}

std::int64_t filas_padron(conexion& cx) {
  if (auto* s = cx.sesion_compartida()) return compartida::filas_padron(*s);
  auto st = cx.preparar("SELECT COUNT(*) FROM base_apoc");
  return st.paso() ? st.entero(0) : 0;
}

std::int64_t version_padron(conexion& cx) {
  if (auto* s = cx.sesion_compartida()) return compartida::version_padron(*s);
  return cx.contador_cambios();
}

bool hay_padron(conexion& cx) {
  if (auto* s = cx.sesion_compartida()) return compartida::hay_padron(*s);
  return cx.preparar("SELECT 1 FROM base_apoc LIMIT 1").paso();
}

std::optional<cuit_en_padron> buscar_cuit(conexion& cx, std::string_view cuit) {
  if (auto* s = cx.sesion_compartida()) return compartida::buscar_cuit(*s, cuit);
  auto st = cx.preparar("SELECT fecha_inclusion FROM base_apoc WHERE cuit = ?");
  st.ligar(1, cuit);
  if (!st.paso()) return std::nullopt;
  return cuit_en_padron{st.texto(0)};
}

// Las filas de la tanda en curso, ligadas sin copia a la sentencia de su tamaño: la de FILAS filas
// se prepara una vez, y la del resto al final.
struct reemplazo_padron::tandas {
  static constexpr std::size_t FILAS = 128;

  explicit tandas(conexion& c) : cx(c) {}

  // INSERT OR REPLACE de n filas en una sentencia: las filas de un mismo VALUES se insertan en
  // orden, así que de un CUIT repetido queda la última.
  sentencia preparar(std::size_t n) {
    std::string sql = "INSERT OR REPLACE INTO base_apoc (cuit, fecha_inclusion) VALUES ";
    for (std::size_t i = 0; i < n; ++i) sql += i ? ",(?, ?)" : "(?, ?)";
    return cx.preparar(sql);
  }

  void escribir() {
    if (n == 0) return;
    if (auto* s = cx.sesion_compartida()) {
      compartida::escribir_padron(*s, std::span(cuits.data(), n), std::span(fechas.data(), n));
      n = 0;
      return;
    }
    if (n < FILAS) resto.emplace(preparar(n));
    auto& st = n == FILAS ? (completa ? *completa : completa.emplace(preparar(n))) : *resto;
    for (std::size_t i = 0; i < n; ++i) {
      const int p = static_cast<int>(2 * i + 1);
      st.ligar_sin_copia(p, cuits[i]).ligar_sin_copia(p + 1, fechas[i]);
    }
    st.paso();
    st.reiniciar();
    n = 0;
  }

  conexion& cx;
  std::optional<sentencia> completa, resto;
  std::array<std::string, FILAS> cuits;
  std::array<std::string_view, FILAS> fechas;
  std::size_t n = 0;
};

reemplazo_padron::reemplazo_padron(conexion& cx) : t_(std::make_unique<tandas>(cx)) {
  if (auto* s = cx.sesion_compartida())
    compartida::empezar_reemplazo(*s);
  else
    cx.ejecutar("DELETE FROM base_apoc");
}

reemplazo_padron::~reemplazo_padron() = default;

void reemplazo_padron::agregar(std::string_view cuit, std::string_view fecha_inclusion) {
  t_->cuits[t_->n].assign(cuit);
  t_->fechas[t_->n] = fecha_inclusion;
  if (++t_->n == tandas::FILAS) t_->escribir();
}

void reemplazo_padron::terminar() { t_->escribir(); }

}  // namespace brenvia::almacen
