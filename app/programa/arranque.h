// El arranque del programa: dónde viven los datos y la ventana principal. arranque() prepara el
// almacén, completa la tabla de rutas, levanta el servicio y la sincronización, y abre la
// ventana; al cerrarla el proceso termina en el acto. Es la única parte, con la ventana, que no
// entra en el núcleo que usan las pruebas.
#pragma once

namespace brenvia::aplicacion {

// Todo el programa. Devuelve el código de salida cuando no hay ventana (0 cuando el sistema pide
// el fin; 1 si el arranque falla o si otra copia ya está abierta); con ventana, termina el proceso
// al cerrarla.
int arranque();

}  // namespace brenvia::aplicacion
