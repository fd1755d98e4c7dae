// La descarga no tiene conexión a la base abierta: el cargador abre la suya recién con el cuerpo
// completo. Cualquier error de transferencia (incluido un cuerpo cortado a mitad, también uno sin
// largo cuyo final no confirma un cierre TLS limpio) cuenta como "sin respuesta", aunque haya
// llegado una línea de estado.
//
// Un "sin respuesta" lleva su motivo al estado, a la consola y al registro: detrás de un proxy que
// inspecciona, el "Modo Offline" solo no dice que el problema es el certificado.
#include "lista/sincronizacion.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "almacen/base_datos.h"
#include "almacen/configuracion.h"
#include "almacen/padron.h"
#include "entrada/texto_subido.h"
#include "lista/cargador_lista.h"
#include "plataforma/sistema.h"
#include "web/constantes.h"
#include "web/marco_pagina.h"
#include "web/servicio_web.h"

namespace brenvia::lista {

namespace {

std::mutex bloqueo_ajustes;
std::unique_ptr<ajustes_descarga> ajustes;

ajustes_descarga ajustes_del_entorno() {
  ajustes_descarga a;
  // En UTF-8 también en Windows, que es como curl lee las rutas de archivo.
  if (auto url = plataforma::variable_entorno("BRENVIA_URL_APOC"); url && !url->empty())
    a.url = *url;
  if (auto ca = plataforma::variable_entorno("BRENVIA_CA_APOC"); ca && !ca->empty())
    a.certificados = *ca;
  return a;
}

// Lo que se avisa mientras llega el cuerpo: cuántos bytes van, cada vez que cambia la décima de
// MiB.
using aviso_de_avance = std::function<void(std::uint64_t recibidos)>;

// El cuerpo que va llegando, ya decodificado, con su tope.
struct recepcion {
  std::string cuerpo;
  std::uint64_t tope;
  bool excedido = false;
  aviso_de_avance avance = {};
  std::uint64_t decimas_avisadas = 0;
};

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// Devolver menos bytes de los recibidos corta la transferencia.
std::size_t recibir(char* datos, std::size_t tam, std::size_t n, void* destino) {
  auto* r = static_cast<recepcion*>(destino);
  if (r->cuerpo.size() + tam * n > r->tope) {
    r->excedido = true;
    return 0;
  }
  r->cuerpo.append(datos, tam * n);
  if (r->avance) {
    const std::uint64_t decimas = (r->cuerpo.size() * 10 + MIB / 2) / MIB;
    if (decimas != r->decimas_avisadas) {
      r->decimas_avisadas = decimas;
      r->avance(r->cuerpo.size());
    }
  }
  return tam * n;
}

// Cómo terminó de llegar el cuerpo de la respuesta final. Un cuerpo está entero solo cuando su
// encuadre lo dice: el largo anunciado alcanzado o el último trozo (curl da error si no llegan), o
// HTTP/2, o, si el cuerpo va hasta el cierre de la conexión, un cierre TLS limpio (close_notify).
// Un corte de TCP sin close_notify a mitad de un cuerpo sin largo parece, para curl, el final.
struct encuadre {
  bool con_largo_o_trozos = false;  // de la respuesta en curso (una redirección vuelve a empezar)
  bool cierre_tls_limpio = false;
  bool entero() const { return con_largo_o_trozos || cierre_tls_limpio; }
};

bool empieza_sin_mayusculas(std::string_view texto, std::string_view prefijo) {
  if (texto.size() < prefijo.size()) return false;
  for (std::size_t i = 0; i < prefijo.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(texto[i])) != prefijo[i]) return false;
  return true;
}

std::size_t mirar_cabecera(char* datos, std::size_t tam, std::size_t n, void* destino) {
  auto* e = static_cast<encuadre*>(destino);
  const std::string_view linea(datos, tam * n);
  if (empieza_sin_mayusculas(linea, "http/")) {
    e->con_largo_o_trozos =
        empieza_sin_mayusculas(linea, "http/2") || empieza_sin_mayusculas(linea, "http/3");
    e->cierre_tls_limpio = false;
  } else if (empieza_sin_mayusculas(linea, "content-length:") ||
             (empieza_sin_mayusculas(linea, "transfer-encoding:") &&
              linea.find("chunked") != std::string_view::npos)) {
    e->con_largo_o_trozos = true;
  }
  return tam * n;
}

// curl no informa de otro modo si la conexión TLS se cerró con close_notify: lo dice en su texto
// de depuración (OpenSSL: "(IN), TLS alert, close notify"; Schannel: "server closed the
// connection").
int mirar_depuracion(CURL*, curl_infotype tipo, char* datos, std::size_t n, void* destino) {
  if (tipo != CURLINFO_TEXT) return 0;
  const std::string_view texto(datos, n);
  if ((texto.find("(IN), TLS alert, close notify") != std::string_view::npos) ||
      texto.find("schannel: server closed the connection") != std::string_view::npos)
    static_cast<encuadre*>(destino)->cierre_tls_limpio = true;
  return 0;
}

// Por qué no hubo respuesta, en castellano, según la falla de curl.
const char* frase_de_falla(CURLcode codigo, bool excedido) {
  if (excedido || codigo == CURLE_FILESIZE_EXCEEDED) return "la lista pasa del tope de tamaño";
  switch (codigo) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "no se encontró el servidor";
    case CURLE_COULDNT_CONNECT:
      return "no se pudo conectar con el servidor";
    case CURLE_OPERATION_TIMEDOUT:
      return "el servidor no respondió a tiempo";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "no se pudo verificar el certificado del servidor";
    case CURLE_SSL_CACERT_BADFILE:
      return "no se pudo leer el archivo de certificados de BRENVIA_CA_APOC";
    case CURLE_SSL_CONNECT_ERROR:
      return "falló la conexión segura con el servidor";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return "la conexión se cortó durante la respuesta";
    case CURLE_TOO_MANY_REDIRECTS:
      return "el servidor redirigió demasiadas veces";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "la dirección no es HTTPS";
    case CURLE_BAD_CONTENT_ENCODING:
      return "la respuesta llegó mal codificada";
    default:
      return "falló la descarga";
  }
}

