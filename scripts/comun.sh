# Funciones compartidas por scripts/ejecutar y scripts/probar: instalar lo que falte y compilar.
# Se usa con "source"; espera que RAIZ apunte a la raíz del repositorio.

como_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null 2>&1; then sudo "$@"; else
    echo "Se necesitan permisos de administrador para instalar: $*" >&2; return 1; fi
}

paquetes_faltantes() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

instalar_paquetes() {
  local lista faltan
  lista=$(grep -v '^\s*#' "$RAIZ/scripts/dependencias.txt" | grep -v '^\s*$')
  # Node.js y npm: alcanza con que los comandos existan, vengan de donde vengan.
  command -v npm >/dev/null 2>&1 || lista="$lista nodejs npm"
  faltan=$(paquetes_faltantes $lista)
  [ -z "$faltan" ] && return 0
  echo "Instalando paquetes que faltan: $faltan"
  como_root apt-get update -qq
  como_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $faltan
}

instalar_npm() {
  # Solo hace falta para las pruebas de navegador.
  if [ ! -d "$RAIZ/node_modules" ] || [ "$RAIZ/package-lock.json" -nt "$RAIZ/node_modules/.package-lock.json" ]; then
    (cd "$RAIZ" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

compilar() {
  cmake -S "$RAIZ" -B "$RAIZ/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$RAIZ/build" -j "$(nproc)"
}

compilar_sanitizado() {
  cmake -S "$RAIZ" -B "$RAIZ/build-san" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$RAIZ/build-san" -j "$(nproc)"
}
