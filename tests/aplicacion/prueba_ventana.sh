#!/usr/bin/env bash
# El programa entero en una ventana real bajo Xvfb: título y tamaño, la página cargada desde el
# servicio con la clave de acceso que la ventana trae (se aceptan los términos con el teclado), el
# diálogo nativo del backup (guardar y cancelar), una señal de fin que cierra la ventana y el
# cierre como lo pide un gestor de ventanas. La clave no se ve fuera de la ventana: todo se hace
# desde ella, y la base se prepara y se mira con la CLI sqlite3. La ventana no deja en disco
# cookies, historial ni caché (su carpeta personal queda sin archivos del navegador). El programa
# corre con el entorno en castellano, aunque el sistema no tenga esa localidad generada: los
# cuadros propios de GTK y WebKit hablan castellano, las cifras siguen en su formato, y guardar
# un libro, o no poder guardarlo, se avisa con un cuadro que dice dónde o por qué. Los textos de
# los cuadros se leen por accesibilidad (AT-SPI, en un bus de sesión propio), como un lector de
# pantalla.
set -euo pipefail
PROGRAMA="$1"; CERRAR="$2"
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"; fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
# Los procesos de WebKit terminan un momento después del programa y pueden seguir escribiendo su
# caché mientras se borra la carpeta: se reintenta una vez.
DIR=$(mktemp -d)
trap 'kill $PID 2>/dev/null || true; rm -rf "$DIR" 2>/dev/null || { sleep 2; rm -rf "$DIR" || true; }' EXIT
fallar() {
  echo "FALLA: $*"
  echo "backup: $(cat "$DIR/backup.json" 2>/dev/null)"
  echo "ventanas visibles: $(xdotool search --onlyvisible --name '.*' getwindowname %@ 2>/dev/null | sort -u | tr '\n' ',')"
  grep -v dconf "$DIR/programa.log" | head -20 || true

  exit 1
}
DB="$DIR/datos/BRENVIA/apoc_estudio.db"
# El id de la ventana con ese título, esperándola hasta SEGUNDOS; con "visible", solo entre las
# visibles y la última. Cada búsqueda se repite hasta dar con ella: si una ventana pasajera
# desaparece mientras xdotool lee su título, xdotool termina con un error de X (BadWindow).
buscar_ventana() {
  local hasta=$((SECONDS + $2)) opciones=(--name "$1") elegir=(head -1) ids
  [ "${3:-}" = visible ] && opciones=(--onlyvisible --name "$1") && elegir=(tail -1)
  while [ "$SECONDS" -lt "$hasta" ]; do
    ids=$(xdotool search "${opciones[@]}" 2>/dev/null) || ids=""
    [ -n "$ids" ] && { echo "$ids" | "${elegir[@]}"; return 0; }
    sleep 0.2
  done
  return 1
}

# Lo que la ventana muestra, leído por accesibilidad, esperándolo hasta SEGUNDOS (20 si no se
# dice); una línea por texto, nada si no aparece. "aviso": el cuadro de aviso visible, su nombre
# accesible (la clase de aviso, que pone GTK) y sus etiquetas y botones. "pagina": los botones de
# la página cargada (el del campo de archivo lo dibuja WebKit) y el texto de sus celdas.
# "enfocar:NOMBRE": pone el foco en el campo de la página con ese nombre accesible (su texto de
# ejemplo), como lo hace un lector de pantalla, y escribe su nombre.
leer_ventana() {
  /usr/bin/python3 - "$1" "${2:-20}" <<'PY'
import sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def hijos(o):
    return [c for c in (o.get_child_at_index(i) for i in range(o.get_child_count())) if c]

def textos(o):
    rol = o.get_role_name()
    if rol in ("label", "push button") and o.get_name():
        yield o.get_name()
    elif rol == "table cell":
        yield Atspi.Text.get_text(o, 0, -1)
    for c in hijos(o):
        yield from textos(c)

def buscado(v):
    if sys.argv[1] == "aviso":
        return v.get_role_name() == "alert" and v.get_state_set().contains(Atspi.StateType.SHOWING)
    if sys.argv[1].startswith("enfocar:"):
        return v.get_role_name() == "entry" and v.get_name() == sys.argv[1][len("enfocar:"):]
    return v.get_role_name() == "document web"

def buscar(o):
    if buscado(o):
        return o
    for c in hijos(o) if o.get_role_name() != "alert" else []:
        if (hallado := buscar(c)):
            return hallado

hasta = time.time() + float(sys.argv[2])
while time.time() < hasta:
    try:
        for app in hijos(Atspi.get_desktop(0)):
            if app.get_name() == "brenvia" and (v := buscar(app)):
                if sys.argv[1].startswith("enfocar:"):
                    if not Atspi.Component.grab_focus(v):
                        break
                    print(v.get_name())
                else:
                    print("\n".join([v.get_name(), *textos(v)] if sys.argv[1] == "aviso" else textos(v)))
                sys.exit(0)
    except gi.repository.GLib.Error:
        pass
    time.sleep(0.3)
PY
}

