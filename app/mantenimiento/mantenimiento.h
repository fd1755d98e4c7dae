// Mantenimiento del archivo de datos: copia de seguridad por el diálogo nativo de guardado,
// restauración desde un respaldo subido sin perder nunca los datos vigentes, y eliminación del
// historial de un cliente.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace brenvia::mantenimiento {

// "Backup_Brenvia_AAAAMMDD_HHMM.db" para esa hora local.
std::string nombre_sugerido_backup(const std::tm& local);

// Copia DB_NAME a destino byte a byte, con sus horas de acceso y modificación y sus permisos,
// sin que ningún escritor confirme durante la copia. Reemplaza el destino de una sola vez.
// Lanza si el destino es la propia base o no se puede escribir.
void copiar_base(const std::filesystem::path& destino);

// Hace del contenido subido la base de datos. Solo reemplaza el archivo cuando el contenido ya
// pasó por init_db (y quedó con el diario clásico); si algo falla, la base anterior queda intacta
// y se lanza la falla con su mensaje.
void restaurar_base(std::string_view contenido);

// Borra el archivo temporal (y su diario) que deja una restauración interrumpida por un corte.
// La base nunca se toca: el temporal solo reemplaza a la base ya preparado y de un solo paso.
void descartar_restauracion_interrumpida();

// Borra las filas del cliente (comparando UPPER(cliente) con el valor recortado y en mayúsculas).
// Un valor vacío tal como llega no borra nada. Devuelve cuántas filas borró.
long long eliminar_historial_cliente(std::string_view cliente_eliminar);

void registrar_rutas_mantenimiento();

}  // namespace brenvia::mantenimiento
