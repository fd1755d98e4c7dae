// La descarga no tiene conexión a la base abierta: el cargador abre la suya recién con el cuerpo
// completo. Cualquier error de transferencia (incluido un cuerpo cortado a mitad) cuenta como
// "sin respuesta", aunque haya llegado una línea de estado.
#include "lista/sincronizacion.h"

#include <curl/curl.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "almacen/base_datos.h"
#include "aplicacion/arranque.h"
#include "aplicacion/marco_pagina.h"
#include "aplicacion/servicio_web.h"
#include "lista/cargador_lista.h"

namespace brenvia::lista {

namespace {

std::mutex bloqueo_estado;
std::string estado_sincro = "Verificando ARCA...";

std::mutex bloqueo_ajustes;
std::unique_ptr<ajustes_descarga> ajustes;

ajustes_descarga ajustes_del_entorno() {
  ajustes_descarga a;
  if (const char* url = std::getenv("BRENVIA_URL_APOC"); url && *url) a.url = url;
  if (const char* ca = std::getenv("BRENVIA_CA_APOC"); ca && *ca) a.certificados = ca;
  return a;
}

std::size_t recibir(char* datos, std::size_t tam, std::size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(datos, tam * n);
  return tam * n;
}

struct liberar_curl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

ajustes_descarga ajustes_programa() {
  std::lock_guard l(bloqueo_ajustes);
  if (!ajustes) ajustes = std::make_unique<ajustes_descarga>(ajustes_del_entorno());
  return *ajustes;
}

void fijar_ajustes_programa(const ajustes_descarga& a) {
  std::lock_guard l(bloqueo_ajustes);
  ajustes = std::make_unique<ajustes_descarga>(a);
}

std::string leer_estado_sincro() {
  std::lock_guard l(bloqueo_estado);
  return estado_sincro;
}

void escribir_estado_sincro(const std::string& texto) {
  std::lock_guard l(bloqueo_estado);
  estado_sincro = texto;
}

resultado_descarga descargar_lista(const ajustes_descarga& a) {
  resultado_descarga r;
  std::unique_ptr<CURL, liberar_curl> curl(curl_easy_init());
  if (!curl) {
    r.error = "no se pudo iniciar el cliente HTTP";
    return r;
  }
  char mensaje[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, a.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!a.certificados.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, a.certificados.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, a.espera_s);
  // Sin datos durante la espera: menos de un byte por segundo en todo ese lapso.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, a.espera_s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recibir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.cuerpo);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, mensaje);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    r.error = *mensaje ? mensaje : curl_easy_strerror(rc);
    r.cuerpo.clear();
    return r;
  }
  r.hubo_respuesta = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.estado);
  return r;
}

void sincronizar(const ajustes_descarga& a) {
  escribir_estado_sincro("Sincronizando ARCA...");
  std::this_thread::sleep_for(a.pausa_inicial);
  auto descarga = descargar_lista(a);
  if (!descarga.hubo_respuesta) {
    escribir_estado_sincro("Modo Offline (Base Local activa)");
    return;
  }
  if (descarga.estado != 200) {
    escribir_estado_sincro("Base Local activa (ARCA no respondió)");
    return;
  }
  try {
    auto cargados = procesar_contenido_apoc(descarga.cuerpo);
    escribir_estado_sincro("Base ARCA al día (" + std::to_string(cargados) + " CUITs)");
  } catch (const std::exception&) {
    escribir_estado_sincro("Modo Offline (Base Local activa)");
  }
}

void auto_actualizar_arca_al_arrancar() { sincronizar(ajustes_programa()); }

namespace {

aplicacion::respuesta get_estado(const aplicacion::peticion&) {
  std::int64_t total = 0;
  {
    almacen::conexion cx;
    auto st = cx.preparar("SELECT COUNT(*) FROM base_apoc");
    if (st.paso()) total = st.entero(0);
  }
  nlohmann::ordered_json j;
  j["estado"] = leer_estado_sincro();
  j["total_apoc"] = total;
  j["version"] = aplicacion::VERSION_APP;
  return aplicacion::respuesta_json(j);
}

aplicacion::respuesta actualizar_arca_endpoint(const aplicacion::peticion&) {
  auto_actualizar_arca_al_arrancar();
  return aplicacion::respuesta_json({{"status", "ok"}});
}

aplicacion::respuesta cargar_base_manual(const aplicacion::peticion& p) {
  try {
    auto cargados = procesar_contenido_apoc(p.archivo("file_apoc"));
    escribir_estado_sincro("Base Local al día (" + std::to_string(cargados) + " CUITs)");
  } catch (const std::exception& e) {
    std::cout << "Error procesando APOC manual: " << e.what() << std::endl;
  }
  return aplicacion::respuesta_pagina(aplicacion::pagina_redireccion());
}

}  // namespace

void registrar_rutas_sincronizacion() {
  using aplicacion::metodo;
  aplicacion::registrar_ruta({metodo::get, "/estado-arca", {}, {}, false, false, get_estado});
  aplicacion::registrar_ruta(
      {metodo::get, "/actualizar-arca", {}, {}, false, true, actualizar_arca_endpoint});
  aplicacion::registrar_ruta(
      {metodo::post, "/cargar-base-manual", {}, {"file_apoc"}, true, false, cargar_base_manual});
}

}  // namespace brenvia::lista
