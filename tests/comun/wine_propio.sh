# Lo que comparten las pruebas del programa entero bajo Wine: un espacio de red propio (así el
# puerto 8000 es solo suyo; en Wine los sockets los abre el wineserver, que tiene que nacer dentro
# de ese espacio) y un prefijo de Wine propio en una carpeta temporal. Se usa con "source".

# Vuelve a correr el script que lo llama, con sus argumentos, dentro de un espacio de red propio con
# la interfaz lo levantada y la memoria sin sortear, que heredan todos los Wine que arranque (ver
# prueba_wine_sin_azar.sh). Sin permiso para unshare, la prueba se salta (código 77).
en_red_propia() {
  if [ -z "${BRENVIA_RED_PROPIA:-}" ]; then
    if ! unshare -n true 2>/dev/null; then
      echo "sin permiso para un espacio de red propio (unshare -n): la prueba se salta"
      exit 77
    fi
    exec unshare -n env BRENVIA_RED_PROPIA=1 setarch "$(uname -m)" -R bash "$0" "$@"
  fi
  ip link set lo up || { echo "no se pudo levantar la interfaz lo"; exit 1; }
}

# Copia el prefijo de Wine modelo (el de las pruebas de GoogleTest) en WINEPREFIX, sin su carpeta
# de temporales: las pruebas que corren a la vez con ese prefijo crean y borran allí sus carpetas,
# y una que desaparece en medio de la copia la hacía fallar y dejaba el prefijo a medio copiar.
copiar_prefijo() {
  mkdir -p "$WINEPREFIX"
  (cd "$1" && tar --exclude='./drive_c/users/*/Temp/*' --exclude='./drive_c/users/*/AppData/Local/Temp/*' -cf - .) |
    (cd "$WINEPREFIX" && tar -xf -)
}

# Deja en DIR una carpeta temporal nueva y apunta WINEPREFIX a DIR/wine, sin pantalla y sin los
# mensajes de depuración de Wine.
carpeta_y_prefijo_wine() {
  DIR=$(mktemp -d)
  export WINEPREFIX="$DIR/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
}
