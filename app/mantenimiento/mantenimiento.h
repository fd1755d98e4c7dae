// Mantenimiento del archivo de datos: copia de seguridad por el diálogo nativo de guardado,
// restauración desde un respaldo subido (comprobado, y del que solo se traen las filas) sin perder
// nunca los datos vigentes, y eliminación del historial de un cliente.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvia::mantenimiento {

// "Backup_Brenvia_AAAAMMDD_HHMM.db" para esa hora local.
std::string nombre_sugerido_backup(const std::tm& local);

// Copia DB_NAME a destino byte a byte, con sus horas de acceso y modificación y sus permisos,
// sin que ningún escritor confirme durante la copia. Reemplaza el destino de una sola vez.
// Lanza si el destino es la propia base o no se puede escribir.
void copiar_base(const std::filesystem::path& destino);

// Hace de la subida (un archivo ya en disco, que no se modifica) la base de datos. Comprueba el
// archivo (integridad; cada tabla del programa que trae es una tabla común con las columnas que el
// programa lee, y valores de las clases que lee), copia solo sus filas, con sus id y el contador
// de id, a un archivo nuevo hecho por init_db, y pone ese contenido en DB_NAME por la copia en
// línea del motor. Si algo falla, la base anterior queda byte a byte y se lanza
// std::runtime_error con un mensaje en castellano para el usuario.
void restaurar_base(const std::filesystem::path& subida);

// Un nombre nuevo, junto a la base, para escribir allí una subida de respaldo mientras llega.
std::filesystem::path destino_de_subida();

// Borra los archivos temporales (y sus diarios) que dejan una subida o una restauración
// interrumpidas por un corte. La base nunca se toca.
void descartar_restauracion_interrumpida();

// Borra las filas del cliente (comparando UPPER(cliente) con el valor recortado y en mayúsculas).
// Un valor vacío tal como llega no borra nada. Devuelve cuántas filas borró.
long long eliminar_historial_cliente(std::string_view cliente_eliminar);

// El diálogo nativo "Guardar como": recibe el nombre propuesto y los filtros ("Etiqueta (*.ext)")
// y devuelve la ruta elegida, o nada si el usuario cancela. Se llama desde un hilo del servicio.
using dialogo_guardar = std::function<std::optional<std::filesystem::path>(
    const std::string& nombre_sugerido, const std::vector<std::string>& filtros)>;

// Registra el backup, la restauración y la eliminación. Sin diálogo, el backup responde "cancel".
void registrar_rutas_mantenimiento(dialogo_guardar dialogo);

}  // namespace brenvia::mantenimiento
