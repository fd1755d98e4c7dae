// La lista de clientes del tablero y el ajuste de términos, guardados en memoria para que GET / no
// agrupe el historial entero en cada visita (el historial no tiene índice ni puede tenerlo). Es un
// valor compartido con su propio bloqueo, tomado solo para copiar o cambiar la lista.
//
// Se llena una vez en otro hilo al arrancar (lo arranca el programa) y de nuevo cuando la huella
// del archivo (el contador de cambios de la cabecera, el tamaño y la identidad del archivo) no es
// la de la lista: así se ve lo que cambió otro programa, también un archivo puesto en su lugar con
// el mismo contador. Las confirmaciones de este programa la llevan al día sin volver a leer el
// historial: cada una avisa el contador antes y después (almacen::observar_confirmaciones), y la
// auditoría y la eliminación dicen además qué cliente tocaron. La restauración la manda a llenar de
// nuevo.
//
// La lista es siempre la de la consulta del tablero: los UPPER(cliente) distintos de las filas
// cuyo cliente no es nulo ni vacío, en orden del menor cliente guardado de cada grupo.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brenvia::almacen {
class conexion;
}

namespace brenvia::tablero {

// Lo que GET / necesita de la base.
struct datos_tablero {
  bool terminos_aceptados = false;
  std::shared_ptr<const std::vector<std::string>> clientes;  // nunca nulo
};

// Se suscribe a las confirmaciones del programa y, si el archivo DB_NAME ya existe, aparta el
// primer llenado de la lista: devuelve la tarea que lo hace, para correrla en otro hilo (una
// visita que llega antes la espera); si no hay nada que llenar, una función vacía. Una vez, antes
// de atender pedidos: la llama quien arma el programa, que corre la tarea en un hilo suyo. Sin
// esto, la primera visita llena la lista.
std::function<void()> iniciar_lista_clientes();

// Los términos y la lista vigentes. Mira el contador del archivo sin esperar a otros escritores:
// si el archivo está tomado por uno (una auditoría grande, una restauración) contesta la lista que
// tiene, que es la de lo último confirmado que vio más los cambios de este programa; un cambio de
// otro programa se ve en la primera visita que encuentra el archivo libre. Si hay que llenar la
// lista, o ya se está llenando, espera ese llenado. Lanza almacen::error_base_datos.
datos_tablero leer_datos_tablero();

// Para llamar antes de confirmar, con la conexión que guardó comprobantes de `cliente` (el nombre
// ya normalizado): si la confirmación cambia el archivo, la lista lo incluye.
void avisar_cliente_guardado(almacen::conexion& cx, std::string cliente);

// Para llamar antes de confirmar, con la conexión que borró las filas cuyo UPPER(cliente) es
// `cliente`: si la confirmación cambia el archivo, la lista ya no lo tiene.
void avisar_cliente_eliminado(almacen::conexion& cx, std::string cliente);

// Para llamar cuando el contenido entero de DB_NAME se reemplazó: la lista deja de valer y se llena
// de nuevo en otro hilo, sin esperarlo (las fallas quedan para la próxima visita).
void avisar_base_reemplazada();

// El UPPER del motor: solo las letras ASCII a-z.
std::string mayusculas_ascii(std::string_view texto);

}  // namespace brenvia::tablero
