/*
 * Stores a set of strings by open addressing with linear probing: each slot keeps 32 hash bits and
 * a position, while the bytes sit in separate blocks. Lookup and insertion both go through ubicar,
 * which reads a stored text back only when the hash bits agree. Insertion then appends the text
 * and, before that, doubles the slots if needed. Stored positions never change, so growing
 * rearranges slots and leaves the texts where they are. Nothing here locks.
 */
#include "auditoria/conjunto_textos.h"

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace brenvia::auditoria {

namespace {

// Capacidad inicial: potencia de dos con la carga a lo sumo a la mitad.
std::size_t capacidad_para(std::size_t textos) {
  // The power of two is what lets the other methods use size - 1 as a mask. For 100 expected
  // texts, 200 rounds up to 256 slots; for 0 it gives 16.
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
    : casilleros_(capacidad_para(esperados), casillero{0, VACIO}) {}

std::string_view conjunto_textos::texto_en(std::uint32_t desde) const {
  const char* p = bloques_[desde / BLOQUE].get() + desde % BLOQUE;
  // El largo va en bytes de 7 bits, el último sin el bit alto.
  std::size_t largo = 0;
  for (int corrimiento = 0;; corrimiento += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    largo |= static_cast<std::size_t>(b & 0x7F) << corrimiento;
    if (b < 0x80) break;
  }
  return std::string_view(p, largo);
}

std::uint32_t conjunto_textos::guardar(std::string_view texto) {
  char largo[10];
  std::size_t n = 0;
  // Low seven bits go first, and the high bit says more bytes follow: 300 is written as 0xAC 0x02
  // and read back as 44 + (2 << 7).
  for (std::size_t resto = texto.size();; resto >>= 7) {
    if (resto < 0x80) {
      largo[n++] = static_cast<char>(resto);
      break;
    }
    largo[n++] = static_cast<char>(0x80 | (resto & 0x7F));
  }
  const std::size_t total = n + texto.size();
  const std::uint64_t capacidad = bloques_.size() * BLOQUE;
  const bool propio = total > BLOQUE;
  if (usado_ + total > capacidad) {
    // Lo que queda del bloque actual se pierde; los bloques se piden sin llenarlos, así que la
    // memoria que no se escribe no se usa.
    const std::size_t numeros = propio ? (total + BLOQUE - 1) / BLOQUE : 1;
    // Positions must stay below VACIO, or a stored text would look like a free slot. The check
    // runs before any member changes.
    if (capacidad + numeros * BLOQUE >= VACIO)
      throw std::length_error("Demasiadas claves para el conjunto de claves.");
    usado_ = capacidad;
    bloques_.emplace_back(new char[propio ? total : BLOQUE]);
    // Null entries keep desde / BLOQUE pointing at the right block for later texts: a 2.5 MiB text
    // takes three numbers, and only the first owns memory.
    for (std::size_t i = 1; i < numeros; ++i) bloques_.emplace_back();
  }
  const auto desde = static_cast<std::uint32_t>(usado_);
  char* p = bloques_[desde / BLOQUE].get() + desde % BLOQUE;
  std::memcpy(p, largo, n);
  std::memcpy(p + n, texto.data(), texto.size());
  // Tras un texto de bloque propio no cabe nada más en sus números.
  usado_ = propio ? bloques_.size() * BLOQUE : usado_ + total;
  return desde;
}

// Ends only because at least one slot is always free, which agregar guarantees by keeping the load
// at half or less.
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
  // With 16 slots the ninth text triggers the growth (18 > 16). The index found earlier belongs to
  // the old array, so it is searched again.
  if ((cantidad_ + 1) * 2 > casilleros_.size()) {
    agrandar();
    i = ubicar(texto, hash);
  }
  // If guardar throws, the slot is still free and the count unchanged.
  casilleros_[i] = {hash, guardar(texto)};
  ++cantidad_;
  return true;
}

void conjunto_textos::agrandar() {
  // The starting slot comes from 32 hash bits, so the table stops at 2^32 slots.
  if (casilleros_.size() > (std::size_t{1} << 31))
    throw std::length_error("Demasiadas claves para el conjunto de claves.");
  std::vector<casillero> anteriores(casilleros_.size() * 2, casillero{0, VACIO});
  anteriores.swap(casilleros_);
  const std::size_t mascara = casilleros_.size() - 1;
  // The texts are already distinct, so the saved hash is enough to place each one, with no
  // comparison.
  for (const casillero& c : anteriores) {
    if (c.desde == VACIO) continue;
    std::size_t i = c.hash & mascara;
    while (casilleros_[i].desde != VACIO) i = (i + 1) & mascara;
    casilleros_[i] = c;
  }
}

}  // namespace brenvia::auditoria
