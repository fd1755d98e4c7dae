/*
 * Loads the padrón in one walk into a CUIT set and a list of CUIT and date pairs, which
 * leer_padron leaves sorted because the binary search in inclusion_de depends on that order.
 */
#include "auditoria/padron_en_memoria.h"

#include <algorithm>
#include <stdexcept>

#include "almacen/padron.h"

namespace brenvia::auditoria {

const std::string& padron::inclusion_de(std::string_view cuit) const {
  auto it = std::lower_bound(inclusion.begin(), inclusion.end(), cuit,
                             [](const auto& par, std::string_view c) { return par.first < c; });
  if (it == inclusion.end() || it->first != cuit) throw std::out_of_range("CUIT fuera del padrón");
  return it->second;
}

padron leer_padron(almacen::conexion& cx) {
  padron apocs;
  apocs.inclusion.reserve(65536);
  almacen::recorrer_padron(cx, [&](std::string_view cuit, std::string_view fecha) {
    apocs.cuits.agregar(cuit);
    apocs.inclusion.emplace_back(cuit, fecha);
  });
  // Las filas suelen venir ya en orden de CUIT (la carga las guarda así).
  auto por_cuit = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The stable sort keeps repeated CUITs in reading order, so lower_bound lands on the first row
  // read for that CUIT.
  if (!std::is_sorted(apocs.inclusion.begin(), apocs.inclusion.end(), por_cuit))
    std::stable_sort(apocs.inclusion.begin(), apocs.inclusion.end(), por_cuit);
  return apocs;
}

}  // namespace brenvia::auditoria
