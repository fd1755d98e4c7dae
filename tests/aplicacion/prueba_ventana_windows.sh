#!/usr/bin/env bash
# La ventana de Brenvia.exe bajo Wine, en una pantalla Xvfb. Bajo Wine no hay runtime de WebView2:
# el Brenvia.exe real corre al lado de un WebView2Loader.dll sustituto (sustituto_webview2.cpp)
# que anota cada llamada del programa y hace de página (navegaciones de adentro y de afuera, una
# ventana nueva, una descarga). Se comprueba, como lo vería una persona:
#   - la ventana propia: su título y tamaño exactos, InPrivate, la carpeta de datos en
#     LOCALAPPDATA\BRENVIA\ventana, la dirección de entrada (que da la cookie de la clave), nada
#     fuera del servicio dentro de la ventana y el enlace de afuera en el navegador predeterminado,
#     la descarga en el diálogo nativo de guardado con el nombre sugerido, el diálogo del backup
#     sobre esta ventana, y que WM_CLOSE la cierra y termina el programa;
#   - el cuadro que dice cómo terminó la descarga: dónde se guardó, o por qué no se pudo guardar;
#     ninguno si se canceló;
#   - cerrar la ventana, o el pedido de fin, con un diálogo de guardado abierto (lo cierra sin
#     escribir nada), con el cuadro de una descarga terminada o durante la copia de un backup (la
#     deja terminar), sin dejar temporales;
#   - las caídas a la ventana de Edge (un msedge.exe sustituto que anota su línea de comandos),
#     cada una con su línea en la consola: sin cargador, con el cargador real de Microsoft (no
#     halla runtime), sin runtime, con un controlador que falla y con un entorno que no llega
#     nunca. Este último espera el plazo de BRENVIA_PLAZO_WEBVIEW2_MS (aquí 2 s; 30 s sin ella).
# Corre en un espacio de red propio (unshare -n), con un prefijo de Wine propio copiado del
# modelo, como prueba_windows_real.sh. Sin unshare o sin xvfb-run la prueba se salta (código 77).
# Uso: prueba_ventana_windows.sh BRENVIA_EXE SUSTITUTO_DLL CARGADOR_REAL_DLL AYUDANTE_EXE MODELO
set -uo pipefail
EXE="$1"; SUSTITUTO="$2"; CARGADOR_REAL="$3"; AYUDANTE="$4"; MODELO="$5"
if [ -z "${BRENVIA_RED_PROPIA:-}" ]; then
  if ! unshare -n true 2>/dev/null || ! command -v xvfb-run >/dev/null; then
    echo "sin espacio de red propio (unshare -n) o sin xvfb-run: la prueba se salta"
    exit 77
  fi
  # -a busca una pantalla libre desde -n: empezar en un número propio evita chocar con otra prueba
  # que arranca a la vez.
  exec unshare -n env BRENVIA_RED_PROPIA=1 xvfb-run -a -n $((100 + $$ % 800)) \
    -s "-screen 0 1600x1200x24" bash "$0" "$@"
fi
ip link set lo up || { echo "no se pudo levantar la interfaz lo"; exit 1; }
# copiar_prefijo, de las pruebas bajo Wine.
source "$(dirname "${BASH_SOURCE[0]}")/../comun/wine_propio.sh"

