// Los hilos de fondo de los módulos, que arranca el programa al iniciar y no la primera vez que
// se usa un módulo: la pasada de novedades del padrón (auditoria/novedades.h) y el primer llenado
// de la lista de clientes del tablero (tablero/lista_clientes.h). La sincronización del arranque
// la lanza aparte arranque(), que no la espera. Los usan el arranque, las pruebas y las mediciones.
#pragma once

namespace brenvia::aplicacion {

// Arranca los hilos de fondo, una sola vez por proceso (las llamadas siguientes no hacen nada),
// con DB_NAME ya entregado al almacén y su esquema preparado, y antes de atender pedidos.
void arrancar_tareas_de_fondo();

// Pide el fin a los hilos de fondo y los espera: la pasada de novedades en curso se corta en su
// tramo siguiente; el llenado de la lista termina el suyo. Al salir del proceso por su fin
// ordenado (las pruebas) se llama sola; el cierre de la ventana no espera a nadie.
void parar_tareas_de_fondo();

}  // namespace brenvia::aplicacion
