// La tabla de rutas completa del programa: registra las de cada módulo, entregando a cada uno lo
// que necesita de arriba (el diálogo de guardado del backup). La usan el arranque y las pruebas.
#pragma once

#include "mantenimiento/mantenimiento.h"

namespace brenvia::aplicacion {

// Registra las rutas de todos los módulos, una sola vez por proceso: las llamadas siguientes no
// hacen nada. Sin diálogo (pruebas, servicio sin ventana) el backup se descarga.
void completar_tabla_rutas(mantenimiento::dialogo_guardar dialogo = {});

}  // namespace brenvia::aplicacion
