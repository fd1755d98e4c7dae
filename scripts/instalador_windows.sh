#!/usr/bin/env bash
# La firma y el instalador MSI de la compilación para Windows. scripts/windows lo usa con "source"
# (firmar_carpeta, armar_instalador); las pruebas, como comando:
#
#   scripts/instalador_windows.sh version                        la versión del programa (x.y.z)
#   scripts/instalador_windows.sh msi CARPETA ICONO VERSIÓN MSI  arma MSI con los archivos de
#                                                                CARPETA (Brenvia.exe y, si está,
#                                                                WebView2Loader.dll)
#   scripts/instalador_windows.sh firmar ARCHIVO...              firma cada archivo, como la compilación
#
# La firma: con BRENVIA_FIRMA_PFX (un certificado PKCS#12 de firma de código) se firman Brenvia.exe,
# WebView2Loader.dll (que ya trae la de Microsoft: la nuestra va anidada) y el MSI con osslsigncode. La contraseña del certificado se lee del archivo que
# nombra BRENVIA_FIRMA_CLAVE (osslsigncode -readpass): nunca va en una línea de comandos ni en un
# registro. Con BRENVIA_FIRMA_SELLO (la dirección de un servidor de sellos de tiempo RFC 3161) la
# firma lleva sello de tiempo y sigue valiendo cuando el certificado vence; sin ella, no lleva.
# Sin BRENVIA_FIRMA_PFX la compilación dice "sin firmar" y sigue.

RAIZ_INSTALADOR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# La versión está en una sola línea de cmake/recursos_windows.cmake (la usan también los recursos
# del ejecutable).
version_windows() {
  sed -n 's/^set(BRENVIA_VERSION_WINDOWS \([0-9]*\.[0-9]*\.[0-9]*\))$/\1/p' \
    "$RAIZ_INSTALADOR/cmake/recursos_windows.cmake"
}

aviso_instalador() { echo "windows: $*" >&2; }

# Firma un archivo en el lugar. Devuelve 2 si no hay certificado configurado; corta (exit 1) si lo
# hay y la firma falla: una compilación que debía salir firmada no sale sin firma.
firmar_archivo() {
  local archivo=$1 firmado registro
  [ -n "${BRENVIA_FIRMA_PFX:-}" ] || return 2
  if [ ! -r "$BRENVIA_FIRMA_PFX" ]; then
    aviso_instalador "BRENVIA_FIRMA_PFX nombra $BRENVIA_FIRMA_PFX, que no existe o no se puede leer"
    exit 1
  fi
  local -a opciones=(sign -pkcs12 "$BRENVIA_FIRMA_PFX" -h sha256 -n Brenvia)
  if [ -n "${BRENVIA_FIRMA_CLAVE:-}" ]; then
    if [ ! -r "$BRENVIA_FIRMA_CLAVE" ]; then
      aviso_instalador "BRENVIA_FIRMA_CLAVE nombra $BRENVIA_FIRMA_CLAVE, que no existe o no se puede leer"
      exit 1
    fi
    opciones+=(-readpass "$BRENVIA_FIRMA_CLAVE")
  fi
  if [ -n "${BRENVIA_FIRMA_SELLO:-}" ]; then opciones+=(-ts "$BRENVIA_FIRMA_SELLO"); fi
  firmado="$archivo.firmado"
  registro=$(mktemp)
  # Un archivo que ya viene firmado (WebView2Loader.dll, por Microsoft) conserva esa firma como la
  # principal, que es la que mira Windows; la nuestra se agrega anidada.
  local anidada=""
  if osslsigncode extract-signature -in "$archivo" -out "$registro.firma" >/dev/null 2>&1; then
    opciones+=(-nest)
    anidada=", junto a la firma que ya traía"
  fi
  rm -f "$registro.firma"
  rm -f "$firmado"
  if ! osslsigncode "${opciones[@]}" -in "$archivo" -out "$firmado" >"$registro" 2>&1; then
    aviso_instalador "no se pudo firmar $(basename "$archivo"):"
    sed 's/^/  /' "$registro" >&2
    rm -f "$firmado" "$registro"
    exit 1
  fi
  rm -f "$registro"
  mv "$firmado" "$archivo"
  aviso_instalador "  firmado: $(basename "$archivo")$anidada$([ -n "${BRENVIA_FIRMA_SELLO:-}" ] && echo ", con sello de tiempo")"
}

