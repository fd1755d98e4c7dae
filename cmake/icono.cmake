# El icono del programa, dibujado en app/plataforma/windows/icono.svg y pasado al compilar a un .ico
# de 16, 32, 48 y 256 píxeles con rsvg-convert e icotool. Va dentro de Brenvia.exe (en Windows) y
# dentro del programa, que lo sirve como /favicon.ico (en los dos sistemas). Se usa con include()
# desde el CMakeLists.txt raíz; deja BRENVIA_ICO y el objetivo brenvia_icono.

set(_svg "${CMAKE_SOURCE_DIR}/app/plataforma/windows/icono.svg")
find_program(BRENVIA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BRENVIA_ICOTOOL icotool REQUIRED)

# Lo usa también el instalador (el icono de la lista de programas instalados).
set(BRENVIA_ICO "${CMAKE_BINARY_DIR}/Brenvia.ico")

# El de 256 va como PNG dentro del .ico (así lo guarda Windows desde Vista); los chicos, como mapas
# de bits, que es lo que leen todas las partes del sistema.
set(_pngs)
set(_orden)
foreach(_lado 16 32 48 256)
  set(_png "${CMAKE_BINARY_DIR}/icono/${_lado}.png")
  list(APPEND _pngs "${_png}")
  list(APPEND _orden COMMAND "${BRENVIA_RSVG_CONVERT}" -w ${_lado} -h ${_lado} -o "${_png}"
       "${_svg}")
endforeach()
add_custom_command(
  OUTPUT "${BRENVIA_ICO}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/icono"
  ${_orden}
  COMMAND "${BRENVIA_ICOTOOL}" -c -o "${BRENVIA_ICO}" "${CMAKE_BINARY_DIR}/icono/16.png"
          "${CMAKE_BINARY_DIR}/icono/32.png" "${CMAKE_BINARY_DIR}/icono/48.png"
          "--raw=${CMAKE_BINARY_DIR}/icono/256.png"
  DEPENDS "${_svg}"
  COMMENT "Armando el icono de Brenvia")
add_custom_target(brenvia_icono DEPENDS "${BRENVIA_ICO}")
