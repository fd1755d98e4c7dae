// El nombre de un cliente tal como se guarda: lo usan la auditoría, que lo guarda con cada
// comprobante, y el mantenimiento, que borra y restaura por él.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace brenvia::entrada {

// El nombre de cliente normalizado: recortado, en mayúsculas por las reglas de Unicode, con cada
// secuencia UTF-8 inválida y cada nulo como U+FFFD y, si pasa de MAXIMO_CARACTERES_GUARDADOS
// caracteres, cortado (ver cortar_si_largo). Normalizar un nombre
// ya normalizado lo deja igual.
std::string normalizar_cliente(std::string_view cliente);

// El nombre normalizado como normalizar_cliente, y si se cortó.
std::pair<std::string, bool> normalizar_y_cortar_cliente(std::string_view cliente);

}  // namespace brenvia::entrada
