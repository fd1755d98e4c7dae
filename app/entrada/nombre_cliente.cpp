#include "entrada/nombre_cliente.h"

#include "entrada/texto_subido.h"

namespace brenvia::entrada {

std::pair<std::string, bool> normalizar_y_cortar_cliente(std::string_view cliente) {
  const std::string recortado = recortar_unicode(cliente);
  // Solo el comienzo pasa a mayúsculas: ningún carácter desaparece al pasar a mayúsculas, así que
  // con el doble del tope alcanza para saber si el nombre lo pasa y para cortarlo.
  constexpr auto utf8 = codificacion::utf8;
  const std::string_view comienzo = std::string_view(recortado).substr(
      0, bytes_de_caracteres(recortado, utf8, 2 * MAXIMO_CARACTERES_GUARDADOS));
  std::string nombre = mayusculas_unicode(comienzo);
  // Las secuencias inválidas ya salieron como U+FFFD; el nulo sale igual (ver
  // CARACTER_DE_REEMPLAZO).
  for (std::size_t i; (i = nombre.find('\0')) != std::string::npos;)
    nombre.replace(i, 1, CARACTER_DE_REEMPLAZO);
  if (auto corto = cortar_si_largo(nombre, utf8)) return {std::move(*corto), true};
  return {std::move(nombre), false};
}

std::string normalizar_cliente(std::string_view cliente) {
  return normalizar_y_cortar_cliente(cliente).first;
}

}  // namespace brenvia::entrada
