# El SDK de WebView2 de Microsoft (el paquete NuGet que baja scripts/windows a su caché, fuera del
# repositorio), para la ventana propia de Windows. -DBRENVIA_WEBVIEW2_SDK=<carpeta del paquete>
# (la que tiene build/native/include/WebView2.h). Sin él, Windows tiene solo la ventana de Edge.
#
# Deja BRENVIA_CON_WEBVIEW2 en ON u OFF y, con ON, el blanco de interfaz brenvia_webview2_sdk
# (las cabeceras del SDK y las que MinGW no trae con ese nombre) y BRENVIA_CARGADOR_WEBVIEW2, la
# ruta del WebView2Loader.dll de x64, que va al lado de Brenvia.exe.
set(BRENVIA_WEBVIEW2_SDK "" CACHE PATH "Carpeta del paquete Microsoft.Web.WebView2 (la baja scripts/windows)")
set(BRENVIA_CON_WEBVIEW2 OFF)
if(BRENVIA_WEBVIEW2_SDK AND EXISTS "${BRENVIA_WEBVIEW2_SDK}/build/native/include/WebView2.h"
   AND EXISTS "${BRENVIA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
  set(BRENVIA_CON_WEBVIEW2 ON)
  set(BRENVIA_CARGADOR_WEBVIEW2 "${BRENVIA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
  add_library(brenvia_webview2_sdk INTERFACE)
  # Cabeceras del SDK como del sistema: sus avisos no son nuestros.
  target_include_directories(brenvia_webview2_sdk SYSTEM INTERFACE
    "${BRENVIA_WEBVIEW2_SDK}/build/native/include" "${CMAKE_SOURCE_DIR}/app/plataforma/mingw")
  message(STATUS "Ventana de Windows: WebView2 (SDK en ${BRENVIA_WEBVIEW2_SDK}), y Edge si falta")
else()
  message(STATUS "Ventana de Windows: sin el SDK de WebView2 (BRENVIA_WEBVIEW2_SDK), solo Edge")
endif()

# La ventana propia dentro de `ventana` y el cargador al lado del ejecutable.
function(brenvia_ventana_webview2 ventana)
  if(NOT BRENVIA_CON_WEBVIEW2)
    return()
  endif()
  target_sources(${ventana} PRIVATE "${CMAKE_SOURCE_DIR}/app/plataforma/ventana_webview2.cpp")
  target_link_libraries(${ventana} PRIVATE brenvia_webview2_sdk)
  target_compile_definitions(${ventana} PRIVATE BRENVIA_CON_WEBVIEW2)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/WebView2Loader.dll"
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different "${BRENVIA_CARGADOR_WEBVIEW2}"
                             "${CMAKE_BINARY_DIR}/WebView2Loader.dll"
                     DEPENDS "${BRENVIA_CARGADOR_WEBVIEW2}")
  add_custom_target(cargador_webview2 ALL DEPENDS "${CMAKE_BINARY_DIR}/WebView2Loader.dll")
endfunction()
