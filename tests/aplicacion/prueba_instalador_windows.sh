#!/usr/bin/env bash
# El instalador MSI bajo Wine, como lo vive un estudio: "msiexec /i … /qn" instala sin administrador
# en %LOCALAPPDATA%\Programs\Brenvia, con el acceso "Brenvia" del menú Inicio apuntando al exe
# instalado y su entrada (versión e icono) en la lista de programas; el exe instalado sirve el
# tablero; instalar otra vez el mismo MSI, uno recompilado con la misma versión y uno con una versión
# mayor deja siempre una sola copia, y uno más viejo no se instala encima; "msiexec /x … /qn" quita
# el programa, el acceso y la entrada, y deja íntegra y legible la base hecha antes (y el perfil de
# la ventana).
#
# Los MSI se arman aquí con scripts/instalador_windows.sh, el mismo camino que usa scripts/windows,
# desde el exe compilado. Corre en un espacio de red propio (unshare -n) con un prefijo de Wine
# propio copiado del modelo, como prueba_windows_real.sh. Sin permiso para unshare se salta (77).
# Uso: prueba_instalador_windows.sh BRENVIA_EXE ICONO PREFIJO_DE_WINE_MODELO
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../comun/wine_propio.sh"
en_red_propia "$@"
EXE=$(realpath "$1"); ICO=$(realpath "$2"); MODELO="$3"
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
INSTALADOR="$RAIZ/scripts/instalador_windows.sh"

DIR=$(mktemp -d)
# winemenubuilder apagado: el acceso no se copia como .desktop al escritorio de Linux.
export WINEPREFIX="$DIR/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null; rm -rf "$DIR"' EXIT
pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }
copiar_prefijo "$MODELO"

# Tres MSI del mismo exe (sin símbolos, como va en el zip): el de esta versión, el mismo recompilado
# (otro ProductCode) y uno de una versión mayor, que lleva además un WebView2Loader.dll (aquí una
# copia de otro archivo: solo se mira que se instale y se quite).
mkdir -p "$DIR/carpeta" "$DIR/con_cargador"
x86_64-w64-mingw32-strip -o "$DIR/carpeta/Brenvia.exe" "$EXE"
cp "$DIR/carpeta/Brenvia.exe" "$DIR/con_cargador/"
cp "$ICO" "$DIR/con_cargador/WebView2Loader.dll"
VERSION=$(bash "$INSTALADOR" version)
MAYOR="${VERSION%.*}.$((${VERSION##*.} + 1))"
for trio in "a:$VERSION:carpeta" "b:$VERSION:carpeta" "c:$MAYOR:con_cargador"; do
  IFS=: read -r msi version carpeta <<<"$trio"
  bash "$INSTALADOR" msi "$DIR/$carpeta" "$ICO" "$version" "$DIR/$msi.msi" || mal "no se armó $msi.msi"
done
ventanas() { echo "Z:${1//\//\\}"; }

PERFIL="$WINEPREFIX/drive_c/users/$(id -un)"
PROGRAMA="$PERFIL/AppData/Local/Programs/Brenvia"
ACCESO="$PERFIL/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brenvia.lnk"
DATOS="$PERFIL/AppData/Roaming/BRENVIA"
VENTANA="$PERFIL/AppData/Local/BRENVIA/ventana"

instalar() { wine msiexec /i "$(ventanas "$1")" /qn </dev/null >/dev/null 2>&1; }
# La lista de programas instalados de Wine (la de "Agregar o quitar programas").
instalados() { wine uninstaller --list 2>/dev/null | tr -d '\r' | grep -c '|||Brenvia$'; }
# La versión que muestra la lista de programas, de la clave Uninstall del producto.
version_listada() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { clave = $0 } /DisplayName.*Brenvia$/ { b[clave] = 1 } /DisplayVersion/ { v[clave] = $3 }
         END { for (c in b) print v[c] }'
}
# La ruta local a la que apunta un acceso .lnk (LinkInfo, LocalBasePath).
destino_acceso() {
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
banderas = struct.unpack_from('<I', d, 0x14)[0]
o = 0x4C
if banderas & 1: o += 2 + struct.unpack_from('<H', d, o)[0]
assert banderas & 2, 'sin LinkInfo'
base = struct.unpack_from('<I', d, o + 16)[0]
print(d[o + base:d.index(b'\0', o + base)].decode('latin-1'))
PY
}

