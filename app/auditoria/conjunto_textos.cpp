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
  __builtin_prefetch(&casilleros_[hash & (casilleros_.size() - 1)]);
#else
  (void)hash;
#endif
}

conjunto_textos::conjunto_textos(std::size_t esperados)
    : casilleros_(capacidad_para(esperados), casillero{0, VACIO, 0}) {
  almacen_.reserve(esperados * 24);
}

std::size_t conjunto_textos::ubicar(std::string_view texto, std::uint64_t hash) const {
  const std::size_t mascara = casilleros_.size() - 1;
  for (std::size_t i = hash & mascara;; i = (i + 1) & mascara) {
    const casillero& c = casilleros_[i];
    if (c.desde == VACIO) return i;
    if (c.hash == hash && c.largo == texto.size() &&
        std::string_view(almacen_.data() + c.desde, c.largo) == texto)
      return i;
  }
}

bool conjunto_textos::contiene(std::string_view texto) const {
  return casilleros_[ubicar(texto, hash_de(texto))].desde != VACIO;
}

bool conjunto_textos::agregar(std::string_view texto, std::uint64_t hash) {
  std::size_t i = ubicar(texto, hash);
  if (casilleros_[i].desde != VACIO) return false;
  if (almacen_.size() + texto.size() >= VACIO)
    throw std::length_error("Demasiadas claves para el conjunto de claves.");
  if ((cantidad_ + 1) * 2 > casilleros_.size()) {
    agrandar();
    i = ubicar(texto, hash);
  }
  casilleros_[i] = {hash, static_cast<std::uint32_t>(almacen_.size()),
                    static_cast<std::uint32_t>(texto.size())};
  almacen_.append(texto);
  ++cantidad_;
  return true;
}

void conjunto_textos::agrandar() {
  std::vector<casillero> anteriores(casilleros_.size() * 2, casillero{0, VACIO, 0});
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
