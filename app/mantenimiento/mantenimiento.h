// Mantenimiento del archivo de datos: copia de seguridad por el diálogo nativo de guardado,
// restauración desde un respaldo subido (comprobado, y del que solo se traen las filas) sin perder
// nunca los datos vigentes, y eliminación del historial de un cliente.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/ventana.h"

namespace brenvia::almacen {
class conexion;
}

namespace brenvia::mantenimiento {

// "Backup_Brenvia_AAAAMMDD_HHMM.db" para esa hora local.
std::string nombre_sugerido_backup(const std::tm& local);

// Copia DB_NAME a destino byte a byte, con sus horas de acceso y modificación y sus permisos,
// sin que ningún escritor confirme durante la copia. Escribe en un temporal nuevo de nombre al azar
// junto al destino (0600, creado en exclusiva: nunca sigue un enlace plantado) y reemplaza el
// destino con él de una sola vez; ante cualquier falla el temporal se borra. Lanza si el destino es
// la propia base o no se puede escribir. Es una plataforma::escritura_sin_corte: quien termina el
// programa espera a que acabe; si el fin ya empezó, lanza sin escribir nada.
void copiar_base(const std::filesystem::path& destino);

// Lo que una restauración buena cambió de lo que traía el respaldo.
struct resultado_restauracion {
  std::int64_t nombres_normalizados = 0;       // nombres de cliente distintos que se cambiaron
  std::int64_t comprobantes_normalizados = 0;  // filas de esos nombres
  std::int64_t comprobantes_repetidos = 0;     // filas que por eso repiten cliente, emisor y fecha
};

// Hace de la subida (un archivo ya en disco, que no se modifica; con subida_temporal, un temporal
// que se borra en cuanto su contenido quedó copiado) la base de datos. Comprueba el archivo: trae
// al menos una tabla del programa y nada que el programa no cree (tablas, índices, vistas,
// disparadores; se aceptan los que agrega el motor), visto antes de leer ninguna fila;
// integridad; cada tabla del programa que trae es una tabla común con las columnas que el programa
// lee, y valores de las clases que lee; sus ids y el contador de id, entre los que da el programa
// (1 a 2^53 − 1). Toda la comprobación tiene un tope de tiempo según el tamaño del archivo. Copia
// solo sus filas, con sus id y el contador de id, a un archivo nuevo hecho por init_db, guarda cada
// nombre de cliente como lo guarda una auditoría, descarta una fecha de carga del padrón posterior
// a la hora actual, y pone ese contenido en DB_NAME por la copia en línea del motor. Si algo falla,
// la base anterior queda byte a byte y se lanza std::runtime_error con un mensaje en castellano
// para el usuario.
resultado_restauracion restaurar_base(const std::filesystem::path& subida,
                                      bool subida_temporal = false);

// Cambia el tope de tiempo de la comprobación de una restauración: fijo más tanto por MiB del
// archivo (de fábrica, 60 s más 500 ms por MiB). Para las pruebas.
void fijar_tope_comprobacion(std::chrono::milliseconds fijo, std::chrono::milliseconds por_mib);

// Un nombre nuevo, junto a la base, para escribir allí una subida de respaldo mientras llega.
std::filesystem::path destino_de_subida();

// Borra los archivos temporales (y sus diarios) que dejan una subida o una restauración
// interrumpidas por un corte, y el temporal de un backup cortado (junto a su destino) que anota su
// nota en la carpeta de datos. La base nunca se toca.
void descartar_restauracion_interrumpida();

// Borra las filas del cliente (comparando UPPER(cliente) con el valor recortado y en mayúsculas).
// Un valor vacío tal como llega no borra nada. Devuelve cuántas filas borró.
long long eliminar_historial_cliente(std::string_view cliente_eliminar);

// Registra el backup, la restauración y la eliminación, con sus avisos. Con diálogo (la ventana
// propia), GET /ejecutar-backup lo abre y copia la base donde el usuario elige. Sin diálogo (un
// navegador común), responde {"status":"descargar","url":"/descargar-backup"}, y esa ruta entrega
// la base de un solo momento como adjunto "Backup_Brenvia_AAAAMMDD_HHMM.db". GET
// /estado-restauracion responde {"fase": …} con la fase de la restauración en curso ("Verificando
// el respaldo…", "Copiando… 45 %", "Reemplazando la base de datos…"), o "" si no hay ninguna. Lo
// que otros módulos hacen cuando el mantenimiento cambia el historial, que le entrega quien arma el
// programa: el mantenimiento no sabe quién escucha. Uno que falte no hace nada.
struct avisos_mantenimiento {
  // Antes de confirmar, con la conexión que borró las filas cuyo UPPER(cliente) es `cliente`.
  std::function<void(almacen::conexion& cx, const std::string& cliente)> cliente_borrado;
  // El contenido entero de DB_NAME se reemplazó (una restauración buena).
  std::function<void()> base_reemplazada;
  // Tras una eliminación o una restauración: los pendientes del historial cambiaron.
  std::function<void()> revisar_novedades;
};

void registrar_rutas_mantenimiento(plataforma::ventana::dialogo_de_guardado dialogo,
                                   avisos_mantenimiento avisos);

}  // namespace brenvia::mantenimiento