DIR=$(mktemp -d)
export WINEPREFIX="$DIR/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
trap 'wineserver -k 2>/dev/null; rm -rf "$DIR"' EXIT
pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }
TITULO="Brenvia v1.0 - Auditoría Fiscal"
sin_cr() { tr -d '\r' <"$1"; }
# Espera hasta 180 s que el archivo tenga una línea que cumpla la expresión.
esperar_linea() {
  for _ in $(seq 1 1800); do
    grep -qaE "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
windows() { winepath -w "$1" 2>/dev/null; }

copiar_prefijo "$MODELO"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$DIR/navegador" /f >/dev/null 2>&1
# El navegador predeterminado (winebrowser) anota qué dirección le pidieron.
printf '#!/bin/sh\necho "$@" >>"%s/navegador.log"\n' "$DIR" >"$DIR/navegador"
chmod +x "$DIR/navegador"
LOCAL="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
mkdir -p "$LOCAL/Microsoft/Edge/Application"
cp "$AYUDANTE" "$LOCAL/Microsoft/Edge/Application/msedge.exe"
EDGE_LOG="$LOCAL/Microsoft/Edge/Application/msedge_sustituto.log"
cp "$AYUDANTE" "$DIR/ayudante.exe"
ayudante() { wine "$DIR/ayudante.exe" "$@" 2>/dev/null | tr -d '\r'; }

# --- La ventana propia con el sustituto ---
mkdir -p "$DIR/propia"
cp "$EXE" "$DIR/propia/Brenvia.exe"
cp "$SUSTITUTO" "$DIR/propia/WebView2Loader.dll"
REG="$DIR/propia/sustituto_webview2.log"
BRENVIA_URL_APOC=https://127.0.0.1:1/x wine "$DIR/propia/Brenvia.exe" >"$DIR/propia.log" 2>&1 &
PID=$!
if ! esperar_linea "$REG" '^descarga pedida'; then
  echo "FALLA: la vista sustituta no llegó a la descarga. Consola:"; cat "$DIR/propia.log"
  echo "Registro del sustituto:"; cat "$REG" 2>/dev/null; exit 1
fi
# La descarga pide el diálogo de guardado, sobre la ventana, con el nombre sugerido.
LIBRO="$DIR/José/libro.xlsx"; mkdir -p "$DIR/José"
respuesta=$(ayudante responder "$(windows "$LIBRO")")
[[ "$respuesta" == "dialogo: "*" | propone: Reporte_APOC_JOSÉ PÉREZ.xlsx | dueño: $TITULO" ]] \
  && bien "la descarga abre el diálogo de guardado sobre la ventana con el nombre sugerido" \
  || mal "diálogo de la descarga: $respuesta"
esperar_linea "$REG" '^descarga: ' || true
grep -qxF "descarga: ruta=$(windows "$LIBRO") cancelada=0 manejada=1" <(sin_cr "$REG") \
  && bien "la descarga va a la ruta elegida" || mal "descarga: $(grep -a '^descarga: ' "$REG")"
# Terminada, un cuadro sobre la ventana dice dónde quedó el libro.
esperar_linea "$REG" '^descarga terminada' || true
cuadro=$(ayudante cuadros)
[ "$cuadro" = "cuadro: Libro guardado en $(windows "$LIBRO")" ] && ayudante leer >/dev/null \
  && bien "un cuadro dice dónde se guardó el libro" || mal "libro guardado: $cuadro"

ENTRADA=$(sed -n 's/^Navigate: //p' "$REG" | tr -d '\r')
[[ "$ENTRADA" =~ ^http://127\.0\.0\.1:8000/\?clave=[0-9a-f]{32}$ ]] \
  && bien "la vista navega a la dirección de entrada con la clave" || mal "Navigate: $ENTRADA"
cabeceras=$(curl -s -m 30 -D - -o /dev/null -c "$DIR/frasco" "$ENTRADA")
grep -qi '^set-cookie: .*HttpOnly' <<<"$cabeceras" && bien "la dirección de entrada deja la cookie de la clave" \
  || mal "entrada: $cabeceras"

# Lo que anotó el sustituto, en orden (la clave y las rutas del prefijo se reemplazan). Las ranuras
# sin implementar que el programa llama y cuyo fallo tolera: put_IsStatusBarEnabled (10 de los
# ajustes), add_FrameNavigationStarting (17 de la vista) y MoveFocus (12 del controlador).
DATOS_WIN=$(windows "$LOCAL/BRENVIA/ventana")
sin_cr "$REG" | sed "s|$ENTRADA|ENTRADA|; s|${DATOS_WIN//\\/\\\\}|PERFIL|" |
  grep -v '^descarga' >"$DIR/anotado"
cat >"$DIR/esperado" <<EOF
GetAvailableCoreWebView2BrowserVersionString
CreateCoreWebView2EnvironmentWithOptions: navegador=(ninguno) datos=PERFIL opciones=no
put_IsInPrivateModeEnabled(1)
CreateCoreWebView2ControllerWithOptions: titulo=$TITULO ventana=1180x860 visible=1 privado=1
put_AreDevToolsEnabled(0)
put_AreDefaultContextMenusEnabled(0)
no implementado: ranura 10
add_NavigationStarting
no implementado: ranura 17
add_NewWindowRequested
add_DownloadStarting
put_Bounds: CLIENTE
put_IsVisible(1)
Navigate: ENTRADA
no implementado: ranura 12
navegacion: http://127.0.0.1:8000/ usuario=0 cancelada=0
navegacion: http://127.0.0.1:8000/estado-arca usuario=0 cancelada=0
navegacion: https://www.afip.gob.ar/ayuda usuario=1 cancelada=1
navegacion: http://127.0.0.1:8001/ usuario=0 cancelada=1
navegacion: http://127.0.0.1:8000@ejemplo.com/ usuario=0 cancelada=1
navegacion: file:///C:/windows/win.ini usuario=1 cancelada=1
ventana nueva: https://ejemplo.com/nueva manejada=1
ventana nueva: http://127.0.0.1:8000/ manejada=1
guion: hecho
EOF
sed -i -E 's/^put_Bounds: [0-9]+x[0-9]+$/put_Bounds: CLIENTE/' "$DIR/anotado"
diff "$DIR/esperado" "$DIR/anotado" >"$DIR/diferencias" && bien "las llamadas del programa a WebView2, en orden" \
  || mal "llamadas a WebView2: $(cat "$DIR/diferencias")"

# Solo los enlaces de afuera que pidió el usuario (también el de una ventana nueva) van al
# navegador predeterminado; Edge no se abrió.
# Los dos llegan cada uno por su proceso: se esperan los dos, y el orden no importa.
esperar_linea "$DIR/navegador.log" nueva || true
esperar_linea "$DIR/navegador.log" 'afip\.gob\.ar' || true
[ "$(sort "$DIR/navegador.log" 2>/dev/null)" = "https://ejemplo.com/nueva
https://www.afip.gob.ar/ayuda" ] \
  && bien "el enlace de afuera va al navegador predeterminado" || mal "navegador: $(cat "$DIR/navegador.log" 2>/dev/null)"
[ ! -s "$EDGE_LOG" ] && bien "con WebView2 no se abre Edge" || mal "se abrió Edge: $(cat "$EDGE_LOG")"
# (La descarga del padrón, sin servidor, deja su propia línea: no es de la ventana.)
! sin_cr "$DIR/propia.log" | grep -v '^No se pudo descargar el padrón ' | grep -q . \
  && bien "ninguna línea de caída en la consola" || mal "consola: $(cat "$DIR/propia.log")"

# El diálogo del backup también va sobre la ventana (y cancelarlo no guarda nada).
(ayudante responder - >"$DIR/backup_dialogo") &
respuesta=$(curl -s -m 60 -b "$DIR/frasco" http://127.0.0.1:8000/ejecutar-backup)
wait $!
grep -q "| dueño: $TITULO\$" "$DIR/backup_dialogo" && [ "$respuesta" = '{"status":"cancel"}' ] \
  && bien "el diálogo del backup sobre la ventana" || mal "backup: $respuesta, $(cat "$DIR/backup_dialogo")"

# WM_CLOSE cierra la ventana y termina el programa.
tamano=$(ayudante cerrar "$TITULO")
[ "$tamano" = "ventana: 1180x860" ] && bien "la ventana mide 1180x860" || mal "tamaño: $tamano"
for _ in $(seq 1 300); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
if kill -0 $PID 2>/dev/null; then
  mal "Brenvia.exe sigue corriendo después de WM_CLOSE"
else
  wait $PID; codigo=$?
  [ $codigo -eq 0 ] && tail -n 1 "$REG" | grep -q '^Close' \
    && bien "WM_CLOSE cierra el controlador y termina el programa (código 0)" \
    || mal "al cerrar: código $codigo, último: $(tail -n 1 "$REG")"
fi
wineserver -k; wineserver -w

# --- Cómo termina una descarga ---
# Cada caso abre el programa de nuevo (la página pide una sola descarga), contesta el diálogo y
# lee los cuadros de Brenvia cuando el sustituto anotó que el programa ya atendió el fin de la
# descarga: el cuadro ya está creado si hay uno.
# caso|SUSTITUTO_DESCARGA|archivo elegido (- cancela el diálogo)|cuadro esperado, con RUTA
while IFS='|' read -r -u 4 caso modo archivo esperado; do
  rm -rf "$DIR/fin_descarga"; mkdir -p "$DIR/fin_descarga"
  cp "$EXE" "$DIR/fin_descarga/Brenvia.exe"; cp "$SUSTITUTO" "$DIR/fin_descarga/WebView2Loader.dll"
  REG="$DIR/fin_descarga/sustituto_webview2.log"
  SUSTITUTO_DESCARGA=$modo BRENVIA_URL_APOC=https://127.0.0.1:1/x \
    wine "$DIR/fin_descarga/Brenvia.exe" >"$DIR/fin_descarga.log" 2>&1 &
  PID=$!
  if ! esperar_linea "$REG" '^descarga pedida'; then
    mal "$caso: la vista sustituta no llegó a la descarga"; wineserver -k; wineserver -w; continue
  fi
  ruta=-; [ "$archivo" != - ] && ruta=$(windows "$DIR/José/$archivo")
  ayudante responder "$ruta" >/dev/null
  esperar_linea "$REG" '^descarga terminada' || true
  cuadro=$(ayudante cuadros)
  [ "$cuadro" = "${esperado//RUTA/$ruta}" ] && bien "$caso: $esperado" || mal "$caso: $cuadro"
  [ "$cuadro" != "ningún cuadro" ] && ayudante leer >/dev/null
  ayudante cerrar "$TITULO" >/dev/null
  for _ in $(seq 1 300); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
  kill -0 $PID 2>/dev/null && mal "$caso: Brenvia.exe sigue corriendo después de WM_CLOSE"
  wineserver -k; wineserver -w
done 4<<'EOF'
un archivo que no es un libro|completa|hallazgos.csv|cuadro: Archivo guardado en RUTA
un disco sin espacio|sin_espacio|libro.xlsx|cuadro: No se pudo guardar el libro en RUTA  No hay espacio suficiente en el disco.
cancelada durante la descarga|cancelada|libro.xlsx|ningún cuadro
EOF

# --- Cerrar con un diálogo de guardado abierto o con la copia de un backup a medias ---
# Cerrar la ventana (WM_CLOSE) y el pedido de fin (el aviso de fin de sesión) hacen lo mismo: con
# un diálogo abierto (el del backup, el cuadro «¿reemplazar?» encima de él, el de una descarga),
# el diálogo se cierra, nada se escribe y el programa termina; con la copia del backup en marcha,
# la copia termina (el backup queda entero) y después el programa. Nunca queda un temporal ni su
# nota en la carpeta de datos. Para que el cierre llegue de seguro durante la copia, la base está
# tomada por un sqlite3.exe (BEGIN EXCLUSIVE) hasta que la ventana ya no está: la copia espera la
# base (hasta 5 s) con su temporal ya creado.
SQLITE_EXE="$(dirname "$AYUDANTE")/sqlite3.exe"
BASE="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/BRENVIA/apoc_estudio.db"
n=0
# caso|lo que está abierto|cómo se cierra
while IFS='|' read -r -u 4 caso abierto cierre; do
  n=$((n + 1)); DESTINO="$DIR/destino$n"; mkdir -p "$DESTINO"; falta=""
  echo "lo de antes" >"$DESTINO/existente.db"
  rm -rf "$DIR/cierre"; mkdir -p "$DIR/cierre"
  cp "$EXE" "$DIR/cierre/Brenvia.exe"; cp "$SUSTITUTO" "$DIR/cierre/WebView2Loader.dll"
  REG="$DIR/cierre/sustituto_webview2.log"
  BRENVIA_URL_APOC=https://127.0.0.1:1/x wine "$DIR/cierre/Brenvia.exe" >"$DIR/cierre.log" 2>&1 &
  PID=$!
  # La página pide su descarga al cargar: salvo en el caso de la descarga, se cancela.
  if ! esperar_linea "$REG" '^descarga pedida'; then
    mal "$caso: la vista sustituta no llegó a la descarga"; wineserver -k; wineserver -w; continue
  fi
  if [ "$abierto" = descarga ]; then
    previo=$(ayudante ver)
  elif [ "$abierto" = aviso ]; then
    ayudante responder "$(windows "$DESTINO/libro.xlsx")" >/dev/null
    esperar_linea "$REG" '^descarga terminada' || true
    previo=$(ayudante cuadros)
  else
    # Cancelar el diálogo de la descarga no deja ningún cuadro.
    ayudante responder - >/dev/null; esperar_linea "$REG" '^descarga terminada' || true
    [ "$(ayudante cuadros)" = "ningún cuadro" ] || falta+="un cuadro tras cancelar la descarga: $(ayudante cuadros); "
    ENTRADA=$(sed -n 's/^Navigate: //p' "$REG" | tr -d '\r')
    curl -s -m 30 -o /dev/null -c "$DIR/frasco$n" "$ENTRADA"
    if [ "$abierto" = copia ]; then
      rm -f "$DIR/orden" "$DIR/tomada"; mkfifo "$DIR/orden"
      wine "$SQLITE_EXE" "$(windows "$BASE")" <"$DIR/orden" >/dev/null 2>&1 &
      exec 3>"$DIR/orden"
      # (.once toma las barras invertidas como escapes: la ruta va con barras comunes.)
      tomada=$(windows "$DIR/tomada")
      printf 'BEGIN EXCLUSIVE;\n.once %s\nSELECT 1;\n' "${tomada//\\//}" >&3
      for _ in $(seq 1 300); do [ -s "$DIR/tomada" ] && break; sleep 0.1; done
      [ -s "$DIR/tomada" ] || falta="la base no quedó tomada; "
    fi
    curl -s -m 120 -b "$DIR/frasco$n" -o /dev/null http://127.0.0.1:8000/ejecutar-backup &
    case "$abierto" in
      dialogo) previo=$(ayudante ver) ;;
      reemplazar) previo=$(ayudante reemplazar "$(windows "$DESTINO/existente.db")") ;;
      copia)
        previo=$(ayudante responder "$(windows "$DESTINO/nuevo.db")")
        for _ in $(seq 1 300); do compgen -G "$DESTINO/*.brenvia-tmp-*" >/dev/null && break; sleep 0.1; done
        compgen -G "$DESTINO/*.brenvia-tmp-*" >/dev/null || falta+="la copia no empezó; " ;;
    esac
  fi
  if [ "$cierre" = ventana ]; then ayudante cerrar "$TITULO" >/dev/null; else ayudante fin >/dev/null; fi
  if [ "$abierto" = copia ]; then
    # La base se suelta recién cuando la ventana ya no está: el cierre llegó con la copia esperando.
    ayudante sin "$TITULO" >/dev/null
    printf 'COMMIT;\n.quit\n' >&3; exec 3>&-
  fi
  for _ in $(seq 1 300); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
  if kill -0 $PID 2>/dev/null; then
    mal "$caso: Brenvia.exe sigue corriendo; abierto: $(ayudante ver)"
    wineserver -k; wineserver -w; continue
  fi
  wait $PID; codigo=$?
  esperado="existente.db"; [ "$abierto" = copia ] && esperado="existente.db nuevo.db"
  hallado=$(ls "$DESTINO" | tr '\n' ' ' | sed 's/ $//')
  notas=$(ls "$(dirname "$BASE")" | grep -c '\.backup-')
  igual=sí
  [ "$abierto" = copia ] && ! cmp -s "$BASE" "$DESTINO/nuevo.db" && igual=no
  cancelada=sí
  [ "$abierto" = descarga ] && ! grep -q '^descarga: .* cancelada=1 ' "$REG" && cancelada=no
  case "$previo" in "dialogo: "*"| propone: "*|"cuadro: "*) ;; *) falta+="no se vio el diálogo: $previo; " ;; esac
  if [ $codigo -eq 0 ] && [ "$hallado" = "$esperado" ] && [ "$(cat "$DESTINO/existente.db")" = "lo de antes" ] &&
    [ "$notas" = 0 ] && [ $igual = sí ] && [ $cancelada = sí ] && [ -z "$falta" ]; then
    bien "$caso: el programa termina, $([ "$abierto" = copia ] && echo "el backup queda entero" || echo "nada se escribe") y no queda ningún temporal"
  else
    mal "$caso: ${falta}código $codigo, en el destino: $hallado, notas: $notas, backup igual a la base: $igual, descarga cancelada: $cancelada"
  fi
  wineserver -k; wineserver -w
