#!/usr/bin/env bash
# Dos puestos sobre una misma base compartida: dos programas enteros, cada uno en su propio espacio
# de red (los dos atienden en 127.0.0.1:8000), que llegan al servidor PostgreSQL de prueba por su
# socket Unix. Una carga del padrón en uno se ve en el otro; dos auditorías del mismo cliente a la
# vez informan cada comprobante del padrón una sola vez entre las dos y lo guardan una sola vez
# (mirado con psql); un cliente agregado en uno aparece en el tablero del otro; la línea de estado
# dice dónde están los datos; y sin servidor el arranque falla con su motivo, sin caer al archivo.
set -uo pipefail
PROGRAMA="$1"
# Cada puesto necesita su propio espacio de red: sin permiso para crearlo, la prueba no corre.
unshare -n true 2>/dev/null || { echo "sin permiso para unshare -n: se salta"; exit 77; }
SERVIDOR_PG="$(dirname "$0")/../comun/servidor_pg.sh"
DIR=$(mktemp -d)
chmod 755 "$DIR"
PIDS=()
terminar() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  bash "$SERVIDOR_PG" detener "$DIR/pg" >/dev/null 2>&1
  rm -rf "$DIR"
}
trap terminar EXIT
pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }

bash "$SERVIDOR_PG" iniciar "$DIR/pg" >/dev/null || { echo "no arrancó el servidor PostgreSQL"; exit 1; }
PUERTO=$(cat "$DIR/pg/puerto")
# Por el socket de la carpeta del servidor: desde otro espacio de red no hay TCP hasta él.
CADENA="host=$DIR/pg port=$PUERTO dbname=brenvia user=estudio"
psql_() { psql -X -q -A -t -h "$DIR/pg" -p "$PUERTO" -U estudio -d brenvia -c "$1"; }

