# Convierte un archivo en una fuente C++ que guarda sus bytes en un arreglo, para que el programa
# lo lleve adentro. Se corre con:
#   cmake -DENTRADA=<archivo> -DSALIDA=<fuente.cpp> -DNOMBRE=<nombre del arreglo> -P incrustar.cmake
# La fuente define, en brenvia::recursos_incrustados, `const unsigned char NOMBRE[]` y
# `const std::size_t NOMBRE_tamano`.
file(READ "${ENTRADA}" hex HEX)
string(LENGTH "${hex}" largo)
math(EXPR bytes "${largo} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
file(WRITE "${SALIDA}.tmp"
  "// Hecho por cmake/incrustar.cmake a partir de ${ENTRADA}: no editar.\n"
  "#include <cstddef>\n"
  "namespace brenvia::recursos_incrustados {\n"
  "extern const unsigned char ${NOMBRE}[] = {\n${hex}};\n"
  "extern const std::size_t ${NOMBRE}_tamano = ${bytes};\n"
  "}\n")
file(RENAME "${SALIDA}.tmp" "${SALIDA}")
