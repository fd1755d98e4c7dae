// El arranque del programa: dónde viven los datos y la ventana principal. arranque() prepara el
// almacén, completa la tabla de rutas, levanta el servicio y la sincronización, y abre la
// ventana; al cerrarla el proceso termina en el acto. Es la única parte, con la ventana, que no
// entra en el núcleo que usan las pruebas.
#pragma once

namespace brenvia::aplicacion {

// SIGINT y SIGTERM pasan a pedir el fin ordenado (sin ventana, salir con 0; con ventana,
// cerrarla). Es un manejador de todo el proceso y no una máscara: el motor del navegador crea un
// hilo propio al cargarse, antes de main, y una señal que le llegue a ese hilo mataría el proceso
// con la acción por omisión. El programa lo instala antes de que se inicien las bibliotecas;
// arranque() lo instala si nadie lo hizo. Idempotente.
void atender_senales_de_fin();

// Todo el programa. Devuelve el código de salida cuando no hay ventana (0 al recibir SIGINT o
// SIGTERM; 1 si el arranque falla); con ventana, termina el proceso al cerrarla.
int arranque();

}  // namespace brenvia::aplicacion
