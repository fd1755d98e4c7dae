#!/usr/bin/env bash
# El programa entero muerto con SIGKILL en momentos al azar durante una carga manual grande del
# padrón, una auditoría grande y una restauración. Tras cada corte se lo vuelve a arrancar y se
# comprueba con la CLI sqlite3 que el archivo está íntegro y guarda exactamente el estado anterior
# o exactamente el nuevo, sin temporales sobrantes. Imprime las cifras.
# Uso: prueba_corte_abrupto.sh PROGRAMA [CORTES_POR_CASO]
set -uo pipefail
PROGRAMA="$1"; CORTES="${2:-20}"
DIR=$(mktemp -d); PID=0
trap 'kill -9 $PID 2>/dev/null; rm -rf "$DIR"' EXIT
DATOS="$DIR/datos"; DB="$DATOS/BRENVIA/apoc_estudio.db"
fallaron=0; pasaron=0

arrancar() {
  env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$DATOS" BRENVIA_URL_APOC=https://127.0.0.1:1/x "$PROGRAMA" >>"$DIR/programa.log" 2>&1 &
  PID=$!
  # La consola muestra la dirección con la credencial de esta ejecución; los pedidos siguientes
  # la llevan desde el frasco (un archivo de configuración de curl).
  local antes; antes=$(grep -c 'http://brenvia:' "$DIR/programa.log" 2>/dev/null || true)
  for i in $(seq 1 600); do
    if [ "$(grep -c 'http://brenvia:' "$DIR/programa.log")" -gt "${antes:-0}" ]; then
      local clave; clave=$(grep -oE 'http://brenvia:[0-9a-f]{32}@' "$DIR/programa.log" | tail -1)
      clave=${clave#http://brenvia:}; clave=${clave%@}
      printf 'user = "brenvia:%s"\n' "$clave" >"$DIR/frasco"
      return 0
    fi
    sleep 0.05
  done
  echo "el programa no arrancó:"; tail -5 "$DIR/programa.log"; exit 1
}
matar() { kill -9 $PID 2>/dev/null; wait $PID 2>/dev/null; }
huella() { sqlite3 "$DB" "$1" | md5sum | cut -c1-32; }
integra() { [ "$(sqlite3 "$DB" 'PRAGMA integrity_check')" = "ok" ]; }
al_azar_ms() { echo $(( RANDOM % $1 )); }
# Los archivos de la carpeta de datos que no son la base. Un corte antes de que SQLite sincronice
# el diario de la base deja ese diario vacío o con la cabecera en cero: SQLite lo ignora (ningún
# cambio llegó a la base) y lo pisa en la escritura siguiente. No es un temporal del programa.
sobrantes() {
  local f
  for f in "$DATOS/BRENVIA"/*; do
    case "$(basename "$f")" in
      apoc_estudio.db) ;;
      apoc_estudio.db-journal)
        case "$(head -c 1 "$f" | od -An -tu1 | tr -d ' ')" in
          '' | 0) ;;  # vacío o con la cabecera en cero
          *) basename "$f" ;;
        esac ;;
      *) basename "$f" ;;
    esac
  done | paste -sd ' '
}

# Archivos de trabajo.
python3 - "$DIR" <<'PY'
import sys
d = sys.argv[1]
with open(f"{d}/lista_vieja.csv", "w") as f:
    for i in range(100000): f.write(f"{20000000000 + i * 3},01/01/2023\n")
with open(f"{d}/lista_nueva.csv", "w") as f:
    for i in range(1000000): f.write(f"{27000000000 + i * 7},02/02/2024,03/03/2024,APOCRIFA\n")
with open(f"{d}/comprobantes.csv", "w", encoding="latin-1") as f:
    f.write("Fecha;Tipo;Nro. Doc. Emisor;Denominación;Neto;IVA;Total\n")
    for i in range(200000):
        cuit = 27000000000 + i * 7 if i % 10 == 0 else 30000000000 + i
        f.write(f"{i % 28 + 1:02d}/{i % 12 + 1:02d}/2024;{i};{cuit};EMISOR {i};1.000,00;210,00;1.210,00\n")
PY

# Estado de partida: términos aceptados y la lista vieja.
arrancar
curl -s -K "$DIR/frasco" -F "file_apoc=@$DIR/lista_vieja.csv" http://127.0.0.1:8000/cargar-base-manual >/dev/null
matar
sqlite3 "$DB" "UPDATE configuracion SET valor='1'"
cp "$DB" "$DIR/base_vieja.db"
VIEJA=$(huella "SELECT * FROM base_apoc ORDER BY cuit")
arrancar
curl -s -K "$DIR/frasco" -F "file_apoc=@$DIR/lista_nueva.csv" http://127.0.0.1:8000/cargar-base-manual >/dev/null
matar
NUEVA=$(huella "SELECT * FROM base_apoc ORDER BY cuit")
cp "$DB" "$DIR/base_con_lista_nueva.db"

# 1. Carga manual de la lista nueva sobre la vieja.
viejo=0; nuevo=0; rotos=0
for k in $(seq 1 "$CORTES"); do
  cp "$DIR/base_vieja.db" "$DB"; rm -f "$DB-journal"
  arrancar
  curl -s -K "$DIR/frasco" -F "file_apoc=@$DIR/lista_nueva.csv" http://127.0.0.1:8000/cargar-base-manual >/dev/null &
  sleep "0.$(printf '%03d' "$(al_azar_ms 999)")"; sleep "$(( RANDOM % 2 ))"
  matar; wait 2>/dev/null
  arrancar; matar
  h=$(huella "SELECT * FROM base_apoc ORDER BY cuit")
  if ! integra; then rotos=$((rotos + 1)); elif [ "$h" = "$VIEJA" ]; then viejo=$((viejo + 1)); elif [ "$h" = "$NUEVA" ]; then nuevo=$((nuevo + 1)); else rotos=$((rotos + 1)); fi
done
echo "carga manual: $CORTES cortes, $((viejo + nuevo)) íntegros, lista vieja $viejo / nueva $nuevo, mezclados o dañados $rotos"
[ $rotos -eq 0 ] && pasaron=$((pasaron + 1)) || fallaron=$((fallaron + 1))

# 2. Auditoría de 200.000 líneas (un emisor de cada diez está en el padrón).
ninguno=0; guardado=0; marcado=0; rotos=0
for k in $(seq 1 "$CORTES"); do
  cp "$DIR/base_con_lista_nueva.db" "$DB"; rm -f "$DB-journal"
  arrancar
  curl -s -K "$DIR/frasco" -F cliente=acme -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar >/dev/null &
  sleep "0.$(printf '%03d' "$(al_azar_ms 999)")"; sleep "$(( RANDOM % 3 ))"
  matar; wait 2>/dev/null
  arrancar; matar
  filas=$(sqlite3 "$DB" "SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente='ACME'")
  marcas=$(sqlite3 "$DB" "SELECT COUNT(*) FROM comprobantes_historicos WHERE cliente='ACME' AND notificado=1")
  if ! integra; then rotos=$((rotos + 1))
  elif [ "$filas" = 0 ] && [ "$marcas" = 0 ]; then ninguno=$((ninguno + 1))
  elif [ "$filas" = 200000 ] && [ "$marcas" = 0 ]; then guardado=$((guardado + 1))
  elif [ "$filas" = 200000 ] && [ "$marcas" = 20000 ]; then marcado=$((marcado + 1))
  else rotos=$((rotos + 1)); echo "  estado mezclado: $filas filas, $marcas marcas"; fi
done
echo "auditoría: $CORTES cortes, $((ninguno + guardado + marcado)) íntegros, nada guardado $ninguno / guardado sin marcas $guardado / guardado y marcado $marcado, mezclados o dañados $rotos"
[ $rotos -eq 0 ] && pasaron=$((pasaron + 1)) || fallaron=$((fallaron + 1))

# 3. Restauración de la base con la lista nueva sobre la vieja.
cp "$DIR/base_con_lista_nueva.db" "$DIR/respaldo.db"
viejo=0; nuevo=0; rotos=0; sobras=0
for k in $(seq 1 "$CORTES"); do
  cp "$DIR/base_vieja.db" "$DB"; rm -f "$DB-journal"
  arrancar
  curl -s -K "$DIR/frasco" -F "file_backup=@$DIR/respaldo.db" http://127.0.0.1:8000/restaurar-backup >/dev/null &
  # La restauración de esta base dura unos 3 s (subida, comprobación, copia de filas y copia en
  # línea): los cortes caen en cualquiera de sus pasos o después.
  sleep "0.$(printf '%03d' "$(al_azar_ms 999)")"; sleep "$(( RANDOM % 4 ))"
  matar; wait 2>/dev/null
  arrancar; matar
  h=$(huella "SELECT * FROM base_apoc ORDER BY cuit")
  otros=$(sobrantes)
  [ -n "$otros" ] && { sobras=$((sobras + 1)); echo "  sobrantes: $otros"; }
  if ! integra; then rotos=$((rotos + 1)); elif [ "$h" = "$VIEJA" ]; then viejo=$((viejo + 1)); elif [ "$h" = "$NUEVA" ]; then nuevo=$((nuevo + 1)); else rotos=$((rotos + 1)); fi
done
echo "restauración: $CORTES cortes, $((viejo + nuevo)) íntegros, base vieja $viejo / restaurada $nuevo, mezclados o dañados $rotos, temporales sobrantes $sobras"
[ $rotos -eq 0 ] && [ $sobras -eq 0 ] && pasaron=$((pasaron + 1)) || fallaron=$((fallaron + 1))

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
