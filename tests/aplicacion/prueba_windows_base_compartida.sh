#!/usr/bin/env bash
# Brenvia.exe bajo Wine con la base compartida: BRENVIA_BASE apunta a un servidor PostgreSQL de
# prueba por TCP (127.0.0.1, contraseña scram), la contraseña llega por el archivo de contraseñas
# de libpq (%APPDATA%\postgresql\pgpass.conf) o por PGPASSWORD, y una carga del padrón y una
# auditoría hechas por HTTP quedan en el servidor (mirado con psql), sin ningún archivo local. Y
# el arranque con una contraseña rechazada o con el servidor caído falla con su motivo, código 1 y
# sin mostrar la contraseña.
#
# El servidor y el wineserver nacen en el mismo espacio de red propio (unshare -n): en Wine los
# sockets los abre el wineserver, y desde otro espacio de red no llegaría al 127.0.0.1 del
# servidor. Sin permiso para unshare la prueba se salta (código 77).
# Uso: prueba_windows_base_compartida.sh BRENVIA_EXE PREFIJO_DE_WINE_MODELO
# Sin pipefail, como prueba_windows_real.sh: «pedir … | grep -q …» no debe fallar por el curl que
# sigue escribiendo cuando grep ya halló el texto.
set -u
EXE="$1"; MODELO="$2"
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$AQUI/../comun/wine_propio.sh"
en_red_propia "$@"
SERVIDOR_PG="$AQUI/../comun/servidor_pg.sh"
command -v psql >/dev/null || { echo "falta psql (paquete postgresql-client): la prueba se salta"; exit 77; }

carpeta_y_prefijo_wine
# El servidor puede correr como nobody (si la prueba corre como root): tiene que llegar a su carpeta.
chmod 755 "$DIR"
trap 'wineserver -k 2>/dev/null; bash "$SERVIDOR_PG" detener "$DIR/pg" >/dev/null 2>&1; rm -rf "$DIR"' EXIT
pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }
URL=http://127.0.0.1:8000
pedir() { curl -s -m 60 -K "$DIR/frasco" "$@"; }

bash "$SERVIDOR_PG" iniciar "$DIR/pg" >/dev/null || { echo "FALLA: no arrancó el servidor PostgreSQL"; exit 1; }
PUERTO=$(cat "$DIR/pg/puerto")
CLAVE_PG=$(cut -d: -f5 "$DIR/pg/pgpass")
# Por TCP loopback, como una base de la red del estudio; la contraseña no va en la cadena.
CADENA="host=127.0.0.1 port=$PUERTO dbname=brenvia user=estudio"
# psql mira la base por el socket del servidor, sin pasar por Wine.
psql_() { psql -X -q -A -t -h "$DIR/pg" -p "$PUERTO" -U estudio -d brenvia -c "$1"; }

copiar_prefijo "$MODELO"
# El %APPDATA% del usuario de Wine, donde libpq busca postgresql\pgpass.conf y el programa su
# carpeta BRENVIA.
APPDATA_WIN=$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
APPDATA_UNIX=$(winepath -u "$APPDATA_WIN" 2>/dev/null)
[ -n "$APPDATA_UNIX" ] && [ -d "$APPDATA_UNIX" ] || { echo "FALLA: no se halló %APPDATA% en el prefijo ($APPDATA_WIN)"; exit 1; }
PGPASS="$APPDATA_UNIX/postgresql/pgpass.conf"
mkdir -p "$(dirname "$PGPASS")"
cp "$DIR/pg/pgpass" "$PGPASS"
DB_LOCAL="$APPDATA_UNIX/BRENVIA/apoc_estudio.db"

# Nada del entorno de quien corre la prueba (PGPASSWORD, PGPASSFILE, PGHOST…) llega a Brenvia.exe:
# la contraseña viene solo por donde dice cada caso.
while IFS='=' read -r nombre _; do
  case "$nombre" in PG*) unset "$nombre" ;; esac
done < <(env)

# Arranca Brenvia.exe sin ventana con la base compartida y deja en frasco la credencial de la
# dirección de entrada. arrancar REGISTRO [VARIABLE=VALOR...]
arrancar() {
  local registro=$1; shift
  env "$@" BRENVIA_SIN_VENTANA=1 BRENVIA_URL_APOC=https://127.0.0.1:1/x BRENVIA_BASE="$CADENA" \
    wine "$EXE" >"$registro" 2>&1 &
  local entrada="" i
  for i in $(seq 1 600); do
    entrada=$(grep -aoE 'http://brenvia:[0-9a-f]{32}@127.0.0.1:8000/\?entrar' "$registro") && break
    sleep 0.1
  done
  [ -n "$entrada" ] || return 1
  local clave=${entrada#http://brenvia:}; clave=${clave%@*}
  printf 'user = "brenvia:%s"\n' "$clave" >"$DIR/frasco"
}
terminar_wine() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }

# Un CUIT del padrón y uno limpio.
LISTADO=20123456789
LIMPIO=27111111110

# 1. La contraseña del archivo de contraseñas: padrón, auditoría y tablero en el servidor.
if arrancar "$DIR/salida.log"; then
  bien "Brenvia.exe arranca con la base compartida (contraseña de %APPDATA%\\postgresql\\pgpass.conf)"
else
  echo "FALLA: Brenvia.exe no mostró la dirección de entrada:"; cat "$DIR/salida.log"; exit 1
fi
[ "$(pedir -d '' $URL/aceptar-terminos)" = '{"status":"ok"}' ] && bien "términos aceptados" || mal "aceptar términos"
[ "$(psql_ "SELECT valor FROM configuracion WHERE clave='terminos_aceptados'")" = 1 ] \
  && bien "los términos aceptados, en el servidor" || mal "configuración: $(psql_ 'SELECT * FROM configuracion')"