# ---- Instalar.
instalar "$DIR/a.msi"; codigo=$?
[ $codigo -eq 0 ] && bien "msiexec /i /qn instala (sin administrador)" || mal "msiexec /i: código $codigo"
cmp -s "$PROGRAMA/Brenvia.exe" "$DIR/carpeta/Brenvia.exe" && bien "Brenvia.exe en %LOCALAPPDATA%\\Programs\\Brenvia" \
  || mal "no está el exe instalado: $(find "$PERFIL/AppData/Local" -maxdepth 3 | head)"
[ -f "$ACCESO" ] && [ "$(destino_acceso "$ACCESO")" = "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Brenvia\\Brenvia.exe" ] \
  && bien "el acceso \"Brenvia\" del menú Inicio apunta al exe instalado" \
  || mal "acceso: $(ls "$(dirname "$ACCESO")" 2>&1) → $(destino_acceso "$ACCESO" 2>&1)"
[ "$(instalados)" = 1 ] && [ "$(version_listada)" = "$VERSION" ] && bien "una entrada en la lista de programas, versión $VERSION" \
  || mal "lista de programas: $(wine uninstaller --list 2>&1) versión \"$(version_listada)\""
icono=$(wine reg query 'HKCU\Software\Microsoft\Installer\Products' /s /v ProductIcon 2>/dev/null | tr -d '\r' |
  awk '/ProductIcon/ { sub(/.*REG_SZ[ \t]*/, ""); print }')
[ -n "$icono" ] && cmp -s "$(winepath -u "$icono" 2>/dev/null)" "$ICO" && bien "la entrada lleva el icono del programa" \
  || mal "icono de la entrada: \"$icono\""

# ---- El acceso abre el programa: el servicio responde (sin la clave, 401).
BRENVIA_SIN_VENTANA=1 BRENVIA_URL_APOC=https://127.0.0.1:1/x wine start "$(winepath -w "$ACCESO" 2>/dev/null)" \
  </dev/null >/dev/null 2>&1 &
estado=000
for i in $(seq 1 300); do
  estado=$(curl -s -m 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:8000/estado-arca) && [ "$estado" = 401 ] && break
  sleep 0.2
done
[ "$estado" = 401 ] && bien "el acceso del menú Inicio abre Brenvia (el servicio responde)" || mal "por el acceso: $estado"
wineserver -k; wineserver -w

