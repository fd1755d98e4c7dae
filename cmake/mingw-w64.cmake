# Compilación cruzada para Windows de 64 bits con MinGW-w64 de Debian, modelo de hilos POSIX
# (std::thread y std::mutex funcionan; la biblioteca winpthread entra estática en el programa).
#
# Uso:  cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBRENVIA_PREFIJO_WINDOWS=<prefijo> ...
# El prefijo es la carpeta donde scripts/windows instala las bibliotecas compiladas para Windows
# (include/, lib/, lib/pkgconfig/, lib/cmake/). Los find_* y pkg-config buscan solo ahí y en las
# bibliotecas de MinGW del sistema, nunca en las de Linux.
# Con -DBRENVIA_WINEPREFIX=<carpeta> las pruebas (ctest, gtest_discover_tests) corren bajo Wine.

# Este archivo se lee dos veces: como toolchain, antes de los archivos de plataforma de CMake, y
# como CMAKE_USER_MAKE_RULES_OVERRIDE, después de ellos. En la segunda vez solo corrige el orden en
# que find_library prueba los sufijos: Windows-GNU pone las bibliotecas de importación de una DLL
# (libz.dll.a, libpthread.dll.a) antes que las estáticas, y pkg_check_modules convierte cada -l en
# la ruta que halla find_library; con -static eso da DLL de más o símbolos definidos dos veces.
if(DEFINED CMAKE_FIND_LIBRARY_SUFFIXES)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib .dll.a)
  return()
endif()
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_FILE}")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRENVIA_TRIPLETA x86_64-w64-mingw32)

set(BRENVIA_PREFIJO_WINDOWS "$ENV{BRENVIA_PREFIJO_WINDOWS}" CACHE PATH
    "Carpeta con las bibliotecas compiladas para Windows (la arma scripts/windows)")
set(BRENVIA_WINEPREFIX "$ENV{BRENVIA_WINEPREFIX}" CACHE PATH
    "Prefijo de Wine con que corren las pruebas; vacío: las pruebas no corren bajo Wine")
# Los proyectos de prueba que arma CMake (try_compile) vuelven a leer este archivo sin la caché.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRENVIA_PREFIJO_WINDOWS BRENVIA_WINEPREFIX)

# Los nombres -posix eligen el modelo de hilos sin depender de las alternativas del sistema.
set(CMAKE_C_COMPILER ${BRENVIA_TRIPLETA}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENVIA_TRIPLETA}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENVIA_TRIPLETA}-windres)
# CMake no deduce el prefijo de las herramientas de un compilador con sufijo -posix.
set(CMAKE_AR /usr/bin/${BRENVIA_TRIPLETA}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${BRENVIA_TRIPLETA}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_NM /usr/bin/${BRENVIA_TRIPLETA}-gcc-nm-posix CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/${BRENVIA_TRIPLETA}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP /usr/bin/${BRENVIA_TRIPLETA}-objdump CACHE FILEPATH "")

# Ejecutables sin DLL de MinGW al lado: libgcc, libstdc++, winpthread y zlib entran estáticas.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Dónde buscar: el prefijo de scripts/windows primero, después lo que Debian trae para MinGW.
set(CMAKE_FIND_ROOT_PATH "${BRENVIA_PREFIJO_WINDOWS}" /usr/${BRENVIA_TRIPLETA})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config: solo los .pc del prefijo y de MinGW (PKG_CONFIG_LIBDIR reemplaza la búsqueda de Linux).
set(ENV{PKG_CONFIG_LIBDIR}
    "${BRENVIA_PREFIJO_WINDOWS}/lib/pkgconfig:${BRENVIA_PREFIJO_WINDOWS}/share/pkgconfig:/usr/${BRENVIA_TRIPLETA}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Las carpetas propias del compilador no salen como -I/-L (un -I delante de las de libstdc++ rompe
# sus #include_next).
set(ENV{PKG_CONFIG_SYSTEM_INCLUDE_PATH} "/usr/${BRENVIA_TRIPLETA}/include")
set(ENV{PKG_CONFIG_SYSTEM_LIBRARY_PATH} "/usr/${BRENVIA_TRIPLETA}/lib")

# Wine corre con la memoria sin sortear (setarch -R): el wine64 de Debian viene sin su
# precargador, y con el montón del proceso puesto al azar, una vez cada unos miles de arranques
# cae sobre la página que Wine necesita en 0x7ffe0000 y el programa termina con código 1 sin decir
# nada (tests/comun/prueba_wine_sin_azar.sh).
# Y con los nombres de archivo de Linux en UTF-8 (LC_CTYPE=C.UTF-8, sin un LC_ALL que lo tape),
# sea cual sea la localidad de quien corre las pruebas: si esa localidad no está generada en la
# máquina (o es "C"), Wine toma los nombres como ASCII, una carpeta como "José 日本" no tiene
# forma en la página ANSI ni nombre corto, y las pruebas de rutas fallan por la máquina, no por
# el programa. El idioma de los mensajes (LANG, LC_MESSAGES) queda el de quien corre.
if(BRENVIA_WINEPREFIX)
  find_program(BRENVIA_WINE wine REQUIRED)
  find_program(BRENVIA_SETARCH setarch REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u LC_ALL LC_CTYPE=C.UTF-8 "WINEPREFIX=${BRENVIA_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      ${BRENVIA_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R ${BRENVIA_WINE})
endif()
