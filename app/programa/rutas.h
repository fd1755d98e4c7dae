// La tabla de rutas completa del programa: registra las de cada módulo, entregando a cada uno lo
// que necesita de arriba (el diálogo de guardado del backup) y de los otros módulos, que no se
// conocen entre sí (lo que muestra el tablero, los avisos de la auditoría y del mantenimiento). La
// usan el arranque y las pruebas.
#pragma once

#include "plataforma/ventana.h"

namespace brenvia::aplicacion {

// Registra las rutas de todos los módulos, una sola vez por proceso: las llamadas siguientes no
// hacen nada. Sin diálogo (pruebas, servicio sin ventana) el backup se descarga.
void completar_tabla_rutas(plataforma::ventana::dialogo_de_guardado dialogo = {});

}  // namespace brenvia::aplicacion