printf '%s;01/01/2024\r\n30999999990;02/02/2024\r\n' $LISTADO >"$DIR/padron.csv"
pedir -F "file_apoc=@$DIR/padron.csv" $URL/cargar-base-manual >/dev/null
[ "$(psql_ 'SELECT cuit FROM base_apoc ORDER BY cuit' | paste -sd,)" = "$LISTADO,30999999990" ] \
  && bien "el padrón cargado, en el servidor" || mal "base_apoc: $(psql_ 'SELECT * FROM base_apoc')"
printf 'Fecha;Tipo;Nro. Doc. Emisor;Denominaci\xf3n;Neto;IVA;Total\r\n01/03/2024;1;%s;EMISOR \xd1AND\xda;1.234,56;259,26;1.493,82\r\n02/03/2024;1;%s;OTRO;1,00;0,21;1,21\r\n' \
  $LISTADO $LIMPIO >"$DIR/comprobantes.csv"
pedir -F 'cliente=José Pérez' -F "file=@$DIR/comprobantes.csv" $URL/auditar >"$DIR/auditoria.html"
grep -q 'ALERTA NOVEDADES ARCA - JOSÉ PÉREZ' "$DIR/auditoria.html" && grep -q '\$ 1,234.56' "$DIR/auditoria.html" \
  && bien "la auditoría da el hallazgo" || mal "auditoría: $(grep -ao 'ALERTA[^<]*\|ERROR[^<]*\|SIN NOVEDADES[^<]*' "$DIR/auditoria.html" | head -3)"
GUARDADO=$(psql_ "SELECT cliente, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, imp_total, notificado
                  FROM comprobantes_historicos ORDER BY cuit_emisor")
[ "$GUARDADO" = "JOSÉ PÉREZ|01/03/2024|$LISTADO|EMISOR ÑANDÚ|1234.56|1493.82|1
JOSÉ PÉREZ|02/03/2024|$LIMPIO|OTRO|1|1.21|0" ] \
  && bien "la auditoría quedó guardada en el servidor, con el hallazgo informado" || mal "historial en el servidor: $GUARDADO"
pedir $URL/ >"$DIR/tablero.html"
grep -q 'Base compartida: 127.0.0.1/brenvia<' "$DIR/tablero.html" && grep -q '<option value="JOSÉ PÉREZ">' "$DIR/tablero.html" \
  && bien "el tablero dice dónde están los datos y lista al cliente" || mal "tablero: $(grep -ao 'Base compartida[^<]*' "$DIR/tablero.html")"
# Lo que otro puesto escribe en el servidor se ve en el tablero.
psql_ "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado)
       VALUES ('OTRO PUESTO', '01/01/2024', '$LIMPIO', 'X', 1, 0, 1, '01/01/2024 10:00', 0)"
pedir $URL/estado-arca >/dev/null
pedir $URL/ | grep -q '<option value="OTRO PUESTO">' && bien "un cliente que agregó otro puesto aparece en el tablero" \
  || mal "el tablero no muestra el cliente de otro puesto"
terminar_wine
[ ! -e "$DB_LOCAL" ] && bien "ningún archivo local en %APPDATA%\\BRENVIA" || mal "quedó un archivo local: $DB_LOCAL"
if grep -qF "$CLAVE_PG" "$DIR/salida.log"; then mal "la consola muestra la contraseña"; else bien "la consola no muestra la contraseña"; fi

# 2. Sin archivo de contraseñas, con PGPASSWORD: la misma base.
rm -f "$PGPASS"
if arrancar "$DIR/salida2.log" PGPASSWORD="$CLAVE_PG"; then
  pedir $URL/ | grep -q '<option value="JOSÉ PÉREZ">' && bien "con PGPASSWORD, la misma base compartida" \
    || mal "con PGPASSWORD el tablero no muestra lo guardado"
else
  mal "con PGPASSWORD no arrancó: $(tr -d '\r' <"$DIR/salida2.log")"
fi
terminar_wine

# 3. Fallas de arranque: con la contraseña rechazada y con el servidor caído. Cada una con su
# motivo, código 1, sin la contraseña en el mensaje y sin caer al archivo local.
CLAVE_MALA=clave-mala-de-prueba
fallar_al_arrancar() {  # fallar_al_arrancar CASO MOTIVO_ESPERADO
  local caso=$1 motivo=$2 salida codigo
  salida=$(timeout 120 env PGPASSWORD="$CLAVE_MALA" BRENVIA_SIN_VENTANA=1 BRENVIA_URL_APOC=https://127.0.0.1:1/x \
    BRENVIA_BASE="$CADENA" wine "$EXE" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
  codigo=$?
  [ $codigo -eq 1 ] && grep -q "No se pudo conectar con la base compartida 127.0.0.1/brenvia: .*$motivo" <<<"$salida" \
    && bien "$caso: falla de arranque con host, base y motivo" || mal "$caso (código $codigo): $salida"
  ! grep -qF "$CLAVE_MALA" <<<"$salida" && bien "$caso: la contraseña no aparece" || mal "$caso: el mensaje muestra la contraseña"
  [ ! -e "$DB_LOCAL" ] && bien "$caso: no cae al archivo local" || mal "$caso: cayó al archivo local"
  terminar_wine
}
fallar_al_arrancar "contraseña rechazada" 'password authentication failed'
bash "$SERVIDOR_PG" detener "$DIR/pg" >/dev/null
fallar_al_arrancar "servidor caído" '.'

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