# Espera hasta 20 s a que la página muestre esa línea (un botón o una celda entera).
pagina_muestra() {
  local hasta=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$hasta" ]; do
    grep -qxF -- "$1" <<<"$(leer_ventana pagina 2)" && return 0
    sleep 0.5
  done
  return 1
}

# Cierra el cuadro de aviso con ese título (su botón tiene el foco).
cerrar_cuadro() {
  local C
  C=$(buscar_ventana "^$1\$" 5 visible) || return 0
  xdotool windowfocus --sync "$C" key --window "$C" Return 2>/dev/null || true
  sleep 0.5
}

# Una carpeta personal propia, para ver qué deja escrito el navegador de la ventana.
CASA="$DIR/casa"; mkdir -p "$CASA"
export HOME="$CASA" XDG_DATA_HOME="$CASA/.local/share" XDG_CACHE_HOME="$CASA/.cache" XDG_CONFIG_HOME="$CASA/.config"
# El entorno de un usuario en castellano. Aquí la localidad es_AR.UTF-8 no está generada (como en
# muchas instalaciones mínimas); si lo estuviera, los textos esperados son los mismos.
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=es_AR.UTF-8
GSETTINGS_BACKEND=memory APPDATA="$DIR/datos" BRENVIA_URL_APOC="https://127.0.0.1:1/x" "$PROGRAMA" >"$DIR/programa.log" 2>&1 &
PID=$!
W=$(buscar_ventana '^Brenvia v1.0 - Auditoría Fiscal$' 30) || fallar "no apareció la ventana"
xdotool getwindowgeometry "$W" | grep -q 'Geometry: 1180x860' || fallar "tamaño: $(xdotool getwindowgeometry "$W")"

# La página llegó del servicio: el botón de los términos funciona desde la ventana.
for i in $(seq 1 40); do
  sleep 0.5
  xdotool windowfocus --sync "$W" key --window "$W" Tab Return 2>/dev/null || true
  sleep 0.5
  [ "$(sqlite3 "$DB" "SELECT valor FROM configuracion")" = "1" ] && break
done
[ "$(sqlite3 "$DB" "SELECT valor FROM configuracion")" = "1" ] || fallar "no se aceptaron los términos desde la ventana"
echo "ok: la ventana muestra las páginas del servicio y sus scripts llaman al servicio"

