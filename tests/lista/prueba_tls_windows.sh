#!/usr/bin/env bash
# La descarga del padrón de Brenvia.exe bajo Wine (curl con Schannel) contra un servidor HTTPS
# local del lado de Linux, como detrás de un proxy que inspecciona: una autoridad propia, sin datos
# de revocación, nombrada por BRENVIA_CA_APOC. Con esa autoridad la lista se carga; con un
# certificado de otra autoridad o uno vencido, el estado dice "Modo Offline" con el motivo, y la
# misma línea queda en %LOCALAPPDATA%\BRENVIA\registro.txt.
#
# Como prueba_windows_real.sh, corre en un espacio de red propio (el puerto 8000 es solo suyo) con
# un prefijo de Wine propio copiado del modelo; sin permiso para unshare se salta (código 77).
# Uso: prueba_tls_windows.sh BRENVIA_EXE PREFIJO_DE_WINE_MODELO
set -uo pipefail
EXE="$1"; MODELO="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../comun/wine_propio.sh"
en_red_propia "$@"

carpeta_y_prefijo_wine
SERVIDOR=""
trap '[ -n "$SERVIDOR" ] && kill $SERVIDOR 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$DIR"' EXIT
pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }
copiar_prefijo "$MODELO"

# Las autoridades y los certificados. La autoridad "del proxy" no tiene puntos de distribución de
# revocación ni dirección OCSP, como las que crean los proxys y los antivirus.
cd "$DIR"
mkdir -p ca/nuevos && touch ca/indice && echo 01 >ca/serie
cat >ca/config <<'FIN'
[ca]
default_ca = esta
[esta]
dir = ca
database = $dir/indice
new_certs_dir = $dir/nuevos
serial = $dir/serie
default_md = sha256
policy = cualquiera
copy_extensions = none
unique_subject = no
[cualquiera]
commonName = supplied
[servidor]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
FIN
autoridad() { openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$1" -keyout "$1.key" -out "$1.crt" 2>/dev/null; }
# certificado NOMBRE AUTORIDAD DESDE HASTA (fechas AAAAMMDDhhmmssZ)
certificado() {
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$1.key" -out "$1.csr" 2>/dev/null &&
    openssl ca -batch -config ca/config -extensions servidor -cert "$2.crt" -keyfile "$2.key" \
      -startdate "$3" -enddate "$4" -in "$1.csr" -out "$1.crt" >/dev/null 2>&1
}
hoy=$(date -u +%Y%m%d)
autoridad proxy && autoridad ajena &&
  certificado bueno proxy "$(date -u -d yesterday +%Y%m%d)000000Z" "$(date -u -d '+20 days' +%Y%m%d)000000Z" &&
  certificado vencido proxy 20200101000000Z 20200201000000Z &&
  certificado de_ajena ajena "${hoy}000000Z" "$(date -u -d '+20 days' +%Y%m%d)000000Z" ||
  { echo "FALLA: openssl no armó los certificados"; exit 1; }

# Un servidor HTTPS por certificado, todos con la misma lista. El nombre es "localhost": el
# Schannel de curl compara el nombre del servidor solo con los nombres DNS del certificado.
mkdir -p sitio && printf '20123456789;01/01/2024\r\n30999999990;02/02/2024\r\n' >sitio/lista.csv
/usr/bin/python3 - "$DIR" >"$DIR/servidor.log" 2>&1 <<'PY' &
import functools, http.server, ssl, sys, threading
carpeta = sys.argv[1]
manejador = functools.partial(http.server.SimpleHTTPRequestHandler, directory=carpeta + "/sitio")
for puerto, nombre in ((8441, "bueno"), (8442, "vencido"), (8443, "de_ajena")):
    s = http.server.ThreadingHTTPServer(("127.0.0.1", puerto), manejador)
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain(f"{carpeta}/{nombre}.crt", f"{carpeta}/{nombre}.key")
    s.socket = c.wrap_socket(s.socket, server_side=True)
    threading.Thread(target=s.serve_forever, daemon=True).start()
print("listo", flush=True)
threading.Event().wait()
PY
SERVIDOR=$!
for i in $(seq 1 100); do grep -q listo "$DIR/servidor.log" && break; sleep 0.1; done
grep -q 20123456789 <<<"$(curl -s --cacert proxy.crt https://localhost:8441/lista.csv)" ||
  { echo "FALLA: el servidor HTTPS de prueba no atiende: $(cat "$DIR/servidor.log")"; exit 1; }

CA_WINDOWS=$(winepath -w "$DIR/proxy.crt" 2>/dev/null)
REGISTRO="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/BRENVIA/registro.txt"

# Brenvia.exe contra un puerto, hasta que la sincronización del arranque termina; deja el estado
# en $estado.
estado=""
probar() {
  local puerto=$1 entrada clave
  BRENVIA_SIN_VENTANA=1 BRENVIA_URL_APOC="https://localhost:$puerto/lista.csv" BRENVIA_CA_APOC="$CA_WINDOWS" \
    wine "$EXE" >"$DIR/salida.log" 2>&1 &
  entrada=""
  for i in $(seq 1 600); do
    entrada=$(grep -aoE 'http://brenvia:[0-9a-f]{32}@127.0.0.1:8000/' "$DIR/salida.log") && break
    sleep 0.1
  done
  clave=${entrada#http://brenvia:}; clave=${clave%@*}
  estado=""
  for i in $(seq 1 300); do
    estado=$(curl -s -m 30 -u "brenvia:$clave" http://127.0.0.1:8000/estado-arca)
    grep -q 'Verificando ARCA\|Sincronizando ARCA' <<<"$estado" || [ -z "$estado" ] || break
    sleep 0.2
  done
  wineserver -k; wineserver -w
  echo "  estado: $estado"
}

probar 8443
grep -qE '"estado":"Modo Offline \(Base Local vacía\): no se pudo verificar el certificado del servidor \([^"]+\)"' <<<"$estado" \
  && bien "un certificado de otra autoridad no vale, y el estado dice por qué" || mal "otra autoridad: $estado"
probar 8442
grep -qE '"estado":"Modo Offline \(Base Local vacía\): no se pudo verificar el certificado del servidor \([^"]+\)"' <<<"$estado" \
  && bien "un certificado vencido no vale, y el estado dice por qué" || mal "vencido: $estado"
grep -qaE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} No se pudo descargar el padrón de https://localhost:8442/lista.csv: no se pudo verificar el certificado del servidor \(.+\)' "$REGISTRO" \
  && bien "el motivo queda en registro.txt" || mal "registro.txt: $(cat "$REGISTRO" 2>&1)"
probar 8441
grep -q '"estado":"Base ARCA al día (2 CUITs)"' <<<"$estado" \
  && bien "la autoridad de BRENVIA_CA_APOC, sin datos de revocación, vale" || mal "autoridad propia: $estado"
! grep -qa "$(grep -aoE '[0-9a-f]{32}' "$DIR/salida.log" | head -1)" "$REGISTRO" \
  && bien "la clave no queda en el registro" || mal "la clave quedó en registro.txt"

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
