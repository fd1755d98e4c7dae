# Los recursos de Brenvia.exe en Windows: el icono (dibujado en app/plataforma/windows/icono.svg y
# pasado aquí, al compilar, a un .ico de 16, 32, 48 y 256 píxeles con rsvg-convert e icotool), el
# manifiesto de la aplicación y el recurso de versión, compilados con windres dentro del ejecutable.
# Se usa con include() desde el CMakeLists.txt raíz, solo al compilar para Windows.

# La versión del ejecutable y del instalador (scripts/instalador_windows.sh la lee de esta línea).
set(BRENVIA_VERSION_WINDOWS 1.0.0)

enable_language(RC)
find_program(BRENVIA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BRENVIA_ICOTOOL icotool REQUIRED)

set(BRENVIA_RECURSOS "${CMAKE_SOURCE_DIR}/app/plataforma/windows")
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
       "${BRENVIA_RECURSOS}/icono.svg")
endforeach()
add_custom_command(
  OUTPUT "${BRENVIA_ICO}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/icono"
  ${_orden}
  COMMAND "${BRENVIA_ICOTOOL}" -c -o "${BRENVIA_ICO}" "${CMAKE_BINARY_DIR}/icono/16.png"
          "${CMAKE_BINARY_DIR}/icono/32.png" "${CMAKE_BINARY_DIR}/icono/48.png"
          "--raw=${CMAKE_BINARY_DIR}/icono/256.png"
  DEPENDS "${BRENVIA_RECURSOS}/icono.svg"
  COMMENT "Armando el icono de Brenvia.exe")
add_custom_target(brenvia_icono DEPENDS "${BRENVIA_ICO}")

# "1.0.0" → "1,0,0,0", como lo piden FILEVERSION y PRODUCTVERSION.
string(REPLACE "." "," BRENVIA_VERSION_COMAS "${BRENVIA_VERSION_WINDOWS},0")
set(BRENVIA_MANIFIESTO "${CMAKE_BINARY_DIR}/Brenvia.exe.manifest")
configure_file("${BRENVIA_RECURSOS}/brenvia.manifest.in" "${BRENVIA_MANIFIESTO}" @ONLY)
configure_file("${BRENVIA_RECURSOS}/recursos.rc.in" "${CMAKE_BINARY_DIR}/recursos.rc" @ONLY)

# Agrega los recursos al ejecutable: windres se vuelve a correr cuando cambian el icono o el
# manifiesto (CMake no sigue los archivos que nombra un .rc).
function(brenvia_recursos_windows destino)
  target_sources(${destino} PRIVATE "${CMAKE_BINARY_DIR}/recursos.rc")
  set_source_files_properties("${CMAKE_BINARY_DIR}/recursos.rc" PROPERTIES OBJECT_DEPENDS
                              "${BRENVIA_ICO};${BRENVIA_MANIFIESTO}")
  add_dependencies(${destino} brenvia_icono)
endfunction()
