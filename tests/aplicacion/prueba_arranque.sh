#!/usr/bin/env bash
# El programa entero sin pantalla: dónde crea sus datos, la dirección de entrada con la clave que
# muestra la consola, que atiende hasta SIGTERM (también en su primer segundo), las fallas de
# arranque con su mensaje y código 1, y los números bajo un locale español.
set -uo pipefail
PROGRAMA="$1"
DIR=$(mktemp -d); trap 'kill $PID 2>/dev/null; rm -rf "$DIR"' EXIT
PID=0; pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }
esperar_servicio() {
  for i in $(seq 1 100); do curl -s -o /dev/null http://127.0.0.1:8000/no-existe && return 0; sleep 0.1; done
  return 1
}
arrancar() {  # arrancar CARPETA_DE_TRABAJO VARIABLES...
  local cwd="$1"; shift
  (cd "$cwd" && exec env -u DISPLAY -u WAYLAND_DISPLAY BRENVIA_URL_APOC=https://127.0.0.1:1/x "$@" "$PROGRAMA" >"$DIR/salida.log" 2>&1) &
  PID=$!
  esperar_servicio
}
parar() { kill -TERM $PID; wait $PID; }
# Como una persona: toma la dirección completa de la consola y la abre en un navegador, que guarda
# la credencial (usuario y clave) de ese origen; los pedidos siguientes la llevan (curl -K frasco).
entrar() {
  ENTRADA=""
  for i in $(seq 1 100); do
    ENTRADA=$(grep -oE 'http://brenvia:[0-9a-f]{32}@127.0.0.1:8000/\?entrar' "$DIR/salida.log") && break; sleep 0.1
  done
  CLAVE=${ENTRADA#http://brenvia:}; CLAVE=${CLAVE%@*}
  printf 'user = "brenvia:%s"\n' "$CLAVE" >"$DIR/frasco"
}

mkdir -p "$DIR/trabajo" "$DIR/casa"
arrancar "$DIR/trabajo" APPDATA="$DIR/a/b/c" || mal "no atendió"
sleep 1.6
grep -qE '^No se pudo abrir la ventana \(no hay pantalla\); Brenvia sigue atendiendo en http://brenvia:([0-9a-f]{32})@127.0.0.1:8000/\?entrar \(si el navegador pide usuario y contraseña: brenvia y \1\)$' "$DIR/salida.log" \
  && bien "sin pantalla avisa y muestra la dirección con la credencial" || mal "mensaje sin pantalla: $(cat "$DIR/salida.log")"
entrar
[ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8000/estado-arca)" = 401 ] \
  && bien "sin la clave: 401" || mal "sin clave no dio 401"
grep -q '<title>Términos y Condiciones</title>' <<<"$(curl -s -L "$ENTRADA")" \
  && bien "la dirección con la credencial lleva a los términos" || mal "la dirección con la credencial no entró"
# Sin ventana propia, la dirección de entrada de la ventana no deja la cookie que otros puertos
# recibirían.
cabeceras=$(curl -s -D - -o /dev/null "http://127.0.0.1:8000/?clave=$CLAVE")
! grep -qi '^set-cookie' <<<"$cabeceras" && grep -q '^HTTP/1.1 401' <<<"$cabeceras" \
  && bien "sin ventana, la dirección de entrada no deja cookie" || mal "entrada sin ventana: $cabeceras"
grep -q '<title>Términos y Condiciones</title>' <<<"$(curl -s -K "$DIR/frasco" http://127.0.0.1:8000/)" \
  && bien "la dirección de entrada lleva a los términos" || mal "entrada: $(curl -s -K "$DIR/frasco" http://127.0.0.1:8000/ | head -c 300)"
! grep -rqa "$CLAVE" "$DIR/a" && bien "la clave no queda en ningún archivo de datos" || mal "la clave quedó en un archivo"
[ -f "$DIR/a/b/c/BRENVIA/apoc_estudio.db" ] && bien "carpeta de datos creada con sus padres" || mal "no creó APPDATA/BRENVIA"
grep -qE '"estado":"Modo Offline \(Base Local vacía\): no se pudo conectar con el servidor \([^"]+\)","total_apoc":0,"version":"1.0"' <<<"$(curl -s -K "$DIR/frasco" http://127.0.0.1:8000/estado-arca)" \
  && bien "sin red queda en modo offline" || mal "estado: $(curl -s -K "$DIR/frasco" http://127.0.0.1:8000/estado-arca)"
parar; codigo=$?
[ $codigo -eq 0 ] && bien "SIGTERM termina con 0" || mal "código al terminar: $codigo"

# Una señal de fin apenas arrancado (antes de que termine el arranque) también termina con 0.
(cd "$DIR/trabajo" && exec env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$DIR/pronto" BRENVIA_URL_APOC=https://127.0.0.1:1/x "$PROGRAMA" >/dev/null 2>&1) &
PID=$!; sleep 0.3; kill -TERM $PID; wait $PID; codigo=$?
[ $codigo -eq 0 ] && bien "SIGTERM en el primer segundo termina con 0" || mal "SIGTERM temprano: código $codigo"

arrancar "$DIR/trabajo" APPDATA= || mal "no atendió con APPDATA vacío"
parar
[ -f "$DIR/trabajo/BRENVIA/apoc_estudio.db" ] && bien "APPDATA vacío usa la carpeta relativa BRENVIA" || mal "APPDATA vacío"

(cd "$DIR/trabajo" && exec env -u APPDATA -u DISPLAY HOME="$DIR/casa" BRENVIA_URL_APOC=https://127.0.0.1:1/x "$PROGRAMA" >"$DIR/salida.log" 2>&1) &
PID=$!; esperar_servicio; parar
[ -f "$DIR/casa/BRENVIA/apoc_estudio.db" ] && bien "sin APPDATA usa la carpeta personal" || mal "sin APPDATA"

# Fallas de arranque: mensaje claro y código 1, sin quedar a medias.
arrancar "$DIR/trabajo" APPDATA="$DIR/a/b/c"
timeout 20 env -u DISPLAY APPDATA="$DIR/otro" "$PROGRAMA" >"$DIR/segundo.log" 2>&1; codigo=$?
[ $codigo -eq 1 ] && grep -q 'ya está en uso' "$DIR/segundo.log" && bien "puerto ocupado: código 1 y mensaje" \
  || mal "puerto ocupado: $codigo $(cat "$DIR/segundo.log")"
parar
touch "$DIR/bloqueo"
timeout 20 env -u DISPLAY APPDATA="$DIR/bloqueo" "$PROGRAMA" >"$DIR/f.log" 2>&1; codigo=$?
[ $codigo -eq 1 ] && grep -q "^No se pudo crear la carpeta de datos $DIR/bloqueo/BRENVIA: un archivo ocupa el lugar de una de sus carpetas (" "$DIR/f.log" && bien "carpeta imposible: código 1 y la causa en castellano" \
  || mal "carpeta imposible: $codigo $(cat "$DIR/f.log")"
# Una base ilegible no deja sin el camino de vuelta: el programa arranca, la consola lo dice en
# castellano con el texto del motor, el inicio es la página de recuperación con la restauración, y
# el archivo no se toca.
mkdir -p "$DIR/roto/BRENVIA"; head -c 8192 /dev/urandom >"$DIR/roto/BRENVIA/apoc_estudio.db"
cp "$DIR/roto/BRENVIA/apoc_estudio.db" "$DIR/roto.original"
arrancar "$DIR/trabajo" APPDATA="$DIR/roto" || mal "con la base ilegible no atendió"
entrar
grep -q 'La base de datos .*apoc_estudio.db no se puede leer; Brenvia arranca para restaurar un backup\. [A-ZÁÉÍÓÚ][^(]*(file is not a database)' "$DIR/salida.log" \
  && bien "base ilegible: la consola lo dice en castellano con el texto del motor" || mal "base ilegible: $(cat "$DIR/salida.log")"
grep -q 'NO SE PUEDE LEER LA BASE DE DATOS' <<<"$(curl -s -K "$DIR/frasco" http://127.0.0.1:8000/)" \
  && bien "base ilegible: el inicio es la página de recuperación" || mal "base ilegible, inicio: $(curl -s -K "$DIR/frasco" http://127.0.0.1:8000/ | head -c 300)"
parar
cmp -s "$DIR/roto.original" "$DIR/roto/BRENVIA/apoc_estudio.db" && bien "base ilegible: el archivo quedó como estaba" || mal "base ilegible: el archivo cambió"

# Bajo un locale español los números siguen con punto decimal.
if localedef -i es_AR -f UTF-8 "$DIR/locales/es_AR.UTF-8" 2>/dev/null || { mkdir -p "$DIR/locales" && localedef -i es_AR -f UTF-8 "$DIR/locales/es_AR.UTF-8"; }; then
  arrancar "$DIR/trabajo" APPDATA="$DIR/es" LOCPATH="$DIR/locales" LC_ALL=es_AR.UTF-8 LANG=es_AR.UTF-8
  entrar
  curl -s -K "$DIR/frasco" -F 'file_apoc=@-;filename=a.csv' http://127.0.0.1:8000/cargar-base-manual <<<'20123456789;01/01/2024' >/dev/null
  printf '01/03/2024;20123456789;EMISOR;1.234,56;259,26;1.493,82\n' >"$DIR/comp.csv"
  curl -s -K "$DIR/frasco" -F cliente=acme -F "file=@$DIR/comp.csv" http://127.0.0.1:8000/auditar >"$DIR/pagina.html"
  grep -q '\$ 1,234.56' "$DIR/pagina.html" && grep -q '\$ 1,493.82' "$DIR/pagina.html" \
    && bien "importes con punto decimal bajo es_AR" || mal "importes bajo es_AR"
  curl -s -K "$DIR/frasco" -o "$DIR/r.xlsx" http://127.0.0.1:8000/exportar-excel
  /usr/bin/python3 -c "import openpyxl,sys; c=openpyxl.load_workbook(sys.argv[1]).active['E2']; print(c.value, c.data_type)" "$DIR/r.xlsx" | grep -qx '1234.56 n' \
    && bien "el libro guarda 1234.56 bajo es_AR" || mal "libro bajo es_AR"
  parar
else
  mal "no se pudo generar el locale es_AR.UTF-8"
fi

# Los hilos de fondo los arranca el programa: la carga del padrón pide la pasada de novedades, y
# el panel nombra al cliente auditado antes, cuyo comprobante tiene ahora un emisor del padrón.
arrancar "$DIR/trabajo" APPDATA="$DIR/novedades" || mal "novedades: no atendió"
entrar
printf '01/03/2024;20123456789;EMISOR;1.234,56;259,26;1.493,82\n' >"$DIR/novedades.csv"
curl -s -K "$DIR/frasco" -F cliente=acme -F "file=@$DIR/novedades.csv" http://127.0.0.1:8000/auditar >/dev/null
curl -s -K "$DIR/frasco" -F 'file_apoc=@-;filename=a.csv' http://127.0.0.1:8000/cargar-base-manual <<<'20123456789;01/01/2024' >/dev/null
panel=""
for i in $(seq 1 150); do
  panel=$(curl -s -K "$DIR/frasco" http://127.0.0.1:8000/novedades)
  grep -q 'ACME' <<<"$panel" && break; sleep 0.1
done
grep -q 'ACME' <<<"$panel" && bien "la pasada de novedades corre en el hilo que arrancó el programa" \
  || mal "novedades: $(head -c 300 <<<"$panel")"
parar

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
