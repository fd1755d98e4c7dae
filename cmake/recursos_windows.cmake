# Los recursos de Brenvia.exe en Windows: el icono (el .ico que arma cmake/icono.cmake), el
# manifiesto de la aplicación y el recurso de versión, compilados con windres dentro del ejecutable.
# Se usa con include() desde el CMakeLists.txt raíz, solo al compilar para Windows.

# La versión del ejecutable y del instalador (scripts/instalador_windows.sh la lee de esta línea).
set(BRENVIA_VERSION_WINDOWS 1.0.0)

enable_language(RC)
set(BRENVIA_RECURSOS "${CMAKE_SOURCE_DIR}/app/plataforma/windows")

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