// La frase y, entre paréntesis, el detalle de curl (su búfer de error, o su texto del código),
// pasado a UTF-8: con Schannel puede venir en la página de códigos del sistema.
std::string motivo_de_falla(CURLcode codigo, bool excedido, const char* detalle) {
  std::string texto = detalle[0] ? detalle : curl_easy_strerror(codigo);
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' '))
    texto.pop_back();
  return std::string(frase_de_falla(codigo, excedido)) + " (" +
         plataforma::utf8_de_texto_del_sistema(texto) + ")";
}

// La dirección sin usuario ni contraseña, para la consola y el registro.
std::string sin_credenciales(const std::string& url) {
  const auto esquema = url.find("://");
  const auto inicio = esquema == std::string::npos ? 0 : esquema + 3;
  const auto arroba = url.find('@', inicio);
  if (arroba == std::string::npos || arroba > url.find('/', inicio)) return url;
  return url.substr(0, inicio) + url.substr(arroba + 1);
}

struct liberar_curl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// curl_global_init una sola vez en el proceso, antes de la primera descarga (no es seguro
// llamarla desde dos hilos a la vez).
void preparar_curl() {
  static std::once_flag hecho;
  std::call_once(hecho, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Las opciones de la transferencia: solo HTTPS con el certificado verificado, redirecciones,
// contenido decodificado y los tiempos y el tope de los ajustes.
void configurar_descarga(CURL* c, const ajustes_descarga& a, recepcion& llegada, encuadre& fin) {
  curl_easy_setopt(c, CURLOPT_URL, a.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Con Schannel, la revocación se comprueba por omisión y falla cuando no se la puede comprobar:
  // sin esto, una autoridad sin datos de revocación (la de un proxy que inspecciona, la que nombra
  // BRENVIA_CA_APOC para esas redes) nunca valdría. Un certificado revocado sigue siendo una falla.
  // Con OpenSSL no cambia nada.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!a.certificados.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, a.certificados.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, a.espera_s);
  // Sin datos durante la espera: menos de un byte por segundo en todo ese lapso.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, a.espera_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(a.duracion_maxima.count() * 1000));
  // Un largo anunciado sobre el tope se rechaza antes de recibir nada; el tope del cuerpo
  // decodificado lo cuida recibir().
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(a.tope_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recibir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &llegada);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, mirar_cabecera);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &fin);
  // El texto de depuración va solo a mirar_depuracion, nunca a la consola.
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, mirar_depuracion);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &fin);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
}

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