# El tablero se recarga tras aceptar; se espera a que esté cargado.
sleep 2
# Auditoría desde la ventana y descarga del libro por el diálogo de guardado.
sqlite3 "$DB" "INSERT INTO base_apoc VALUES ('20123456789','01/01/2024')"
grep -q 'clave=' "$DIR/programa.log" && fallar "la clave apareció en la consola"
[ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8000/)" = 401 ] || fallar "sin la clave el servicio atendió"
printf '01/03/2024;1;20123456789;EMISOR SA;1.000,50;210,11;1.210,61\n' >"$DIR/comp.csv"
pagina_muestra 'Elegir archivo' || fallar "el campo de archivo no está en castellano: $(leer_ventana pagina 1 | tr '\n' '|')"
# El foco va al campo del cliente por su nombre: las pulsaciones que aceptaron los términos pueden
# haberlo dejado en cualquier lugar del tablero.
xdotool windowfocus --sync "$W"
[ -n "$(leer_ventana 'enfocar:EJ. RAZÓN SOCIAL O CLIENTE')" ] || fallar "no se halló el campo del cliente"
sleep 0.3
xdotool type --window "$W" "acme"
xdotool key --window "$W" Tab space
F=$(buscar_ventana '^Seleccionar archivo$' 20 visible) || fallar "no se abrió el selector de archivos en castellano"
sleep 1
xdotool windowfocus --sync "$F" key --window "$F" ctrl+l
sleep 0.5
xdotool type --window "$F" --delay 20 "$DIR/comp.csv"
sleep 0.5
xdotool key --window "$F" Return
sleep 1
xdotool windowfocus --sync "$W" key --window "$W" Tab Return
for i in $(seq 1 40); do [ "$(sqlite3 "$DB" "SELECT COUNT(*) FROM comprobantes_historicos WHERE notificado=1")" = "1" ] && break; sleep 0.25; done
[ "$(sqlite3 "$DB" "SELECT cliente FROM comprobantes_historicos")" = "ACME" ] || fallar "la auditoría desde la ventana no guardó el comprobante"
# Las cifras no cambian con el idioma: la página y el libro las dan como siempre.
pagina_muestra '$ 1,210.61' || fallar "las cifras de la página: $(leer_ventana pagina 1 | tr '\n' '|')"
case "$(leer_ventana pagina | tr '\n' '|')" in
  *'|$ 1,000.50|$ 210.11|$ 1,210.61|'*) ;;
  *) fallar "las cifras de la página: $(leer_ventana pagina 1 | tr '\n' '|')" ;;
esac
sleep 1
xdotool windowfocus --sync "$W" key --window "$W" Tab Return
D=$(buscar_ventana '^Guardar$' 20 visible) || fallar "la descarga no abrió el diálogo de guardado"
sleep 1
xdotool windowfocus --sync "$D" key --window "$D" ctrl+a
xdotool type --window "$D" --delay 20 "$DIR/reporte.xlsx"
xdotool key --window "$D" Return
for i in $(seq 1 40); do [ -s "$DIR/reporte.xlsx" ] && break; sleep 0.25; done
/usr/bin/python3 -c "import openpyxl,sys; h=openpyxl.load_workbook(sys.argv[1]).active; print(h.title, h['C2'].value)" "$DIR/reporte.xlsx" 2>&1 | grep -qx 'APOC ACME 20123456789' \
  || fallar "el libro descargado no se lee: $(ls -la "$DIR")"
echo "ok: auditoría y descarga del libro desde la ventana"
aviso=$(leer_ventana aviso | tr '\n' '|')
[ "$aviso" = "Información|Libro guardado en $DIR/reporte.xlsx|Cerrar|" ] || fallar "el aviso de lo guardado: [$aviso]"
cerrar_cuadro Brenvia
echo "ok: el aviso dice dónde se guardó el libro, en castellano"
/usr/bin/python3 -c "import openpyxl,sys; h=openpyxl.load_workbook(sys.argv[1]).active; print(h['E2'].value, h['F2'].value, h['G2'].value)" "$DIR/reporte.xlsx" 2>&1 | grep -qx '1000.5 210.11 1210.61' \
  || fallar "las cifras del libro cambiaron con el idioma"