# ---- El exe instalado sirve el tablero; deja una base con datos.
(cd "$DIR" && BRENVIA_SIN_VENTANA=1 BRENVIA_URL_APOC=https://127.0.0.1:1/x wine "$PROGRAMA/Brenvia.exe" >"$DIR/salida.log" 2>&1 &)
ENTRADA=""
for i in $(seq 1 600); do
  ENTRADA=$(grep -aoE 'http://brenvia:[0-9a-f]{32}@127.0.0.1:8000/\?entrar' "$DIR/salida.log") && break
  sleep 0.1
done
if [ -n "$ENTRADA" ]; then
  CLAVE=${ENTRADA#http://brenvia:}; CLAVE=${CLAVE%@*}
  pedir() { curl -s -m 60 -u "brenvia:$CLAVE" "$@"; }
  pedir -d '' http://127.0.0.1:8000/aceptar-terminos >/dev/null
  tablero=$(pedir -w '\nHTTP %{http_code}' http://127.0.0.1:8000/)
  grep -q '🛡️ BRENVIA' <<<"$tablero" && bien "el exe instalado sirve el tablero" \
    || mal "el exe instalado no sirvió el tablero: $(sed -e 's/<[^>]*>/ /g' <<<"$tablero" | tr -s ' \n' ' ' | tail -c 600)"
  printf '20123456789;01/01/2024\r\n30999999990;02/02/2024\r\n' >"$DIR/padron.csv"
  pedir -F "file_apoc=@$DIR/padron.csv" http://127.0.0.1:8000/cargar-base-manual >/dev/null
  pedir http://127.0.0.1:8000/estado-arca | grep -q '"total_apoc":2' && bien "padrón cargado en la base" || mal "padrón: $(pedir http://127.0.0.1:8000/estado-arca)"
else
  mal "el exe instalado no mostró la dirección de entrada: $(cat "$DIR/salida.log")"
fi
wineserver -k; wineserver -w
# El perfil de la ventana, como lo dejaría la ventana.
mkdir -p "$VENTANA" && echo perfil >"$VENTANA/Preferencias"
CONSULTA="PRAGMA integrity_check; SELECT group_concat(cuit, ' ') FROM (SELECT cuit FROM base_apoc ORDER BY cuit);
          SELECT valor FROM configuracion WHERE clave = 'terminos_aceptados';"
ANTES=$(sqlite3 "$DATOS/apoc_estudio.db" "$CONSULTA" 2>&1)
[ "$ANTES" = "ok
20123456789 30999999990
1" ] && bien "la base antes de reinstalar y desinstalar" || mal "base antes: $ANTES"

# ---- Otra vez el mismo MSI, el mismo recompilado, y una versión mayor: siempre una sola copia.
for caso in "a:$VERSION:el mismo MSI otra vez" "b:$VERSION:el MSI recompilado con la misma versión" \
  "c:$MAYOR:una versión mayor ($MAYOR)"; do
  IFS=: read -r msi version texto <<<"$caso"
  instalar "$DIR/$msi.msi"; codigo=$?
  [ $codigo -eq 0 ] && [ "$(instalados)" = 1 ] && [ "$(version_listada)" = "$version" ] && [ -f "$PROGRAMA/Brenvia.exe" ] \
    && bien "$texto: una sola copia instalada, versión $version" \
    || mal "$texto: código $codigo, $(wine uninstaller --list 2>&1 | tr -d '\r' | paste -sd ' '), versión \"$(version_listada)\""
done
cmp -s "$PROGRAMA/WebView2Loader.dll" "$ICO" && bien "la versión mayor instaló también WebView2Loader.dll" \
  || mal "no está WebView2Loader.dll: $(ls "$PROGRAMA")"
# Una versión más vieja no se instala encima de la nueva.
instalar "$DIR/a.msi"; codigo=$?
[ $codigo -ne 0 ] && [ "$(instalados)" = 1 ] && [ "$(version_listada)" = "$MAYOR" ] \
  && bien "una versión más vieja no se instala encima (código $codigo)" || mal "vieja sobre nueva: código $codigo, versión \"$(version_listada)\""

# ---- Desinstalar.
wine msiexec /x "$(ventanas "$DIR/c.msi")" /qn </dev/null >/dev/null 2>&1; codigo=$?
[ $codigo -eq 0 ] && [ ! -e "$PROGRAMA" ] && [ ! -e "$ACCESO" ] && bien "msiexec /x quita el programa, su carpeta y el acceso" \
  || mal "desinstalar: código $codigo, quedó $(ls -d "$PROGRAMA" "$ACCESO" 2>/dev/null | paste -sd ' ')"
[ "$(instalados)" = 0 ] && bien "ya no está en la lista de programas" || mal "sigue en la lista: $(wine uninstaller --list 2>&1)"
! wine reg query 'HKCU\Software\Brenvia' >/dev/null 2>&1 && bien "sin restos en HKCU\\Software\\Brenvia" \
  || mal "quedó HKCU\\Software\\Brenvia"
[ "$(sqlite3 "$DATOS/apoc_estudio.db" "$CONSULTA" 2>&1)" = "$ANTES" ] && bien "la base de %APPDATA%\\BRENVIA sigue íntegra y legible" \
  || mal "base tras desinstalar: $(ls -la "$DATOS" 2>&1) $(sqlite3 "$DATOS/apoc_estudio.db" "$CONSULTA" 2>&1)"
[ "$(cat "$VENTANA/Preferencias" 2>&1)" = perfil ] && bien "el perfil de la ventana queda" || mal "el perfil de la ventana no quedó"

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
