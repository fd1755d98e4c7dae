#!/usr/bin/env bash
# Brenvia.exe entero bajo Wine, sin ventana (BRENVIA_SIN_VENTANA=1), como lo usaría una persona
# desde la consola: la dirección de entrada con la clave, los términos y el tablero, una carga del
# padrón, una auditoría con su libro, una restauración de backup y la eliminación de un cliente
# por HTTP, con la carpeta de datos en un APPDATA con "José" y "日本"; y una segunda copia que se
# rechaza con "Brenvia ya está abierto" y código 1.
#
# Corre en un espacio de red propio (unshare -n), así el puerto 8000 es solo suyo, con un prefijo
# de Wine propio copiado del modelo: en Wine los sockets los abre el wineserver, que tiene que
# nacer dentro de ese espacio. Sin permiso para unshare la prueba se salta (código 77).
# Uso: prueba_windows_real.sh BRENVIA_EXE PREFIJO_DE_WINE_MODELO
# Sin pipefail: cada comprobación es «pedir … | grep -q …», y grep -q se va en cuanto halla el
# texto; con pipefail, el curl que aún escribía (el tablero es largo) daba la comprobación por
# fallida.
set -u
EXE="$1"; MODELO="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../comun/wine_propio.sh"
en_red_propia "$@"

carpeta_y_prefijo_wine
trap 'wineserver -k 2>/dev/null; rm -rf "$DIR"' EXIT
pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }
URL=http://127.0.0.1:8000
pedir() { curl -s -m 60 -K "$DIR/frasco" "$@"; }

copiar_prefijo "$MODELO"
# Wine arma APPDATA con su propia carpeta; el valor de "Volatile Environment" va por encima.
DATOS="$DIR/José/日本"
mkdir -p "$DATOS"
wine reg add 'HKCU\Volatile Environment' /v APPDATA /t REG_SZ /d "Z:${DATOS//\//\\}" /f >/dev/null 2>&1 ||
  mal "no se pudo fijar APPDATA en el registro del prefijo"
# Y la carpeta temporal, con caracteres que ninguna página de códigos ANSI tiene juntos: el libro
# no depende de una forma ANSI de %TEMP% (Brenvia.exe usa UTF-8 como página de códigos).
TEMP_WINE="$DIR/Temp José 日本"
mkdir -p "$TEMP_WINE"
for variable in TEMP TMP; do
  wine reg add 'HKCU\Environment' /v $variable /t REG_SZ /d "Z:${TEMP_WINE//\//\\}" /f >/dev/null 2>&1 ||
    mal "no se pudo fijar $variable en el registro del prefijo"
done

BRENVIA_SIN_VENTANA=1 BRENVIA_URL_APOC=https://127.0.0.1:1/x wine "$EXE" >"$DIR/salida.log" 2>&1 &
ENTRADA=""
for i in $(seq 1 600); do
  ENTRADA=$(grep -aoE 'http://brenvia:[0-9a-f]{32}@127.0.0.1:8000/\?entrar' "$DIR/salida.log") && break
  sleep 0.1
done
if [ -z "$ENTRADA" ]; then
  echo "FALLA: Brenvia.exe no mostró la dirección de entrada:"; cat "$DIR/salida.log"; exit 1
fi
grep -qaE '^No se pudo abrir la ventana \(no hay pantalla\); Brenvia sigue atendiendo en http://brenvia:([0-9a-f]{32})@127.0.0.1:8000/\?entrar \(si el navegador pide usuario y contraseña: brenvia y \1\)' "$DIR/salida.log" \
  && bien "sin ventana muestra la dirección con la credencial en la consola" || mal "consola: $(cat "$DIR/salida.log")"