namespace {

// descargar_lista, avisando lo recibido mientras llega.
resultado_descarga descargar(const ajustes_descarga& a, aviso_de_avance avance) {
  preparar_curl();
  resultado_descarga r;
  char detalle[CURL_ERROR_SIZE] = "";  // vive más que el cliente, que puede escribirlo hasta el fin
  std::unique_ptr<CURL, liberar_curl> curl(curl_easy_init());
  if (!curl) return r;
  CURL* c = curl.get();
  recepcion llegada{{}, a.tope_bytes, false, std::move(avance)};
  encuadre fin;
  configurar_descarga(c, a, llegada, fin);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalle);
  if (const CURLcode codigo = curl_easy_perform(c); codigo != CURLE_OK) {
    r.motivo = motivo_de_falla(codigo, llegada.excedido, detalle);
    return r;
  }
  // Un cuerpo hasta el cierre sin close_notify pudo cortarse a mitad: es una conexión cortada
  // durante la respuesta, no la lista entera.
  if (!fin.entero()) {
    r.motivo = "la conexión se cortó durante la respuesta (terminó sin cierre TLS limpio)";
    return r;
  }
  r.hubo_respuesta = true;
  r.cuerpo = std::move(llegada.cuerpo);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.estado);
  return r;
}

// Los megabytes (MiB) con una decimal y coma decimal, como las cifras de las páginas: "3,2".
std::string megas(std::uint64_t bytes) {
  const std::uint64_t decimas = (bytes * 10 + MIB / 2) / MIB;
  return std::to_string(decimas / 10) + "," + std::to_string(decimas % 10);
}

}  // namespace

resultado_descarga descargar_lista(const ajustes_descarga& a) { return descargar(a, {}); }

namespace {

// Cuántos CUIT tiene base_apoc. Lanza error_base_datos.
std::int64_t filas_apoc() {
  almacen::conexion cx;
  return almacen::filas_padron(cx);
}

std::mutex bloqueo_aviso;
std::function<void()> aviso_de_carga;

// Avisa a quien lo pidió que el padrón pudo cambiar.
void avisar_padron() {
  std::function<void()> aviso;
  {
    std::lock_guard l(bloqueo_aviso);
    aviso = aviso_de_carga;
  }
  if (aviso) aviso();
}

// La hora local de ahora como la anota una carga buena ("AAAA-MM-DD HH:MM"). La carga la escribe
// en la misma transacción que la lista: nunca queda una lista nueva con la fecha de la anterior.
std::string sello_de_carga() {
  const std::tm local = plataforma::hora_local_actual();
  char fecha[32];
  std::strftime(fecha, sizeof fecha, "%Y-%m-%d %H:%M", &local);
  return fecha;
}

// Uno de los dos textos según base_apoc tenga filas o esté vacía; si no se puede contar, el de la
// lista activa.
std::string segun_lista(const char* activa, const char* vacia) {
  try {
    return filas_apoc() == 0 ? vacia : activa;
  } catch (const std::exception&) {
    return activa;
  }
}

std::string texto_offline() {
  return segun_lista("Modo Offline (Base Local activa)", "Modo Offline (Base Local vacía)");
}

// "Base ARCA al día (N CUITs)"; si la lista quedó más corta que la de antes, lo dice:
// "(N CUITs; antes M)".
std::string texto_carga_buena(const carga_descargada& c) {
  std::string texto = "Base ARCA al día (" + std::to_string(c.cargados) + " CUITs";
  if (c.filas < c.filas_antes) texto += "; antes " + std::to_string(c.filas_antes);
  return texto + ")";
}

}  // namespace

