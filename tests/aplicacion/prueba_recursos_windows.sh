#!/usr/bin/env bash
# Lo que Windows lee de Brenvia.exe sin correrlo, leído del ejecutable ya compilado: el icono de
# varios tamaños, el recurso de versión y el manifiesto; y la firma: con un certificado descartable
# hecho aquí con openssl, scripts/instalador_windows.sh firma el programa, el cargador de WebView2 y
# el MSI, osslsigncode verify los da por íntegros (con el propio certificado como raíz de confianza),
# la contraseña no aparece en ninguna línea de comandos ni en la salida, y sin certificado dice
# "sin firmar" sin tocar los archivos.
# Uso: prueba_recursos_windows.sh BRENVIA_EXE ICONO_DE_LA_COMPILACIÓN
set -uo pipefail
EXE=$(realpath "$1"); ICO=$(realpath "$2")
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
INSTALADOR="$RAIZ/scripts/instalador_windows.sh"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
pasaron=0; fallaron=0
bien() { echo "ok: $*"; pasaron=$((pasaron + 1)); }
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }
VERSION=$(bash "$INSTALADOR" version)
[ "$VERSION" = 1.0.0 ] && bien "versión 1.0.0" || mal "versión: \"$VERSION\""

# El icono: el grupo que muestra el Explorador, con sus cuatro tamaños, todos de 32 bits.
wrestool -x -t14 -o "$DIR/grupo.ico" "$EXE" 2>"$DIR/wrestool.log"
[ "$(icotool -l "$DIR/grupo.ico" 2>&1 | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2x\3/' | paste -sd ' ')" \
  = "16x16x32 32x32x32 48x48x32 256x256x32" ] && bien "el icono del exe: 16, 32, 48 y 256" \
  || mal "icono del exe: $(icotool -l "$DIR/grupo.ico" 2>&1) $(cat "$DIR/wrestool.log")"
cmp -s <(icotool -l "$ICO") <(icotool -l "$DIR/grupo.ico") && bien "es el icono armado del SVG" \
  || mal "el icono del exe no es $ICO"

# El recurso de versión, leído campo por campo del VS_VERSIONINFO.
wrestool -x --raw -t16 -o "$DIR/version.bin" "$EXE"
/usr/bin/python3 - "$DIR/version.bin" >"$DIR/version.txt" 2>&1 <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
def nodo(o):
    largo, largo_valor, tipo = struct.unpack_from('<HHH', d, o)
    fin = d.index(b'\0\0', o + 6)
    while (fin - o) % 2: fin = d.index(b'\0\0', fin + 1)
    clave = d[o + 6:fin].decode('utf-16le')
    valor = (fin + 2 + 3) & ~3
    return o + largo, clave, largo_valor, tipo, valor