# Una persona abre la dirección completa: el navegador guarda la credencial de ese origen, que
# llevan los pedidos siguientes (el frasco es un archivo de configuración de curl).
CLAVE=${ENTRADA#http://brenvia:}; CLAVE=${CLAVE%@*}
printf 'user = "brenvia:%s"\n' "$CLAVE" >"$DIR/frasco"
grep -q '<title>Términos y Condiciones</title>' <<<"$(curl -s -m 60 -L "$ENTRADA")" \
  && bien "la dirección con la credencial entra" || mal "la dirección con la credencial no entró"
cabeceras=$(curl -s -m 60 -D - -o /dev/null "$URL/?clave=$CLAVE")
! grep -qi '^set-cookie' <<<"$cabeceras" && bien "sin ventana, la dirección de entrada no deja cookie" \
  || mal "entrada sin ventana: $cabeceras"
[ "$(curl -s -m 60 -o /dev/null -w '%{http_code}' $URL/estado-arca)" = 401 ] \
  && bien "sin la clave: 401" || mal "sin la clave no dio 401"
DB="$DATOS/BRENVIA/apoc_estudio.db"
[ -f "$DB" ] && bien "la base en APPDATA\\BRENVIA con José y 日本 en la ruta" || mal "no está $DB: $(find "$DIR/José" | head)"

pedir $URL/ | grep -q '<title>Términos y Condiciones</title>' && bien "primero los términos" || mal "no mostró los términos"
[ "$(pedir -d '' $URL/aceptar-terminos)" = '{"status":"ok"}' ] && bien "términos aceptados" || mal "aceptar términos"
pedir $URL/ >"$DIR/tablero.html"
grep -q '<title>Brenvia</title>' "$DIR/tablero.html" && grep -q '🛡️ BRENVIA' "$DIR/tablero.html" \
  && bien "el tablero" || mal "tablero: $(head -c 300 "$DIR/tablero.html")"
pedir $URL/estado-arca | grep -qE '"estado":"Modo Offline \(Base Local vacía\): no se pudo conectar con el servidor \([^"]+\)"' \
  && bien "sin red, modo offline" || mal "estado: $(pedir $URL/estado-arca)"

# El padrón y una auditoría con un emisor listado, y su libro leído con openpyxl.
printf '20123456789;01/01/2024\r\n30999999990;02/02/2024\r\n' >"$DIR/padron.csv"
pedir -F "file_apoc=@$DIR/padron.csv" $URL/cargar-base-manual >/dev/null
pedir $URL/estado-arca | grep -q '"total_apoc":2' && bien "padrón cargado a mano" || mal "padrón: $(pedir $URL/estado-arca)"
printf 'Fecha;Tipo;Nro. Doc. Emisor;Denominaci\xf3n;Neto;IVA;Total\r\n01/03/2024;1;20123456789;EMISOR \xd1AND\xda;1.234,56;259,26;1.493,82\r\n02/03/2024;1;27111111110;OTRO;1,00;0,21;1,21\r\n' >"$DIR/comprobantes.csv"
pedir -F 'cliente=José Pérez' -F "file=@$DIR/comprobantes.csv" $URL/auditar >"$DIR/auditoria.html"
grep -q 'ALERTA NOVEDADES ARCA - JOSÉ PÉREZ' "$DIR/auditoria.html" && grep -q '\$ 1,234.56' "$DIR/auditoria.html" \
  && bien "la auditoría da el hallazgo" || mal "auditoría: $(grep -ao 'ALERTA[^<]*\|ERROR[^<]*\|SIN NOVEDADES[^<]*' "$DIR/auditoria.html" | head -3)"
ls -A "$TEMP_WINE" >"$DIR/temp_antes" 2>/dev/null
pedir -D "$DIR/cabeceras" -o "$DIR/libro.xlsx" $URL/exportar-excel
grep -qiF "filename=\"Reporte_APOC_JOSE PEREZ.xlsx\"; filename*=UTF-8''Reporte_APOC_JOS%C3%89%20P%C3%89REZ.xlsx" "$DIR/cabeceras" \
  && bien "el libro con su nombre" || mal "cabeceras del libro: $(cat "$DIR/cabeceras")"
/usr/bin/python3 - "$DIR/libro.xlsx" >"$DIR/libro.txt" 2>&1 <<'PY'
import openpyxl, sys
h = openpyxl.load_workbook(sys.argv[1]).active
print(h.title)
for f in h.iter_rows(min_row=2, values_only=True):
    print(f[:7])
PY
[ "$(cat "$DIR/libro.txt")" = "APOC JOSÉ PÉREZ
('JOSÉ PÉREZ', '01/03/2024', '20123456789', 'EMISOR ÑANDÚ', 1234.56, 259.26, 1493.82)" ] \
  && bien "el libro leído con openpyxl" || mal "libro: $(cat "$DIR/libro.txt")"
# Después de armar el libro no queda nada suyo en la carpeta temporal ("Temp José 日本").
ls -A "$TEMP_WINE" >"$DIR/temp_despues" 2>/dev/null
diff -q "$DIR/temp_antes" "$DIR/temp_despues" >/dev/null && bien "nada queda en %TEMP%" \
  || mal "en %TEMP% quedó: $(diff "$DIR/temp_antes" "$DIR/temp_despues")"

# Una restauración de backup (un archivo armado con la CLI, con bytes que el modo texto cambiaría).
sqlite3 "$DIR/respaldo.db" "
  CREATE TABLE base_apoc (cuit TEXT PRIMARY KEY, fecha_inclusion TEXT);
  CREATE TABLE comprobantes_historicos (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente TEXT,
    fecha_factura TEXT, cuit_emisor TEXT, razon_social_emisor TEXT, imp_neto REAL, imp_iva REAL,
    imp_total REAL, fecha_auditoria TEXT, notificado INTEGER DEFAULT 0);
  CREATE TABLE configuracion (clave TEXT PRIMARY KEY, valor TEXT);
  INSERT INTO base_apoc VALUES ('30999999990', '02/02/2024');
  INSERT INTO comprobantes_historicos VALUES
    (5, 'BETA', '01/02/2024', '30999999990', 'UNO' || char(13, 10) || 'DOS' || char(26), 100, 21, 121, '03/02/2024 10:00', 1),
    (9, 'GAMA', '04/02/2024', '20123456789', 'OTRO', 50.5, 10.6, 61.1, '05/02/2024 11:00', 0);
  INSERT INTO configuracion VALUES ('terminos_aceptados', '1');"
pedir -F "file_backup=@$DIR/respaldo.db" $URL/restaurar-backup | grep -q '¡BACKUP RESTAURADO CON ÉXITO!' \
  && bien "backup restaurado" || mal "restauración"
pedir $URL/estado-arca | grep -q '"total_apoc":1' && bien "la lista del backup" || mal "estado tras restaurar: $(pedir $URL/estado-arca)"

# La eliminación de un cliente.
pedir --data-urlencode 'cliente_eliminar= gama ' $URL/eliminar-cliente | grep -q 'window.location.href="/"' \
  && bien "cliente eliminado" || mal "eliminar cliente"
pedir $URL/ | grep -q '<option value="BETA">BETA</option>' && ! pedir $URL/ | grep -q 'value="GAMA"' \
  && bien "el tablero ya no lo lista" || mal "tablero tras eliminar"

# Una segunda copia en la misma sesión: se rechaza.
timeout 60 env BRENVIA_SIN_VENTANA=1 wine "$EXE" >"$DIR/segunda.log" 2>&1; codigo=$?
[ $codigo -eq 1 ] && grep -q 'Brenvia ya está abierto' "$DIR/segunda.log" && bien "segunda copia: \"Brenvia ya está abierto\" y código 1" \
  || mal "segunda copia: código $codigo, $(cat "$DIR/segunda.log")"
pedir $URL/estado-arca | grep -q '"total_apoc":1' && bien "la primera sigue atendiendo" || mal "la primera dejó de atender"

# Terminado el programa, la base es la que dejó: íntegra, sin GAMA, con los bytes de BETA tal cual.
wineserver -k; wineserver -w
CONSULTA='PRAGMA integrity_check; SELECT id, cliente, hex(razon_social_emisor) FROM comprobantes_historicos ORDER BY id;'
[ "$(sqlite3 "$DB" "$CONSULTA")" = "ok
5|BETA|554E4F0D0A444F531A" ] && bien "la base al final" || mal "base al final: $(sqlite3 "$DB" "$CONSULTA")"
ls "$DATOS/BRENVIA" | grep -qv '^apoc_estudio.db$' && mal "sobrantes junto a la base: $(ls "$DATOS/BRENVIA")" || bien "sin temporales junto a la base"

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
