#!/usr/bin/env bash
# El programa entero en una ventana real bajo Xvfb: título y tamaño, la página cargada desde el
# servicio (se aceptan los términos con el teclado), el diálogo nativo del backup (guardar y
# cancelar) y el cierre como lo pide un gestor de ventanas.
set -euo pipefail
PROGRAMA="$1"; CERRAR="$2"
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"; fi
DIR=$(mktemp -d); trap 'kill $PID 2>/dev/null || true; rm -rf "$DIR"' EXIT
fallar() { echo "FALLA: $*"; cat "$DIR/programa.log" || true; exit 1; }
DB="$DIR/datos/BRENVIA/apoc_estudio.db"

APPDATA="$DIR/datos" BRENVIA_URL_APOC="https://127.0.0.1:1/x" "$PROGRAMA" >"$DIR/programa.log" 2>&1 &
PID=$!
W=$(timeout 30 xdotool search --sync --name '^Brenvia v1.0 - Auditoría Fiscal$' | head -1) || fallar "no apareció la ventana"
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

# Backup: el diálogo nativo se contesta escribiendo una ruta.
touch -d '2020-01-02 03:04:05' "$DB"
curl -s http://127.0.0.1:8000/ejecutar-backup >"$DIR/backup.json" &
CURL=$!
D=$(timeout 20 xdotool search --sync --name '^Guardar$' | head -1) || fallar "no se abrió el diálogo de guardado"
sleep 1
xdotool windowfocus --sync "$D" key --window "$D" ctrl+a
xdotool type --window "$D" --delay 20 "$DIR/copia.db"
xdotool key --window "$D" Return
wait $CURL
grep -q "\"status\":\"ok\",\"path\":\"$DIR/copia.db\"" "$DIR/backup.json" || fallar "respuesta del backup: $(cat "$DIR/backup.json")"
cmp "$DB" "$DIR/copia.db" || fallar "la copia no es idéntica"
[ "$(stat -c %Y "$DB")" = "$(stat -c %Y "$DIR/copia.db")" ] || fallar "la copia no conserva la fecha"
echo "ok: backup por el diálogo nativo"

# Escape cancela y no escribe nada.
curl -s http://127.0.0.1:8000/ejecutar-backup >"$DIR/cancel.json" &
CURL=$!
D=$(timeout 20 xdotool search --sync --name '^Guardar$' | head -1) || fallar "no se abrió el diálogo de guardado"
sleep 1
xdotool windowfocus --sync "$D" key --window "$D" Escape
wait $CURL
[ "$(cat "$DIR/cancel.json")" = '{"status":"cancel"}' ] || fallar "cancelar: $(cat "$DIR/cancel.json")"
echo "ok: cancelar el diálogo"

# Cerrar la ventana termina el proceso enseguida.
"$CERRAR" "$W"
for i in $(seq 1 20); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
kill -0 $PID 2>/dev/null && fallar "el proceso siguió vivo tras cerrar la ventana"
echo "ok: cerrar la ventana termina el programa"
echo "4 passed, 0 failed"