fin, clave, lv, tipo, v = nodo(0)
assert clave == 'VS_VERSION_INFO', clave
firma, _, ms, ls, pms, pls = struct.unpack_from('<IIIIII', d, v)
assert firma == 0xFEEF04BD
print('FileVersion(fijo)', '%d.%d.%d.%d' % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
print('ProductVersion(fijo)', '%d.%d.%d.%d' % (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF))
def hijos(o, fin):
    o = (o + 3) & ~3
    while o < fin:
        f, c, lv, t, v = nodo(o)
        yield o, f, c, lv, t, v
        o = (f + 3) & ~3
hecho = (v + lv + 3) & ~3
for _, f, c, _, _, v in hijos(hecho, fin):
    if c == 'StringFileInfo':
        for _, f2, tabla, _, _, v2 in hijos(v, f):
            print('Tabla', tabla)
            for _, _, nombre, lv3, _, v3 in hijos(v2, f2):
                print(nombre, d[v3:v3 + 2 * lv3].decode('utf-16le').rstrip('\0'))
    elif c == 'VarFileInfo':
        for _, _, nombre, lv2, _, v2 in hijos(v, f):
            print(nombre, ' '.join('%04x' % x for x in struct.unpack_from('<%dH' % (lv2 // 2), d, v2)))
PY
for esperado in "FileVersion(fijo) 1.0.0.0" "ProductVersion(fijo) 1.0.0.0" "Tabla 0c0a04b0" \
  "ProductName Brenvia" "FileDescription Brenvia - Auditoría Fiscal" "ProductVersion 1.0.0" \
  "FileVersion 1.0.0" "OriginalFilename Brenvia.exe" "Translation 0c0a 04b0"; do
  grep -qxF "$esperado" "$DIR/version.txt" && bien "versión: $esperado" || mal "versión sin \"$esperado\": $(cat "$DIR/version.txt")"
done

# El manifiesto (recurso 1 de tipo 24), leído como XML.
wrestool -x --raw -t24 -n1 -o "$DIR/manifiesto.xml" "$EXE"
/usr/bin/python3 - "$DIR/manifiesto.xml" >"$DIR/manifiesto.txt" 2>&1 <<'PY'
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot()
for e in r.iter():
    etiqueta = e.tag.split('}')[1]
    if etiqueta == 'supportedOS': print('supportedOS', e.get('Id'))
    elif etiqueta == 'assemblyIdentity' and e.get('name') == 'Microsoft.Windows.Common-Controls':
        print('controles', e.get('version'), e.get('publicKeyToken'))
    elif etiqueta in ('dpiAware', 'dpiAwareness', 'longPathAware', 'activeCodePage'): print(etiqueta, e.text)
    elif etiqueta == 'requestedExecutionLevel': print('nivel', e.get('level'))
PY
for esperado in "supportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" "controles 6.0.0.0 6595b64144ccf1df" \
  "dpiAware true/pm" "dpiAwareness PerMonitorV2, PerMonitor" "longPathAware true" "activeCodePage UTF-8" \
  "nivel asInvoker"; do
  grep -qxF "$esperado" "$DIR/manifiesto.txt" && bien "manifiesto: $esperado" || mal "manifiesto sin \"$esperado\": $(cat "$DIR/manifiesto.txt")"
done
x86_64-w64-mingw32-objdump -p "$EXE" >"$DIR/cabecera.txt"
grep -qE 'Resource Directory \[\.rsrc\]' "$DIR/cabecera.txt" && grep -qE '^Subsystem.*Windows GUI' "$DIR/cabecera.txt" \
  && bien "objdump: sección de recursos y subsistema gráfico" || mal "objdump -p: $(grep -E 'Resource|Subsystem' "$DIR/cabecera.txt")"

# ---- La firma. Un certificado de firma de código autofirmado, descartable, con contraseña.
cd "$DIR"
CLAVE_SECRETA="clave-$RANDOM-$RANDOM-secreta"
printf '%s' "$CLAVE_SECRETA" >contrasena.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout privada.pem -out cert.pem -days 2 \
  -subj "/CN=Estudio de prueba" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 &&
  openssl pkcs12 -export -inkey privada.pem -in cert.pem -out cert.pfx -passout file:contrasena.txt \
  || mal "openssl no armó el certificado"
mkdir -p carpeta
x86_64-w64-mingw32-strip -o carpeta/Brenvia.exe "$EXE"
# Un cargador de prueba que, como el de Microsoft, ya viene firmado por su fabricante: cualquier PE
# sirve; se usa el propio exe con otro nombre, firmado con otro certificado descartable.
openssl req -x509 -newkey rsa:2048 -nodes -keyout fabricante.pem -out fabricante.crt -days 2 \
  -subj "/CN=Fabricante del cargador" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
osslsigncode sign -certs fabricante.crt -key fabricante.pem -h sha256 -in carpeta/Brenvia.exe \
  -out carpeta/WebView2Loader.dll >/dev/null 2>&1 || mal "no se firmó el cargador de prueba"
bash "$INSTALADOR" msi carpeta "$ICO" "$VERSION" "$DIR/Brenvia.msi" 2>msi.log || mal "no se armó el MSI: $(cat msi.log)"
# El MSI lleva WebView2Loader.dll cuando está junto a Brenvia.exe, y solo entonces.
mkdir -p solo_exe && cp carpeta/Brenvia.exe solo_exe/
bash "$INSTALADOR" msi solo_exe "$ICO" "$VERSION" "$DIR/solo_exe.msi" 2>>msi.log || mal "no se armó el MSI sin cargador: $(cat msi.log)"
# Por usuario y sin administrador: sin ALLUSERS, con el bit "no pide elevación" (8) en la cuenta de
# palabras del resumen, y la carpeta bajo LocalAppDataFolder\Programs.
cuenta=$(msiinfo suminfo Brenvia.msi | sed -n 's/^Source: \([0-9]*\).*/\1/p')
! msiinfo export Brenvia.msi Property | grep -q '^ALLUSERS' && [ -n "$cuenta" ] && [ $((cuenta & 8)) -eq 8 ] &&
  msiinfo export Brenvia.msi Directory | tr -d "\r" | grep -qxF "$(printf 'INSTALLDIR\tCarpetaProgramas\tBrenvia')" &&
  msiinfo export Brenvia.msi Directory | tr -d "\r" | grep -qxF "$(printf 'CarpetaProgramas\tLocalAppDataFolder\tPrograms')" \
  && bien "el MSI instala por usuario, sin pedir elevación, en LocalAppDataFolder\\Programs\\Brenvia" \
  || mal "MSI por usuario: cuenta \"$cuenta\", $(msiinfo export Brenvia.msi Property | grep ALLUSERS)"
archivos_msi() { msiinfo export "$1" File | tail -n +4 | cut -f3 | sort | paste -sd ' '; }
[ "$(archivos_msi Brenvia.msi)" = "Brenvia.exe WebView2Loader.dll" ] && [ "$(archivos_msi solo_exe.msi)" = "Brenvia.exe" ] \
  && bien "el MSI lleva el cargador de WebView2 si está junto al exe" \
  || mal "archivos del MSI: \"$(archivos_msi Brenvia.msi)\" y sin cargador \"$(archivos_msi solo_exe.msi)\""
cp carpeta/Brenvia.exe original.exe
cp Brenvia.msi original.msi

# Sin certificado: "sin firmar" y los archivos tal cual.
env -u BRENVIA_FIRMA_PFX bash "$INSTALADOR" firmar carpeta/Brenvia.exe Brenvia.msi >sin.log 2>&1
[ "$(grep -c 'sin firmar' sin.log)" = 2 ] && cmp -s carpeta/Brenvia.exe original.exe && cmp -s Brenvia.msi original.msi \
  && bien "sin certificado: \"sin firmar\" y nada cambia" || mal "sin certificado: $(cat sin.log)"

# Con certificado. Un osslsigncode de paso anota sus argumentos, para ver que la contraseña no va en ellos.
mkdir -p espia
cat >espia/osslsigncode <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$DIR/argumentos.log"
exec /usr/bin/osslsigncode "\$@"
EOF
chmod +x espia/osslsigncode
PATH="$DIR/espia:$PATH" BRENVIA_FIRMA_PFX=cert.pfx BRENVIA_FIRMA_CLAVE=contrasena.txt \
  bash "$INSTALADOR" firmar carpeta/Brenvia.exe carpeta/WebView2Loader.dll Brenvia.msi >firma.log 2>&1 \
  || mal "la firma falló: $(cat firma.log)"
for f in carpeta/Brenvia.exe Brenvia.msi; do
  if osslsigncode verify -CAfile cert.pem -in "$f" >verificacion.log 2>&1 &&
    grep -q '^Signature verification: ok' verificacion.log && grep -q 'Subject: /CN=Estudio de prueba' verificacion.log; then
    bien "firmado e íntegro: $(basename "$f")"
  else
    mal "verificación de $f: $(tail -n 15 verificacion.log)"
  fi
done
cat cert.pem fabricante.crt >ambos.pem
osslsigncode verify -CAfile ambos.pem -in carpeta/WebView2Loader.dll >verificacion.log 2>&1
firmantes=$(awk '/^Signature Index: / { i = $3 } /Subject: \/CN=/ { sub(/.*CN=/, ""); print i ":" $0 }' verificacion.log |
  sort -u | paste -sd ' ')
[ "$(grep -c '^Signature verification: ok' verificacion.log)" = 2 ] &&
  [ "$firmantes" = "0:Fabricante del cargador 1:Estudio de prueba" ] && grep -q 'junto a la firma que ya traía' firma.log \
  && bien "el cargador conserva la firma de su fabricante como principal y lleva la nuestra anidada" \
  || mal "firmas del cargador: $firmantes, $(grep -E 'verification' verificacion.log | paste -sd ' ')"
tamano=$(x86_64-w64-mingw32-objdump -p carpeta/Brenvia.exe | awk '/Security Directory/ { print $4 }')
[ -n "$tamano" ] && [ "$tamano" != 00000000 ] && bien "el exe firmado lleva su directorio de seguridad ($tamano)" \
  || mal "el exe firmado no tiene directorio de seguridad"
! grep -qF "$CLAVE_SECRETA" argumentos.log firma.log && grep -q -- '-readpass' argumentos.log \
  && bien "la contraseña no va en la línea de comandos ni en la salida" || mal "contraseña a la vista: $(cat argumentos.log firma.log)"

# Un byte cambiado en el código después de firmar: la verificación lo nota.
cp carpeta/Brenvia.exe tocado.exe
printf '\x90' | dd of=tocado.exe bs=1 seek=4096 conv=notrunc status=none
! osslsigncode verify -CAfile cert.pem -in tocado.exe >/dev/null 2>&1 && bien "un exe tocado después de firmar no verifica" \
  || mal "el exe tocado verificó"

# Con un servidor de sellos RFC 3161 (uno de prueba, local: openssl ts detrás de un HTTP mínimo), la
# firma lleva su sello y osslsigncode lo verifica contra el certificado de ese servidor.
openssl req -x509 -newkey rsa:2048 -nodes -keyout sellos.key -out sellos.pem -days 2 -subj "/CN=Sellos de prueba" \
  -addext "extendedKeyUsage=critical,timeStamping" >/dev/null 2>&1 || mal "openssl no armó el certificado de sellos"
echo 01 >sellos.serie
cat >sellos.cnf <<'EOF2'
[ tsa ]
default_tsa = sello
[ sello ]
serial = ./sellos.serie
signer_cert = ./sellos.pem
signer_key = ./sellos.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF2
cat >sellos.py <<'EOF2'
import http.server, subprocess
class Sellos(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        open('pedido.tsq', 'wb').write(self.rfile.read(int(self.headers['Content-Length'])))
        r = subprocess.run(['openssl', 'ts', '-reply', '-config', 'sellos.cnf', '-queryfile', 'pedido.tsq',
                            '-out', 'respuesta.tsr'], capture_output=True)
        cuerpo = open('respuesta.tsr', 'rb').read() if r.returncode == 0 else b''
        self.send_response(200 if r.returncode == 0 else 500)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(cuerpo)))
        self.end_headers()
        self.wfile.write(cuerpo)
    def log_message(self, *a): pass
servidor = http.server.HTTPServer(('127.0.0.1', 0), Sellos)
print(servidor.server_address[1], flush=True)
servidor.timeout = 60
for _ in range(4): servidor.handle_request()
EOF2
/usr/bin/python3 sellos.py >sellos.puerto 2>sellos.log &
SERVIDOR=$!
for i in $(seq 1 100); do [ -s sellos.puerto ] && break; sleep 0.1; done
cp original.exe sellado.exe
BRENVIA_FIRMA_PFX=cert.pfx BRENVIA_FIRMA_CLAVE=contrasena.txt BRENVIA_FIRMA_SELLO="http://127.0.0.1:$(cat sellos.puerto)/" \
  bash "$INSTALADOR" firmar sellado.exe >sellado.log 2>&1 || mal "firma con sello: $(cat sellado.log sellos.log)"
kill $SERVIDOR 2>/dev/null
osslsigncode verify -CAfile cert.pem -TSA-CAfile sellos.pem -in sellado.exe >verificacion.log 2>&1
grep -q '^Timestamp Server Signature verification: ok' verificacion.log && grep -q '^Signature verification: ok' verificacion.log \
  && grep -q 'con sello de tiempo' sellado.log && bien "con BRENVIA_FIRMA_SELLO, la firma lleva un sello RFC 3161 que verifica" \
  || mal "sello: $(cat sellado.log) $(tail -n 20 verificacion.log)"
osslsigncode verify -CAfile cert.pem -in carpeta/Brenvia.exe 2>&1 | grep -q 'Timestamp time' \
  && mal "la firma sin BRENVIA_FIRMA_SELLO tiene sello" || bien "sin BRENVIA_FIRMA_SELLO la firma no lleva sello"

# Con un servidor de sellos que no responde, la compilación no sigue sin sello: se corta con el motivo.
cp original.exe sello.exe
PATH="$DIR/espia:$PATH" BRENVIA_FIRMA_PFX=cert.pfx BRENVIA_FIRMA_CLAVE=contrasena.txt \
  BRENVIA_FIRMA_SELLO=http://127.0.0.1:9/sello bash "$INSTALADOR" firmar sello.exe >sello.log 2>&1; codigo=$?
[ $codigo -ne 0 ] && grep -q 'no se pudo firmar sello.exe' sello.log && grep -q -- '-ts http://127.0.0.1:9/sello' argumentos.log \
  && cmp -s sello.exe original.exe && bien "con un servidor de sellos caído, la firma se corta y el archivo queda como estaba" \
  || mal "sello caído: código $codigo, $(cat sello.log)"

echo "$pasaron passed, $fallaron failed"
[ $fallaron -eq 0 ]
