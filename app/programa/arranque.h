// El arranque del programa: dónde viven los datos y la ventana principal. arranque() entrega la
// ruta de la base al almacén, completa la tabla de rutas, arranca los hilos de fondo, levanta el
// servicio y la sincronización, y abre la ventana; al cerrarla el proceso termina en el acto. Es la
// única parte, con la ventana, que no entra en el núcleo que usan las pruebas.
//
// Los valores mutables de todo el proceso, cada uno con su guarda. Fuera de esta lista, todo
// estado vive en una operación (su conexión, su página, su petición) y no cruza hilos.
//
//  Fijados una vez por el arranque, antes de atender pedidos y sin otros hilos; después solo se
//  leen, sin bloqueo (las pruebas los vuelven a fijar entre casos, sin pedidos en curso):
//   - almacen/base_datos.cpp, estado_almacen::ruta: DB_NAME (almacen::arrancar_almacen).
//   - web/servicio_web.cpp, tabla(): la tabla de rutas (registrar_ruta; cada servidor_local la
//     copia al crearse). Se completa una sola vez: programa/rutas.cpp, bajo std::call_once.
//   - tablero/tablero.cpp, fuentes_registradas(): lo que el tablero muestra de otros módulos.
//   - auditoria/auditoria.cpp, aviso_de_guardado(): el aviso de cada guardado de comprobantes.
//   - mantenimiento/mantenimiento.cpp, entregado(): el diálogo de guardado y los avisos.
//
//  Bajo su propio bloqueo, tomado solo para copiar o cambiar el valor:
//   - almacen/base_datos.cpp, estado_almacen::danada (bloqueo_danada): la falla de lectura de
//     DB_NAME que deja la base cerrada hasta restaurar.
//   - almacen/base_datos.cpp, estado_almacen::observador (bloqueo_observador): quién se entera
//     de cada confirmación (lo fija tablero/lista_clientes.cpp).
//   - almacen/base_datos.cpp, estado_almacen::guarda: guarda_archivo(), la guarda compartida o
//     exclusiva del archivo entero; es ella misma un bloqueo.
//   - almacen/compartida.cpp, comun() (estado::bloqueo): la cadena de la base compartida y las
//     conexiones libres.
//   - lista/estado_sincro.cpp, estado_sincro (bloqueo_estado): el texto de la sincronización.
//   - lista/sincronizacion.cpp: ajustes (bloqueo_ajustes), los ajustes de descarga; aviso_de_carga
//     (bloqueo_aviso), lo que se llama cuando el padrón pudo cambiar; vistos (bloqueo_vistos), la
//     última cuenta del padrón; curl_global_init, bajo std::call_once.
//   - auditoria/hallazgo.cpp, ultimo_reporte (bloqueo_reporte): el último reporte y su cliente.
//   - auditoria/lote.cpp: ultimo_lote() (bloqueo_lote), el último lote; pendiente()
//     (bloqueo_pendiente), el lote que espera su confirmación.
//   - auditoria/novedades.cpp, el_revisor() (su mutex, con una variable de condición, y un
//     atómico para cortar la pasada): los pedidos de pasada y el último resultado.
//   - tablero/lista_clientes.cpp, comun() (compartido::bloqueo, con una variable de condición):
//     la lista de clientes en memoria.
//   - mantenimiento/mantenimiento.cpp, avance (bloqueo_avance): la fase de la restauración.
//   - programa/tareas_de_fondo.cpp, las_tareas() (su mutex): los hilos de fondo.
//
//  Atómicos, o bloqueos que no guardan otro valor:
//   - web/servicio_web.cpp: bloqueo_subidas() (las subidas, de a una), cupo_cuerpos() (un
//     semáforo: dos cuerpos de subida en memoria), dos contadores atómicos de nombres de
//     temporales y los umbrales de memoria, bajo std::call_once.
//   - web/conexion_http.cpp: conexiones_en_curso y hubo_negativas, atómicos (flujo_del_hilo es
//     de cada hilo, no del proceso).
//   - mantenimiento/mantenimiento.cpp: tope_fijo_ms y tope_por_mib_ms, atómicos (las pruebas los
//     cambian con fijar_tope_comprobacion).
//
//  Los de la plataforma, cada uno comentado donde se declara: el caño o el evento del fin
//  (fijado antes de los hilos), las escrituras sin corte (cerrojo_escrituras), las ventanas
//  creadas (bloqueo_creadas), el pedido de cierre de Windows (atómico), los textos ocultos del
//  registro de Windows (bloqueo_registro) y lo que solo toca el hilo principal de la ventana.
//
// Los que tienen hilos que pueden no esperarse (el cierre de la ventana termina el proceso en el
// acto) nunca se destruyen.
#pragma once

namespace brenvia::aplicacion {

// Todo el programa. Devuelve el código de salida cuando no hay ventana (0 cuando el sistema pide
// el fin; 1 si el arranque falla o si otra copia ya está abierta); con ventana, termina el proceso
// al cerrarla.
int arranque();

}  // namespace brenvia::aplicacion
