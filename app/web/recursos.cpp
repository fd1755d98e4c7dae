#include "web/recursos.h"

#include <cstddef>

#include "web/marco_pagina.h"
#include "web/servicio_web.h"

namespace brenvia::recursos_incrustados {
extern const unsigned char tailwind[];
extern const std::size_t tailwind_tamano;
extern const unsigned char icono[];
extern const std::size_t icono_tamano;
}  // namespace brenvia::recursos_incrustados

namespace brenvia::aplicacion {

std::string_view script_tailwind() {
  return {reinterpret_cast<const char*>(recursos_incrustados::tailwind),
          recursos_incrustados::tailwind_tamano};
}

std::string_view icono_programa() {
  return {reinterpret_cast<const char*>(recursos_incrustados::icono),
          recursos_incrustados::icono_tamano};
}

namespace {

// El archivo no cambia mientras no cambie el programa: el navegador puede guardarlo un año.
respuesta servir_tailwind(const peticion&) {
  respuesta r;
  r.tipo = "application/javascript; charset=utf-8";
  r.cuerpo = std::string(script_tailwind());
  r.cabeceras = {{"Cache-Control", "public, max-age=31536000, immutable"}};
  return r;
}

// El icono que el navegador pide por su cuenta; puede guardarlo un día.
respuesta servir_icono(const peticion&) {
  respuesta r;
  r.tipo = "image/x-icon";
  r.cuerpo = std::string(icono_programa());
  r.cabeceras = {{"Cache-Control", "private, max-age=86400"}};
  return r;
}

}  // namespace

void registrar_rutas_recursos() {
  registrar_ruta(
      {.verbo = metodo::get, .camino = std::string(URL_TAILWIND), .manejador = servir_tailwind});
  registrar_ruta({.verbo = metodo::get, .camino = "/favicon.ico", .manejador = servir_icono});
}

}  // namespace brenvia::aplicacion
