#!/usr/bin/env bash
# El programa entero en una ventana real bajo Xvfb: título y tamaño, la página cargada desde el
# servicio con la clave de acceso que la ventana trae (se aceptan los términos con el teclado), el
# diálogo nativo del backup (guardar y cancelar), una señal de fin que cierra la ventana y el
# cierre como lo pide un gestor de ventanas. La clave no se ve fuera de la ventana: todo se hace
# desde ella, y la base se prepara y se mira con la CLI sqlite3. La ventana no deja en disco
# cookies, historial ni caché (su carpeta personal queda sin archivos del navegador).
set -euo pipefail
PROGRAMA="$1"; CERRAR="$2"
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"; fi
DIR=$(mktemp -d); trap 'kill $PID 2>/dev/null || true; rm -rf "$DIR"' EXIT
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

# Una carpeta personal propia, para ver qué deja escrito el navegador de la ventana.
CASA="$DIR/casa"; mkdir -p "$CASA"
export HOME="$CASA" XDG_DATA_HOME="$CASA/.local/share" XDG_CACHE_HOME="$CASA/.cache" XDG_CONFIG_HOME="$CASA/.config"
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
printf '01/03/2024;1;20123456789;EMISOR SA;1.000,00;210,00;1.210,00\n' >"$DIR/comp.csv"
xdotool windowfocus --sync "$W" key --window "$W" Tab Tab Tab Tab
xdotool type --window "$W" "acme"
xdotool key --window "$W" Tab space
F=$(buscar_ventana '^Select File$' 20 visible) || fallar "no se abrió el selector de archivos"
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
xdotool windowfocus --sync "$W" key --window "$W" Return
D=$(buscar_ventana '^Guardar$' 20 visible) || fallar "la segunda descarga no abrió el diálogo"
sleep 1
xdotool windowfocus --sync "$D"; sleep 0.3; xdotool key Escape
sleep 1
[ "$(ls "$DIR" | grep -c xlsx)" = "1" ] || fallar "cancelar la descarga escribió algo: $(ls "$DIR")"
echo "ok: cancelar la descarga no escribe nada"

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

# Con ventana, SIGTERM la cierra y el programa termina con 0.
GSETTINGS_BACKEND=memory APPDATA="$DIR/datos" BRENVIA_URL_APOC="https://127.0.0.1:1/x" "$PROGRAMA" >>"$DIR/programa.log" 2>&1 &
PID=$!
buscar_ventana '^Brenvia v1.0 - Auditoría Fiscal$' 30 >/dev/null || fallar "no apareció la segunda ventana"
kill -TERM $PID
codigo=0; wait $PID || codigo=$?
[ $codigo -eq 0 ] || fallar "SIGTERM con ventana terminó con $codigo"
echo "ok: SIGTERM cierra la ventana y termina con 0"
echo "8 passed, 0 failed"