# Firma un archivo, o dice en una línea que queda sin firmar.
firmar_o_avisar() {
  local rc=0
  firmar_archivo "$1" || rc=$?
  if [ $rc -eq 2 ]; then aviso_instalador "  sin firmar: $(basename "$1") (no hay BRENVIA_FIRMA_PFX)"; fi
}

# Firma los .exe y .dll de una carpeta (lo que va en el zip y en el MSI).
firmar_carpeta() {
  local archivo
  for archivo in "$1"/*.exe "$1"/*.dll; do
    if [ -f "$archivo" ]; then firmar_o_avisar "$archivo"; fi
  done
}

# El MSI con los archivos de una carpeta. wixl busca los archivos que nombra la fuente en la carpeta
# donde corre: se arma en una copia, con el icono al lado.
armar_msi() {
  local carpeta=$1 icono=$2 version=$3 salida=$4 obra cargador=0 registro
  [ -f "$carpeta/Brenvia.exe" ] || { aviso_instalador "no está $carpeta/Brenvia.exe"; return 1; }
  obra=$(mktemp -d)
  cp "$carpeta/Brenvia.exe" "$obra/"
  if [ -f "$carpeta/WebView2Loader.dll" ]; then
    cp "$carpeta/WebView2Loader.dll" "$obra/"
    cargador=1
  fi
  cp "$icono" "$obra/Brenvia.ico"
  registro="$obra/wixl.log"
  rm -f "$salida"
  if ! (cd "$obra" && wixl -a x64 -D "Version=$version" -D "CargadorWebView2=$cargador" \
    -o "$salida" "$RAIZ_INSTALADOR/scripts/instalador_windows.wxs") >"$registro" 2>&1; then
    aviso_instalador "wixl no pudo armar $(basename "$salida"):"
    sed 's/^/  /' "$registro" >&2
    rm -rf "$obra"
    return 1
  fi
  rm -rf "$obra"
}

# Para scripts/windows: el MSI con lo mismo que lleva el zip (ya firmado), y después su firma.
armar_instalador() {
  local zip=$1 icono=$2 carpeta_salida=$3 version msi caja
  version=$(version_windows)
  [ -n "$version" ] || { aviso_instalador "no se encontró la versión en cmake/recursos_windows.cmake"; exit 1; }
  msi="$carpeta_salida/Brenvia-$version-x64.msi"
  caja=$(mktemp -d)
  (cd "$caja" && cmake -E tar xf "$zip")
  armar_msi "$caja/Brenvia" "$icono" "$version" "$msi" || { rm -rf "$caja"; exit 1; }
  rm -rf "$caja"
  firmar_o_avisar "$msi"
  aviso_instalador "listo $msi ($(du -h "$msi" | cut -f1))"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -Eeuo pipefail
  case "${1:-}" in
  version) version_windows ;;
  msi)
    [ $# -eq 5 ] || { echo "Uso: $0 msi CARPETA ICONO VERSIÓN MSI" >&2; exit 2; }
    armar_msi "$2" "$3" "$4" "$5"
    ;;
  firmar)
    shift
    for f in "$@"; do firmar_o_avisar "$f"; done
    ;;
  *)
    echo "Uso: $0 version | msi CARPETA ICONO VERSIÓN MSI | firmar ARCHIVO..." >&2
    exit 2
    ;;
  esac
fi