# Un puesto: el programa en su propio espacio de red (unshare sin --fork ejecuta el programa en el
# mismo proceso, así que su pid es el del puesto) y curl dentro de ese espacio con nsenter.
arrancar_puesto() {  # arrancar_puesto NOMBRE [CADENA]: sin cadena, la base compartida; "" es el archivo local
  local n=$1 cadena=${2-$CADENA}
  mkdir -p "$DIR/$n"
  env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$DIR/$n" HOME="$DIR/$n" \
    BRENVIA_URL_APOC=https://127.0.0.1:1/x BRENVIA_BASE="$cadena" \
    unshare -n sh -c 'ip link set lo up && exec "$0"' "$PROGRAMA" >"$DIR/$n/salida.log" 2>&1 &
  local pid=$!
  PIDS+=("$pid")
  eval "PID_$n=$pid"
  local entrada=""
  for i in $(seq 1 100); do
    entrada=$(grep -oE 'http://brenvia:[0-9a-f]{32}@127.0.0.1:8000/\?entrar' "$DIR/$n/salida.log") && break
    sleep 0.1
  done
  local clave=${entrada#http://brenvia:}; clave=${clave%@*}
  printf 'user = "brenvia:%s"\n' "$clave" >"$DIR/$n/frasco"
}
en() {  # en NOMBRE ARGUMENTOS_DE_CURL...
  local n=$1; shift
  local pid; eval "pid=\$PID_$n"
  nsenter --net="/proc/$pid/ns/net" curl -s -K "$DIR/$n/frasco" "$@"
}

# CUIT válidos (dígito verificador) para el padrón y los emisores.
cuit_valido() {  # cuit_valido BASE_DE_10_CIFRAS -> el CUIT o nada
  local b=$1 pesos=(5 4 3 2 7 6 5 4 3 2) s=0 i
  for i in $(seq 0 9); do s=$((s + ${b:$i:1} * ${pesos[$i]})); done
  local dv=$((11 - s % 11))
  [ $dv -eq 11 ] && dv=0
  [ $dv -eq 10 ] && return
  echo "$b$dv"
}
N=60
: >"$DIR/padron.csv"
echo "Fecha;Tipo;Nro. Doc. Emisor;Denominación;Neto;IVA;Total" >"$DIR/comprobantes.csv"
k=0; b=2000000000
while [ $k -lt $N ]; do
  b=$((b + 1)); c=$(cuit_valido $b); [ -n "$c" ] || continue
  k=$((k + 1))
  echo "$c;01/01/2024" >>"$DIR/padron.csv"
  printf '%02d/03/2024;1;%s;RS%04d;1.000,00;210,00;1.210,00\n' $((k % 28 + 1)) "$c" $k >>"$DIR/comprobantes.csv"
done
# Y otros tantos emisores que no están en el padrón.
for j in $(seq 1 $N); do
  c=$(cuit_valido $((3000000000 + j))); [ -n "$c" ] || continue
  printf '05/04/2024;1;%s;LIMPIO%04d;1,00;0,21;1,21\n' "$c" $j >>"$DIR/comprobantes.csv"
done

LINEAS=$(($(wc -l <"$DIR/comprobantes.csv") - 1))

arrancar_puesto a
arrancar_puesto b
grep -q 'Términos' <<<"$(en a -L http://127.0.0.1:8000/)" && bien "el puesto A atiende" || mal "A no atiende: $(cat "$DIR/a/salida.log")"
[ "$(en a -d '' http://127.0.0.1:8000/aceptar-terminos)" = '{"status":"ok"}' ] && bien "A acepta los términos" || mal "A no aceptó los términos"
grep -q 'Base compartida: [^<]*/brenvia<' <<<"$(en b http://127.0.0.1:8000/)" \
  && bien "los términos aceptados en A valen en B, y B dice dónde están los datos" \
  || mal "tablero de B: $(en b http://127.0.0.1:8000/ | head -c 400)"

# Una carga del padrón en A se ve en B.
en a -F "file_apoc=@$DIR/padron.csv" http://127.0.0.1:8000/cargar-base-manual >/dev/null
[ "$(psql_ 'SELECT count(*) FROM base_apoc')" = $N ] && bien "la carga de A llegó a la base" || mal "filas del padrón: $(psql_ 'SELECT count(*) FROM base_apoc')"
grep -q "\"total_apoc\":$N" <<<"$(en b http://127.0.0.1:8000/estado-arca)" \
  && bien "B ve la lista que cargó A" || mal "estado de B: $(en b http://127.0.0.1:8000/estado-arca)"

# Dos auditorías del mismo cliente a la vez, una en cada puesto, con el mismo archivo.
for vuelta in 1 2 3; do
  en a -F cliente=acme -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar >"$DIR/pagina_a" &
  pa=$!
  en b -F cliente=ACME -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar >"$DIR/pagina_b" &
  pb=$!
  wait $pa $pb
  filas=$(psql_ "SELECT count(*) FROM comprobantes_historicos WHERE cliente='ACME'")
  distintas=$(psql_ "SELECT count(*) FROM (SELECT DISTINCT cuit_emisor, fecha_factura FROM comprobantes_historicos WHERE cliente='ACME') t")
  marcadas=$(psql_ "SELECT count(*) FROM comprobantes_historicos WHERE cliente='ACME' AND notificado=1")
  [ "$filas" = $LINEAS ] && [ "$distintas" = "$filas" ] && [ "$marcadas" = $N ] \
    && bien "vuelta $vuelta: cada comprobante guardado una vez ($filas filas, $marcadas informadas)" \
    || mal "vuelta $vuelta: $filas filas, $distintas distintas, $marcadas marcadas"
  # Cada comprobante del padrón, informado en una sola de las dos páginas (y solo en la primera
  # vuelta: después ya están informados).
  dos=0; ninguna=0
  for k in $(seq 1 $N); do
    rs=$(printf 'RS%04d' $k)
    ea=$(grep -c "$rs" "$DIR/pagina_a"); eb=$(grep -c "$rs" "$DIR/pagina_b")
    if [ "$ea" -gt 0 ] && [ "$eb" -gt 0 ]; then dos=$((dos + 1)); fi
    if [ "$ea" -eq 0 ] && [ "$eb" -eq 0 ]; then ninguna=$((ninguna + 1)); fi
  done
  esperadas=$([ $vuelta = 1 ] && echo 0 || echo $N)
  [ $dos -eq 0 ] && [ $ninguna -eq "$esperadas" ] \
    && bien "vuelta $vuelta: ningún comprobante informado por los dos puestos" \
    || mal "vuelta $vuelta: $dos informados dos veces, $ninguna en ninguna página"
done

# Un cliente agregado en A aparece en el tablero de B (que ya mostró su lista antes): en la lista
# que su página ya armada pide con cada consulta de estado, y en el tablero.
en b http://127.0.0.1:8000/ >/dev/null
antes_b=$(en b http://127.0.0.1:8000/clientes)
en a -F cliente="Nuevo Cliente SA" -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar >/dev/null
en b http://127.0.0.1:8000/estado-arca >/dev/null
despues_b=$(en b http://127.0.0.1:8000/clientes)
grep -q '<option value="NUEVO CLIENTE SA">' <<<"$despues_b" \
  && [ "$(grep -o 'data-version="[0-9a-f]*"' <<<"$antes_b")" != "$(grep -o 'data-version="[0-9a-f]*"' <<<"$despues_b")" ] \
  && bien "la página de B ya armada recibe el cliente de A con otra versión de la lista" \
  || mal "la lista de clientes de B: $despues_b"
grep -q 'NUEVO CLIENTE SA' <<<"$(en b http://127.0.0.1:8000/)" \
  && bien "el cliente agregado en A está en el tablero de B" || mal "el tablero de B no tiene el cliente de A"
# Y uno eliminado en B deja de estar en el de A.
en a http://127.0.0.1:8000/ >/dev/null
en b --data-urlencode "cliente_eliminar=NUEVO CLIENTE SA" http://127.0.0.1:8000/eliminar-cliente >/dev/null
! grep -q 'NUEVO CLIENTE SA' <<<"$(en a http://127.0.0.1:8000/)" \
  && bien "el cliente eliminado en B ya no está en el tablero de A" || mal "A sigue mostrando el cliente eliminado en B"
[ "$(psql_ "SELECT count(*) FROM comprobantes_historicos WHERE cliente='NUEVO CLIENTE SA'")" = 0 ] \
  && bien "la eliminación llegó a la base" || mal "quedaron filas del cliente eliminado"
# Un puesto muerto con SIGKILL en medio de una auditoría grande deja la base como antes o con la
# auditoría entera guardada, nunca a medias; el otro puesto sigue trabajando con ese cliente.
python3 - "$DIR/grande.csv" <<'PY'
import sys
with open(sys.argv[1], "w", encoding="latin-1") as f:
    f.write("Fecha;Tipo;Nro. Doc. Emisor;Denominación;Neto;IVA;Total\n")
    for i in range(400000):
        f.write(f"{i % 28 + 1:02d}/{i % 12 + 1:02d}/2023;{i};{30000000000 + i};EMISOR {i};1,00;0,21;1,21\n")
PY
en a -F cliente=MATADO -F "file=@$DIR/grande.csv" http://127.0.0.1:8000/auditar >/dev/null &
pc=$!
sleep 0.5
kill -KILL "$PID_a"; wait "$PID_a" 2>/dev/null; wait $pc 2>/dev/null
filas=$(psql_ "SELECT count(*) FROM comprobantes_historicos WHERE cliente='MATADO'")
{ [ "$filas" = 0 ] || [ "$filas" = 400000 ]; } && bien "SIGKILL a mitad de auditoría: $filas filas (nada o todo)" \
  || mal "SIGKILL a mitad de auditoría dejó $filas filas"
en b -F cliente=MATADO -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar >/dev/null
[ "$(psql_ "SELECT count(*) FROM comprobantes_historicos WHERE cliente='MATADO' AND razon_social_emisor LIKE 'RS%'")" = $N ] \
  && bien "el otro puesto audita enseguida al mismo cliente" || mal "B no pudo auditar al cliente del puesto muerto"
arrancar_puesto a

# El respaldo y la restauración pasan un estudio de un motor al otro: el backup de la base
# compartida es un archivo como el local, que un puesto con su archivo restaura; y el backup de ese
# archivo, restaurado en un puesto de la base compartida, la reemplaza entera (lo ve el otro
# puesto) y el contador de id sigue desde el del archivo.
# El contenido de cada tabla, ordenado igual en los dos motores (los importes no: cada motor los
# escribe a su manera, y los compara la suite de mantenimiento).
CONTENIDO="SELECT cuit, fecha_inclusion FROM base_apoc; SELECT clave, valor FROM configuracion;
  SELECT id, cliente, fecha_factura, cuit_emisor, razon_social_emisor, notificado FROM comprobantes_historicos;"
contenido_compartida() { psql -X -q -A -t -h "$DIR/pg" -p "$PUERTO" -U estudio -d brenvia -c "$CONTENIDO" | LC_ALL=C sort; }
contenido_archivo() { sqlite3 "$1" "$CONTENIDO" | LC_ALL=C sort; }
contador_compartida() { psql_ "SELECT pg_sequence_last_value(pg_get_serial_sequence('comprobantes_historicos', 'id')::regclass)"; }
contador_archivo() { sqlite3 "$1" "SELECT seq FROM sqlite_sequence WHERE name = 'comprobantes_historicos'"; }

en a -o "$DIR/de_compartida.db" http://127.0.0.1:8000/descargar-backup
[ "$(sqlite3 "$DIR/de_compartida.db" 'PRAGMA integrity_check')" = ok ] \
  && [ "$(contenido_archivo "$DIR/de_compartida.db")" = "$(contenido_compartida)" ] \
  && [ "$(contador_archivo "$DIR/de_compartida.db")" = "$(contador_compartida)" ] \
  && bien "el backup de la base compartida es un archivo SQLite con su contenido y su contador" \
  || mal "backup de la compartida: $(head -c 300 "$DIR/de_compartida.db")"

arrancar_puesto l ""
pagina=$(en l -F "file_backup=@$DIR/de_compartida.db" http://127.0.0.1:8000/restaurar-backup)
LOCAL="$DIR/l/BRENVIA/apoc_estudio.db"
grep -q 'BACKUP RESTAURADO CON ÉXITO' <<<"$pagina" \
  && [ "$(contenido_archivo "$LOCAL")" = "$(contenido_compartida)" ] \
  && [ "$(sqlite3 "$LOCAL" '.schema')" = "$(sqlite3 "$DIR/de_compartida.db" '.schema')" ] \
  && bien "un puesto con su archivo restaura el backup de la base compartida" \
  || mal "restauración local del backup compartido: $(sed -e 's/<[^>]*>/ /g' <<<"$pagina" | tr -s ' ' | tail -c 400)"

# El archivo local sigue solo, y su backup pasa a la base compartida.
en l -F cliente="Estudio Local" -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar >/dev/null
sqlite3 "$LOCAL" "DELETE FROM comprobantes_historicos WHERE id = (SELECT max(id) FROM comprobantes_historicos)"
en l -o "$DIR/de_local.db" http://127.0.0.1:8000/descargar-backup
cmp -s "$DIR/de_local.db" "$LOCAL" && bien "el backup del archivo local es el archivo" || mal "el backup local no es el archivo"
kill -TERM "$PID_l"; wait "$PID_l" 2>/dev/null
en b http://127.0.0.1:8000/ >/dev/null
pagina=$(en a -F "file_backup=@$DIR/de_local.db" http://127.0.0.1:8000/restaurar-backup)
grep -q 'BACKUP RESTAURADO CON ÉXITO' <<<"$pagina" \
  && [ "$(contenido_compartida)" = "$(contenido_archivo "$DIR/de_local.db")" ] \
  && [ "$(contador_compartida)" = "$(contador_archivo "$DIR/de_local.db")" ] \
  && bien "el backup del archivo local reemplaza la base compartida, con sus ids y su contador" \
  || mal "restauración compartida del backup local: $(sed -e 's/<[^>]*>/ /g' <<<"$pagina" | tr -s ' ' | tail -c 400)"
en b http://127.0.0.1:8000/estado-arca >/dev/null
grep -q 'ESTUDIO LOCAL' <<<"$(en b http://127.0.0.1:8000/)" \
  && bien "el otro puesto ve lo restaurado" || mal "el tablero de B no tiene el cliente restaurado"
siguiente=$(( $(contador_archivo "$DIR/de_local.db") + 1 ))
en b -F cliente="Despues SA" -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar >/dev/null
[ "$(psql_ "SELECT min(id) FROM comprobantes_historicos WHERE cliente = 'DESPUES SA'")" = $siguiente ] \
  && bien "la auditoría siguiente sigue desde el contador del archivo ($siguiente)" \
  || mal "ids tras restaurar: $(psql_ "SELECT min(id) FROM comprobantes_historicos WHERE cliente = 'DESPUES SA'"), se esperaba $siguiente"

# Un respaldo que no es de Brenvia se rechaza con el motivo de siempre, y la base queda.
printf 'SQLite format 3\0cualquier cosa' >"$DIR/respaldo.db"
antes=$(contenido_compartida)
grep -q 'El archivo no es un respaldo de Brenvia' <<<"$(en a -F "file_backup=@$DIR/respaldo.db" http://127.0.0.1:8000/restaurar-backup)" \
  && [ "$(contenido_compartida)" = "$antes" ] \
  && bien "un archivo que no es un respaldo se rechaza y no cambia nada" || mal "la restauración de un archivo que no es un respaldo"
# Mientras otro puesto tiene tomada una tabla, la restauración espera lo de siempre y se rinde con
# su frase, sin cambiar nada.
antes=$(contenido_compartida)
psql -X -q -h "$DIR/pg" -p "$PUERTO" -U estudio -d brenvia \
  -c "BEGIN; LOCK TABLE base_apoc IN SHARE MODE; SELECT pg_sleep(8); COMMIT;" >/dev/null &
pl=$!
sleep 0.5
pagina=$(en a -F "file_backup=@$DIR/de_local.db" http://127.0.0.1:8000/restaurar-backup)
wait $pl
grep -q 'La base está ocupada por otro puesto; vuelva a intentar.' <<<"$pagina" && [ "$(contenido_compartida)" = "$antes" ] \
  && bien "con una tabla tomada por otro puesto, la restauración se rinde y no cambia nada" \
  || mal "restauración con una tabla tomada: $(sed -e 's/<[^>]*>/ /g' <<<"$pagina" | tr -s ' ' | tail -c 400)"

# La restauración y las auditorías de cualquier puesto no se cruzan: una auditoría en curso (aquí,
# psql con el mismo bloqueo compartido que toma cada auditoría) hace esperar a la restauración, que
# se rinde sin cambiar nada; y una restauración en curso (el bloqueo exclusivo) hace esperar a la
# auditoría, que no guarda nada. Sin eso, una auditoría que ya leyó el historial viejo guardaría e
# informaría sus comprobantes sobre el restaurado. La auditoría reintenta una vez tras su espera de
# 5 s: el bloqueo dura más que las dos.
for caso in "pg_advisory_xact_lock_shared restaurar 8" "pg_advisory_xact_lock auditar 14"; do
  read -r bloqueo accion segundos <<<"$caso"
  antes=$(contenido_compartida)
  psql -X -q -h "$DIR/pg" -p "$PUERTO" -U estudio -d brenvia \
    -c "BEGIN; SELECT $bloqueo(5, 0); SELECT pg_sleep($segundos); COMMIT;" >/dev/null &
  pl=$!
  sleep 0.5
  if [ "$accion" = restaurar ]; then
    pagina=$(en a -F "file_backup=@$DIR/de_local.db" http://127.0.0.1:8000/restaurar-backup)
  else
    pagina=$(en a -F cliente="Durante Restauracion" -F "file=@$DIR/comprobantes.csv" http://127.0.0.1:8000/auditar)
  fi
  wait $pl
  grep -q 'La base está ocupada por otro puesto; vuelva a intentar.' <<<"$pagina" && [ "$(contenido_compartida)" = "$antes" ] \
    && bien "con $bloqueo tomado por otro puesto, $accion se rinde y no cambia nada" \
    || mal "$accion con $bloqueo tomado: $(sed -e 's/<[^>]*>/ /g' <<<"$pagina" | tr -s ' ' | tail -c 400)"
done

# Un puesto muerto con SIGKILL mientras pone un respaldo grande en la base compartida la deja como
# estaba: la transacción entera se descarta.
cp "$DIR/de_local.db" "$DIR/grande.db"
sqlite3 "$DIR/grande.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000)
  INSERT INTO comprobantes_historicos (cliente, cuit_emisor, razon_social_emisor) SELECT 'GRANDE', '30' || i, 'EMISOR ' || i FROM n"
en a -F "file_backup=@$DIR/grande.db" http://127.0.0.1:8000/restaurar-backup >/dev/null &
pc=$!
fase=""
for i in $(seq 1 600); do
  fase=$(en a http://127.0.0.1:8000/estado-restauracion)
  grep -q 'Reemplazando' <<<"$fase" && break
  sleep 0.05
done
kill -KILL "$PID_a"; wait "$PID_a" 2>/dev/null; wait $pc 2>/dev/null
sleep 0.5
grep -q 'Reemplazando' <<<"$fase" && [ "$(contenido_compartida)" = "$antes" ] \
  && bien "SIGKILL a mitad de la restauración deja la base como estaba" \
  || mal "SIGKILL a mitad de la restauración (fase $fase): $(psql_ "SELECT count(*) FROM comprobantes_historicos") filas"
arrancar_puesto a

[ ! -e "$DIR/a/BRENVIA/apoc_estudio.db" ] && bien "con la base compartida no se crea el archivo local" \
  || mal "se creó el archivo local"

# El servidor se detiene y vuelve con los puestos andando: mientras no está, cada pedido lo dice
# con una página clara; al volver, el pedido siguiente vuelve a conectar solo.
bash "$SERVIDOR_PG" detener "$DIR/pg" >/dev/null
sin_servidor=$(en b http://127.0.0.1:8000/)
grep -qE 'base compartida [^<]*/brenvia' <<<"$sin_servidor" && ! grep -q 'NUEVO CLIENTE' <<<"$sin_servidor" \
  && bien "sin servidor, el tablero lo dice" || mal "sin servidor: $(sed -e "s/<[^>]*>/ /g" <<<"$sin_servidor" | tr -s " " | grep -v "^ *$" | tail -c 1500)"
bash "$SERVIDOR_PG" iniciar "$DIR/pg" >/dev/null
grep -q 'ACME' <<<"$(en b http://127.0.0.1:8000/)" && grep -q 'ACME' <<<"$(en a http://127.0.0.1:8000/)" \
  && bien "con el servidor de vuelta, los dos puestos vuelven a conectar" || mal "tras volver el servidor: $(en b http://127.0.0.1:8000/ | head -c 400)"

# Sin servidor: falla de arranque con el servidor, la base y el motivo, y sin archivo local.
for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
PIDS=()
bash "$SERVIDOR_PG" detener "$DIR/pg" >/dev/null
mkdir -p "$DIR/c"
salida=$(env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$DIR/c" HOME="$DIR/c" BRENVIA_URL_APOC=https://127.0.0.1:1/x \
  BRENVIA_BASE="host=127.0.0.1 port=$PUERTO dbname=brenvia user=estudio password=secreta-de-prueba" \
  unshare -n "$PROGRAMA" 2>&1); codigo=$?
[ $codigo -eq 1 ] && grep -q "No se pudo conectar con la base compartida 127.0.0.1/brenvia: " <<<"$salida" \
  && bien "sin servidor: falla de arranque con host, base y motivo" || mal "sin servidor ($codigo): $salida"
! grep -q 'secreta-de-prueba' <<<"$salida" && bien "la contraseña no aparece en el mensaje" || mal "el mensaje muestra la contraseña"
[ ! -e "$DIR/c/BRENVIA/apoc_estudio.db" ] && bien "sin servidor no cae al archivo local" || mal "cayó al archivo local"

echo "$pasaron pasaron, $fallaron fallaron"
[ $fallaron -eq 0 ]