void sincronizar(const ajustes_descarga& a) {
  escribir_estado_sincro("Sincronizando ARCA...");
  std::this_thread::sleep_for(a.pausa_inicial);
  auto descarga = descargar(a, [](std::uint64_t recibidos) {
    escribir_estado_sincro("Descargando padrón de ARCA… " + megas(recibidos) + " MB");
  });
  if (!descarga.hubo_respuesta) {
    plataforma::anotar(std::cerr, "No se pudo descargar el padrón de " + sin_credenciales(a.url) +
                                      ": " + descarga.motivo);
    escribir_estado_sincro(texto_offline() + ": " + descarga.motivo);
    return;
  }
  if (descarga.estado != 200) {
    escribir_estado_sincro(segun_lista("Base Local activa (ARCA no respondió)",
                                       "Base Local vacía (ARCA no respondió)"));
    return;
  }
  try {
    auto carga = procesar_descarga_apoc(descarga.cuerpo, sello_de_carga());
    escribir_estado_sincro(carga ? texto_carga_buena(*carga)
                                 : segun_lista("Base Local activa (ARCA respondió sin la base)",
                                               "Base Local vacía (ARCA respondió sin la base)"));
  } catch (const std::exception&) {
    escribir_estado_sincro(texto_offline());
  }
}

void auto_actualizar_arca_al_arrancar() {
  sincronizar(ajustes_programa());
  avisar_padron();
}

void al_cargar_padron(std::function<void()> aviso) {
  std::lock_guard l(bloqueo_aviso);
  aviso_de_carga = std::move(aviso);
}