done 4<<'EOF'
cerrar la ventana con el diálogo del backup abierto|dialogo|ventana
cerrar la ventana con «¿reemplazar?» abierto|reemplazar|ventana
cerrar la ventana durante la copia del backup|copia|ventana
cerrar la ventana con el cuadro de la descarga guardada abierto|aviso|ventana
el pedido de fin con el cuadro de la descarga guardada abierto|aviso|fin
el pedido de fin con «¿reemplazar?» abierto|reemplazar|fin
el pedido de fin con el diálogo de la descarga abierto|descarga|fin
el pedido de fin durante la copia del backup|copia|fin
EOF


# --- Las caídas a la ventana de Edge ---
# caso|cargador al lado del exe|SUSTITUTO_WEBVIEW2|motivo en la línea de la consola
while IFS='|' read -r caso cargador modo motivo; do
  rm -rf "$DIR/caida" "$EDGE_LOG"; mkdir -p "$DIR/caida"
  cp "$EXE" "$DIR/caida/Brenvia.exe"
  [ "$cargador" = sustituto ] && cp "$SUSTITUTO" "$DIR/caida/WebView2Loader.dll"
  [ "$cargador" = real ] && cp "$CARGADOR_REAL" "$DIR/caida/WebView2Loader.dll"
  SUSTITUTO_WEBVIEW2=$modo BRENVIA_PLAZO_WEBVIEW2_MS=2000 BRENVIA_URL_APOC=https://127.0.0.1:1/x \
    wine "$DIR/caida/Brenvia.exe" >"$DIR/caida.log" 2>&1 &
  if esperar_linea "$EDGE_LOG" 'msedge'; then
    grep -qE "^--app=" <<<"$(tr ' ' '\n' <"$EDGE_LOG" | tr -d '\r' | grep -- '--app=' )" &&
      grep -qE -- "--app=http://127\.0\.0\.1:8000/\?clave=[0-9a-f]{32} " "$EDGE_LOG" \
      && bien "$caso: se abre la ventana de Edge en la dirección de entrada" || mal "$caso: Edge con $(cat "$EDGE_LOG")"
    [ "$(sin_cr "$DIR/caida.log" | grep -c 'WebView2')" = 1 ] && sin_cr "$DIR/caida.log" | grep -qE "^No se abre la ventana propia con WebView2 \(${motivo}\); se prueba la ventana de Edge\.$" \
      && bien "$caso: la consola dice por qué" || mal "$caso: consola: $(cat "$DIR/caida.log")"
  else
    mal "$caso: no se abrió la ventana de Edge; consola: $(cat "$DIR/caida.log")"
  fi
  wineserver -k; wineserver -w
