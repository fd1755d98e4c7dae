#!/usr/bin/env bash
# El programa entero en una ventana real bajo Xvfb: título y tamaño, la página cargada desde el
# servicio (se aceptan los términos con el teclado), el diálogo nativo del backup (guardar y
# cancelar) y el cierre como lo pide un gestor de ventanas.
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

GSETTINGS_BACKEND=memory APPDATA="$DIR/datos" BRENVIA_URL_APOC="https://127.0.0.1:1/x" "$PROGRAMA" >"$DIR/programa.log" 2>&1 &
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

# El tablero se recarga tras aceptar; se espera a que esté cargado.
sleep 2
# Auditoría desde la ventana y descarga del libro por el diálogo de guardado.
curl -s -F 'file_apoc=@-;filename=a.csv' http://127.0.0.1:8000/cargar-base-manual <<<'20123456789;01/01/2024' >/dev/null
printf '01/03/2024;1;20123456789;EMISOR SA;1.000,00;210,00;1.210,00\n' >"$DIR/comp.csv"
xdotool windowfocus --sync "$W" key --window "$W" Tab Tab Tab
xdotool type --window "$W" "acme"
xdotool key --window "$W" Tab space
F=$(timeout 20 xdotool search --sync --onlyvisible --name '^Select File$' | tail -1) || fallar "no se abrió el selector de archivos"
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
D=$(timeout 20 xdotool search --sync --onlyvisible --name '^Guardar$' | tail -1) || fallar "la descarga no abrió el diálogo de guardado"
sleep 1
xdotool windowfocus --sync "$D" key --window "$D" ctrl+a
xdotool type --window "$D" --delay 20 "$DIR/reporte.xlsx"
xdotool key --window "$D" Return
for i in $(seq 1 40); do [ -s "$DIR/reporte.xlsx" ] && break; sleep 0.25; done
/usr/bin/python3 -c "import openpyxl,sys; h=openpyxl.load_workbook(sys.argv[1]).active; print(h.title, h['C2'].value)" "$DIR/reporte.xlsx" 2>&1 | grep -qx 'APOC ACME 20123456789' \
  || fallar "el libro descargado no se lee: $(ls -la "$DIR")"
echo "ok: auditoría y descarga del libro desde la ventana"
xdotool windowfocus --sync "$W" key --window "$W" Return
D=$(timeout 20 xdotool search --sync --onlyvisible --name '^Guardar$' | tail -1) || fallar "la segunda descarga no abrió el diálogo"
sleep 1
xdotool windowfocus --sync "$D"; sleep 0.3; xdotool key Escape
sleep 1
[ "$(ls "$DIR" | grep -c xlsx)" = "1" ] || fallar "cancelar la descarga escribió algo: $(ls "$DIR")"
echo "ok: cancelar la descarga no escribe nada"

# Backup: el diálogo nativo se contesta escribiendo una ruta.
touch -d '2020-01-02 03:04:05' "$DB"
curl -s http://127.0.0.1:8000/ejecutar-backup >"$DIR/backup.json" &
CURL=$!
D=$(timeout 20 xdotool search --sync --onlyvisible --name '^Guardar$' | tail -1) || fallar "no se abrió el diálogo de guardado"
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
D=$(timeout 20 xdotool search --sync --onlyvisible --name '^Guardar$' | tail -1) || fallar "no se abrió el diálogo de guardado"
sleep 1
xdotool windowfocus --sync "$D"; sleep 0.3; xdotool key Escape
wait $CURL
[ "$(cat "$DIR/cancel.json")" = '{"status":"cancel"}' ] || fallar "cancelar: $(cat "$DIR/cancel.json")"
echo "ok: cancelar el diálogo"

# Cerrar la ventana termina el proceso enseguida.
"$CERRAR" "$W"
for i in $(seq 1 20); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
kill -0 $PID 2>/dev/null && fallar "el proceso siguió vivo tras cerrar la ventana; ventanas: $(xdotool search --name ".*" getwindowname %@ 2>/dev/null | sort -u | tr "\n" ",")"
echo "ok: cerrar la ventana termina el programa"
echo "6 passed, 0 failed"