namespace {

// Lo que cuenta el estado de la base: sus CUIT y la fecha de la última carga buena ("" si no se
// sabe), leídos en una misma lectura.
struct datos_padron {
  std::int64_t total = 0;
  std::string actualizada;
};

// Lo último contado del padrón, con su versión (almacen::version_padron): mientras no cambie, la
// cuenta sigue valiendo y la consulta de estado no vuelve a contar el padrón. La fecha de la última
// carga se lee siempre (una fila de la configuración): otro programa puede cambiarla sin tocar el
// padrón.
struct datos_vistos {
  std::filesystem::path ruta;
  std::int64_t version = 0;
  datos_padron datos;
};
std::mutex bloqueo_vistos;
std::optional<datos_vistos> vistos;

std::optional<datos_padron> vistos_de(const std::filesystem::path& ruta) {
  std::lock_guard l(bloqueo_vistos);
  if (vistos && vistos->ruta == ruta) return vistos->datos;
  return std::nullopt;
}

// Cuenta el padrón, o da la cuenta ya vista si el padrón no cambió desde entonces, con la fecha.
datos_padron contar(almacen::conexion& cx, const std::filesystem::path& ruta) {
  cx.fijar_archivo();
  const std::int64_t version = almacen::version_padron(cx);
  datos_padron d;
  d.actualizada = almacen::leer_ultima_carga(cx);
  {
    std::lock_guard l(bloqueo_vistos);
    if (vistos && vistos->ruta == ruta && vistos->version == version) {
      vistos->datos.actualizada = d.actualizada;
      d.total = vistos->datos.total;
      return d;
    }
  }
  d.total = almacen::filas_padron(cx);
  std::lock_guard l(bloqueo_vistos);
  vistos = datos_vistos{ruta, version, d};
  return d;
}

// Sin esperar a nadie: si el archivo está tomado por un escritor o por una restauración, vale lo
// último visto; solo la primera consulta espera.
datos_padron leer_datos_padron() {
  const std::filesystem::path ruta = almacen::DB_NAME();
  return almacen::leer_o_ultimo_visto(
      ruta, [&](almacen::conexion& cx) { return contar(cx, ruta); },
      [&] { return vistos_de(ruta); });
}

// Si otro programa tiene la base desde antes de la primera consulta, el estado lo dice y
// total_apoc va nulo: no se sabe cuántos CUIT hay.
aplicacion::respuesta get_estado(const aplicacion::peticion&) {
  datos_padron d;
  try {
    d = leer_datos_padron();
  } catch (const almacen::error_base_datos& e) {
    if (!e.por_bloqueo()) throw;
    nlohmann::ordered_json j;
    j["estado"] = almacen::mensaje_para_usuario(e);
    j["total_apoc"] = nullptr;
    j["version"] = aplicacion::VERSION_APP;
    j["actualizada"] = "";
    return aplicacion::respuesta_json(j);
  }
  nlohmann::ordered_json j;
  j["estado"] = leer_estado_sincro();
  j["total_apoc"] = d.total;
  j["version"] = aplicacion::VERSION_APP;
  j["actualizada"] = d.actualizada;
  return aplicacion::respuesta_json(j);
}

aplicacion::respuesta actualizar_arca_endpoint(const aplicacion::peticion&) {
  auto_actualizar_arca_al_arrancar();
  return aplicacion::respuesta_json({{"status", "ok"}});
}

// El estado tras una carga manual fallida. El motivo va como parte de la frase: sin el punto final
// y con minúscula inicial ("El archivo..." queda "el archivo...", "ZIP" no cambia).
std::string error_carga_manual(std::string motivo) {
  while (!motivo.empty() && (motivo.back() == '.' || motivo.back() == ' ')) motivo.pop_back();
  if (motivo.size() > 1 && motivo[0] >= 'A' && motivo[0] <= 'Z' && motivo[1] >= 'a' &&
      motivo[1] <= 'z')
    motivo[0] = static_cast<char>(motivo[0] - 'A' + 'a');
  std::string cuantos;
  try {
    cuantos = " (" + std::to_string(filas_apoc()) + " CUITs)";
  } catch (const std::exception&) {
  }
  return "Error en la carga manual: " + motivo + ". Sigue activa la base anterior" + cuantos + ".";
}

aplicacion::respuesta cargar_base_manual(const aplicacion::peticion& p) {
  try {
    auto cargados = procesar_contenido_apoc(p.archivo("file_apoc"), sello_de_carga());
    if (cargados > 0) avisar_padron();
    escribir_estado_sincro(cargados > 0
                               ? "Base Local al día (" + std::to_string(cargados) + " CUITs)"
                               : error_carga_manual("el archivo no tiene ningún CUIT"));
  } catch (const almacen::error_base_datos& e) {
    std::cout << "Error procesando APOC manual: " << e.what() << std::endl;
    escribir_estado_sincro(error_carga_manual(almacen::mensaje_para_usuario(e)));
  } catch (const std::exception& e) {
    std::cout << "Error procesando APOC manual: " << e.what() << std::endl;
    escribir_estado_sincro(error_carga_manual(e.what()));
  }
  return aplicacion::respuesta_pagina(aplicacion::pagina_redireccion());
}

// Una subida que el servicio rechazó antes de llegar al manejador (por ejemplo, sobre el tope).
aplicacion::respuesta rechazar_carga_manual(const std::string& mensaje) {
  std::cout << "Error procesando APOC manual: " << mensaje << std::endl;
  escribir_estado_sincro(error_carga_manual(mensaje));
  return aplicacion::respuesta_pagina(aplicacion::pagina_redireccion());
}

}  // namespace

void registrar_rutas_sincronizacion() {
  using aplicacion::metodo;
  aplicacion::registrar_ruta(
      {.verbo = metodo::get, .camino = "/estado-arca", .manejador = get_estado});
  aplicacion::registrar_ruta({.verbo = metodo::get,
                              .camino = "/actualizar-arca",
                              .sensible = true,
                              .manejador = actualizar_arca_endpoint});
  aplicacion::registrar_ruta({.verbo = metodo::post,
                              .camino = "/cargar-base-manual",
                              .campos = {},
                              .archivos = {"file_apoc"},
                              .de_subida = true,
                              .manejador = cargar_base_manual,
                              .tope_subida = entrada::TOPE_SUBIDA,
                              .rechazo_subida = rechazar_carga_manual});
}

}  // namespace brenvia::lista