echo "ok: la página y el libro dan las cifras en su formato de siempre"
xdotool windowfocus --sync "$W" key --window "$W" Return
D=$(buscar_ventana '^Guardar$' 20 visible) || fallar "la segunda descarga no abrió el diálogo"
sleep 1
xdotool windowfocus --sync "$D"; sleep 0.3; xdotool key Escape
sleep 1
[ "$(ls "$DIR" | grep -c xlsx)" = "1" ] || fallar "cancelar la descarga escribió algo: $(ls "$DIR")"
[ -z "$(leer_ventana aviso 3)" ] || fallar "cancelar la descarga mostró un aviso"
echo "ok: cancelar la descarga no escribe nada"
# Una carpeta donde no se pueden crear archivos (ni siendo root): el aviso dice que no se guardó,
# dónde y por qué.
xdotool windowfocus --sync "$W" key --window "$W" Return
D=$(buscar_ventana '^Guardar$' 20 visible) || fallar "la tercera descarga no abrió el diálogo"
sleep 1
xdotool windowfocus --sync "$D" key --window "$D" ctrl+a
xdotool type --window "$D" --delay 20 "/proc/reporte.xlsx"
xdotool key --window "$D" Return
aviso=$(leer_ventana aviso | tr '\n' '|')
case "$aviso" in
  "Error|No se pudo guardar el libro en /proc/reporte.xlsx|No se pudo escribir el archivo en ese lugar. ("?*")|Cerrar|") ;;
  *) fallar "el aviso de la descarga fallida: [$aviso]" ;;
esac
cerrar_cuadro Brenvia
echo "ok: una descarga que no se pudo guardar lo avisa con su motivo"

# Backup desde su botón del tablero (el decimotercer elemento con foco); el diálogo nativo se
# contesta escribiendo una ruta.
# De la página de hallazgos (con foco en su enlace de exportar) se vuelve al inicio.
xdotool windowfocus --sync "$W" key --window "$W" Tab Return
sleep 2
touch -d '2020-01-02 03:04:05' "$DB"
xdotool windowfocus --sync "$W" key --window "$W" Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
D=$(buscar_ventana '^Guardar$' 20 visible) || fallar "no se abrió el diálogo de guardado"
sleep 1
xdotool windowfocus --sync "$D" key --window "$D" ctrl+a
xdotool type --window "$D" --delay 20 "$DIR/copia.db"
xdotool key --window "$D" Return
for i in $(seq 1 40); do [ -s "$DIR/copia.db" ] && break; sleep 0.25; done
cmp "$DB" "$DIR/copia.db" || fallar "la copia no es idéntica"
[ "$(stat -c %Y "$DB")" = "$(stat -c %Y "$DIR/copia.db")" ] || fallar "la copia no conserva la fecha"
echo "ok: backup por el diálogo nativo"

# Escape cancela y no escribe nada. Primero se cierra el aviso del backup anterior; el foco
# vuelve al botón.
sleep 1
xdotool windowfocus --sync "$W" key --window "$W" Return
sleep 1
xdotool windowfocus --sync "$W" key --window "$W" Return
D=$(buscar_ventana '^Guardar$' 20 visible) || fallar "no se abrió el diálogo de guardado"
sleep 1
xdotool windowfocus --sync "$D"; sleep 0.3; xdotool key Escape
sleep 1
[ "$(ls "$DIR" | grep -c '\.db$')" = "1" ] || fallar "cancelar escribió algo: $(ls "$DIR")"
echo "ok: cancelar el diálogo"

# Cerrar la ventana termina el proceso enseguida.
"$CERRAR" "$W"
for i in $(seq 1 20); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
kill -0 $PID 2>/dev/null && fallar "el proceso siguió vivo tras cerrar la ventana; ventanas: $(xdotool search --name ".*" getwindowname %@ 2>/dev/null | sort -u | tr "\n" ",")"
echo "ok: cerrar la ventana termina el programa"
# En la carpeta personal solo pueden quedar la lista de archivos recientes del diálogo de GTK y
# los cachés del sistema gráfico (sombreadores de Mesa, registro de GStreamer); nada del navegador
# (cookies con la clave, caché, almacenamiento de las páginas).
escritos=$(find "$CASA" -type f ! -name 'recently-used.xbel*' ! -path '*/mesa_shader_cache/*' \
  ! -path '*/gstreamer-1.0/*' | sed "s|$CASA/||")
