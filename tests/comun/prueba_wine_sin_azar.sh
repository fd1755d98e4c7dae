#!/usr/bin/env bash
# Los programas de Windows de las pruebas arrancan bajo Wine con la memoria sin sortear.
#
# El wine64 de Debian viene sin su precargador y queda en 0x7d000000, con el montón (brk) del
# proceso a una distancia al azar de hasta 1 GB. Si el montón empieza justo debajo de 0x7ffe0000,
# donde Wine tiene que poner la página de datos compartidos de usuario, el programa termina al
# arrancar con código 1 ("failed to map the shared user data: c0000018", que WINEDEBUG=-all
# calla): una vez cada unos miles de arranques, en cualquier prueba. Sin sorteo (setarch -R) el
# montón empieza pegado al cargador, 48 MB por debajo de esa página.
#
# Comprueba las dos formas de arrancar Wine de las pruebas: el emulador de CMake (las pruebas de
# GoogleTest, su descubrimiento y los sqlite3.exe que ellas lanzan) y en_red_propia de
# wine_propio.sh (las pruebas del programa entero).
# Uso: prueba_wine_sin_azar.sh EMULADOR...
set -uo pipefail
# Las fallas de la primera pasada, que en_red_propia reemplaza por otra dentro del espacio de red.
fallaron=${BRENVIA_FALLAS_PREVIAS:-0}
mal() { echo "FALLA: $*"; fallaron=$((fallaron + 1)); }

# El inicio del montón de un proceso (campo 47 de /proc/PID/stat) y el fin del cargador wine64.
inicio_del_monton() { awk '{ sub(/^.*\) /, ""); print $45 }' "/proc/$1/stat"; }
fin_del_cargador() { awk '$NF ~ /\/wine64$/ { split($1, r, "-"); fin = r[2] } END { print fin }' "/proc/$1/maps"; }

if [ -z "${BRENVIA_RED_PROPIA:-}" ]; then
  # Un cmd arrancado por el emulador que espera una línea por un FIFO hasta que se cierra: env,
  # setarch y el guion wine se reemplazan por exec, así que su número de proceso es el del wine64.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$@" cmd /c "set /p x=" <"$fifo" >/dev/null 2>&1 &
  pid=$!
  exec 3>"$fifo"
  fin=""
  for _ in $(seq 1 300); do
    if grep -q '/wine64$' "/proc/$pid/maps" 2>/dev/null && grep -q '\[heap\]' "/proc/$pid/maps"; then
      fin=$(fin_del_cargador "$pid")
      monton=$(inicio_del_monton "$pid")
      break
    fi
    sleep 0.1
  done
  if [ -z "$fin" ]; then
    mal "no se vio el wine64 arrancado por el emulador ($*)"
  elif [ $((16#$fin)) -ne "$monton" ]; then
    mal "con el emulador, el montón de wine64 empieza en $(printf '0x%x' "$monton"), no pegado al cargador (0x$fin): la memoria se sortea"
  else
    echo "ok: con el emulador, el montón de wine64 empieza pegado al cargador (0x$fin)"
  fi
  exec 3>&-
  wait "$pid"
  rm -f "$fifo"
fi

# Las pruebas del programa entero: todo lo que corre tras en_red_propia hereda la memoria sin
# sortear (ADDR_NO_RANDOMIZE, 0x0040000, en /proc/self/personality).
source "$(dirname "${BASH_SOURCE[0]}")/wine_propio.sh"
if unshare -n true 2>/dev/null; then
  export BRENVIA_FALLAS_PREVIAS=$fallaron
  en_red_propia "$@"
  if (((16#$(cat /proc/self/personality) & 16#0040000) == 0)); then
    mal "tras en_red_propia la memoria se sortea (personalidad $(cat /proc/self/personality))"
  else
    echo "ok: tras en_red_propia la memoria no se sortea"
  fi
fi
exit $((fallaron > 0))