done <<'EOF'
sin cargador|ninguno||no se pudo cargar .*\\WebView2Loader\.dll \(error 126\)
cargador de Microsoft sin runtime|real||no hay un runtime de WebView2 instalado
sustituto sin runtime|sustituto|sin_runtime|no hay un runtime de WebView2 instalado
controlador que falla|sustituto|falla_controlador|el controlador de WebView2 no se pudo crear \(0x80004005\)
entorno que no llega|sustituto|mudo|WebView2 no respondió en 2 s
EOF

# --- Sin ventana propia, sin Edge y sin navegador predeterminado ---
# Sin el programa asociado a http, el sistema no abre la dirección: el cuadro lo dice y muestra la
# dirección con la credencial, para pegarla en un navegador.
rm -rf "$DIR/caida" "$LOCAL/Microsoft/Edge/Application/msedge.exe"; mkdir -p "$DIR/caida"
cp "$EXE" "$DIR/caida/Brenvia.exe"
wine reg delete 'HKCR\http' /f >/dev/null 2>&1
wine reg delete 'HKCU\Software\Classes\http' /f >/dev/null 2>&1
BRENVIA_URL_APOC=https://127.0.0.1:1/x wine "$DIR/caida/Brenvia.exe" >"$DIR/caida.log" 2>&1 &
cuadro=$(ayudante leer)
grep -qE '^cuadro: No se pudo abrir la ventana de Brenvia ni el navegador predeterminado\.  Abra esta dirección en un navegador \(Ctrl\+C copia este texto\):  http://brenvia:[0-9a-f]{32}@127\.0\.0\.1:8000/\?entrar  Cierre este cuadro para terminar el programa\.$' <<<"$cuadro" \
  && bien "sin navegador, el cuadro lo dice y muestra la dirección" || mal "sin navegador: $cuadro; consola: $(cat "$DIR/caida.log")"
sin_cr "$DIR/caida.log" | grep -qx 'Tampoco se pudo abrir el navegador predeterminado; el cuadro muestra la dirección.' \
  && bien "sin navegador, la consola dice por qué" || mal "sin navegador, consola: $(cat "$DIR/caida.log")"
wineserver -k; wineserver -w

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