[ -z "$escritos" ] || fallar "el navegador de la ventana dejó archivos en disco: $escritos"
echo "ok: la ventana no deja cookies, historial ni caché en disco"

# Con ventana, SIGTERM la cierra y el programa termina con 0. Esta vez el idioma viene solo en
# LANGUAGE, sin localidad: también vale.
env -u LANG LANGUAGE=es GSETTINGS_BACKEND=memory APPDATA="$DIR/datos" BRENVIA_URL_APOC="https://127.0.0.1:1/x" "$PROGRAMA" >>"$DIR/programa.log" 2>&1 &
PID=$!
buscar_ventana '^Brenvia v1.0 - Auditoría Fiscal$' 30 >/dev/null || fallar "no apareció la segunda ventana"
pagina_muestra 'Elegir archivo' || fallar "con LANGUAGE=es el campo de archivo no está en castellano: $(leer_ventana pagina 1 | tr '\n' '|')"
echo "ok: con el idioma solo en LANGUAGE, la página también habla castellano"
# SIGTERM durante la copia de un backup: la copia termina entera antes de salir y no queda
# ningún temporal. Otro programa tiene la base tomada mientras llega la señal, así la copia
# sigue en curso; la suelta cuando la ventana ya no está.
W=$(buscar_ventana '^Brenvia v1.0 - Auditoría Fiscal$' 10) || fallar "no se halló la segunda ventana"
sleep 1
rm -f "$DIR/retener"; mkfifo "$DIR/retener"
sqlite3 "$DB" <"$DIR/retener" >/dev/null 2>&1 &
RETIENE=$!
exec 7>"$DIR/retener"
printf 'BEGIN EXCLUSIVE;\n.once %s\nSELECT 1;\n' "$DIR/tomada" >&7
for i in $(seq 1 100); do [ -s "$DIR/tomada" ] && break; sleep 0.1; done
[ -s "$DIR/tomada" ] || fallar "la base no quedó tomada"
xdotool windowfocus --sync "$W" key --window "$W" Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
D=$(buscar_ventana '^Guardar$' 20 visible) || fallar "la segunda ventana no abrió el diálogo del backup"
sleep 1
xdotool windowfocus --sync "$D" key --window "$D" ctrl+a
xdotool type --window "$D" --delay 20 "$DIR/durante.db"
xdotool key --window "$D" Return
for i in $(seq 1 100); do compgen -G "$DIR/durante.db.brenvia-tmp-*" >/dev/null && break; sleep 0.1; done
compgen -G "$DIR/durante.db.brenvia-tmp-*" >/dev/null || fallar "la copia del backup no empezó: $(ls -a "$DIR"); $(tail -3 "$DIR/programa.log")"
kill -TERM $PID
# La copia espera la base hasta 5 s: se suelta apenas la ventana ya no está.
for i in $(seq 1 30); do xdotool search --name '^Brenvia v1.0 - Auditoría Fiscal$' >/dev/null 2>&1 || break; sleep 0.1; done
kill -0 $PID 2>/dev/null || fallar "el programa terminó sin esperar la copia del backup: $(ls -a "$DIR"); $(tail -5 "$DIR/programa.log"); $(cat "$DIR/backup.json" 2>/dev/null)"
echo "ROLLBACK;" >&7
exec 7>&-
wait $RETIENE
codigo=0; wait $PID || codigo=$?
[ $codigo -eq 0 ] || fallar "SIGTERM con ventana terminó con $codigo"
cmp "$DB" "$DIR/durante.db" || fallar "el backup copiado durante el fin no es la base: $(ls -la "$DIR")"
[ -z "$(ls -a "$DIR" | grep 'brenvia-tmp')" ] || fallar "quedó un temporal: $(ls -a "$DIR")"
echo "ok: SIGTERM cierra la ventana, deja terminar la copia del backup y termina con 0"
echo "13 passed, 0 failed"
