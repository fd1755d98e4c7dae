#include "auditoria/conjunto_textos.h"

#include <bit>
#include <functional>
#include <limits>
#include <stdexcept>

namespace brenvia::auditoria {

namespace {

// Capacidad inicial: potencia de dos con la carga a lo sumo a la mitad.
std::size_t capacidad_para(std::size_t textos) {
  return std::bit_ceil(std::max<std::size_t>(16, textos * 2));
}

}  // namespace

std::uint64_t conjunto_textos::hash_de(std::string_view texto) {
  return std::hash<std::string_view>{}(texto);
}

void conjunto_textos::anticipar(std::uint64_t hash) const {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(&casilleros_[static_cast<std::uint32_t>(hash) & (casilleros_.size() - 1)]);
#else
  (void)hash;
#endif
}

conjunto_textos::conjunto_textos(std::size_t esperados)
    : casilleros_(capacidad_para(esperados), casillero{0, VACIO}) {
  almacen_.reserve(esperados * 24);
}

std::string_view conjunto_textos::texto_en(std::uint32_t desde) const {
  // El largo va en bytes de 7 bits, el último sin el bit alto.
  std::size_t largo = 0;
  for (int corrimiento = 0;; corrimiento += 7) {
    const auto b = static_cast<unsigned char>(almacen_[desde++]);
    largo |= static_cast<std::size_t>(b & 0x7F) << corrimiento;
    if (b < 0x80) break;
  }
  return std::string_view(almacen_.data() + desde, largo);
}

std::size_t conjunto_textos::ubicar(std::string_view texto, std::uint32_t hash) const {
  const std::size_t mascara = casilleros_.size() - 1;
  for (std::size_t i = hash & mascara;; i = (i + 1) & mascara) {
    const casillero& c = casilleros_[i];
    if (c.desde == VACIO) return i;
    if (c.hash == hash && texto_en(c.desde) == texto) return i;
  }
}

bool conjunto_textos::contiene(std::string_view texto) const {
  const auto hash = static_cast<std::uint32_t>(hash_de(texto));
  return casilleros_[ubicar(texto, hash)].desde != VACIO;
}

bool conjunto_textos::agregar(std::string_view texto, std::uint64_t hash_entero) {
  const auto hash = static_cast<std::uint32_t>(hash_entero);
  std::size_t i = ubicar(texto, hash);
  if (casilleros_[i].desde != VACIO) return false;
  if (almacen_.size() + texto.size() + 10 >= VACIO)
    throw std::length_error("Demasiadas claves para el conjunto de claves.");
  if ((cantidad_ + 1) * 2 > casilleros_.size()) {
    agrandar();
    i = ubicar(texto, hash);
  }
  casilleros_[i] = {hash, static_cast<std::uint32_t>(almacen_.size())};
  for (std::size_t largo = texto.size();; largo >>= 7) {
    if (largo < 0x80) {
      almacen_.push_back(static_cast<char>(largo));
      break;
    }
    almacen_.push_back(static_cast<char>(0x80 | (largo & 0x7F)));
  }
  almacen_.append(texto);
  ++cantidad_;
  return true;
}

void conjunto_textos::agrandar() {
  if (casilleros_.size() > (std::size_t{1} << 31))
    throw std::length_error("Demasiadas claves para el conjunto de claves.");
  std::vector<casillero> anteriores(casilleros_.size() * 2, casillero{0, VACIO});
  anteriores.swap(casilleros_);
  const std::size_t mascara = casilleros_.size() - 1;
  for (const casillero& c : anteriores) {
    if (c.desde == VACIO) continue;
    std::size_t i = c.hash & mascara;
    while (casilleros_[i].desde != VACIO) i = (i + 1) & mascara;
    casilleros_[i] = c;
  }
}

}  // namespace brenvia::auditoria
