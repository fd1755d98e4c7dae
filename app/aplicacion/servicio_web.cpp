// Servicio web sobre cpp-httplib. Las negativas de seguridad (Host, Origin, Sec-Fetch-Site) y las
// de camino o método se deciden en el manejador previo al ruteo, antes de leer el cuerpo; la de
// dato ausente, una vez leído el cuerpo y antes de llamar al manejador.
#include "aplicacion/servicio_web.h"

#include <httplib.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace brenvia::aplicacion {

namespace {

std::vector<ruta>& tabla() {
  static std::vector<ruta> rutas;
  return rutas;
}

// Los tres manejadores de subida trabajan de a uno.
std::mutex& bloqueo_subidas() {
  static std::mutex m;
  return m;
}

const char* TIPO_TEXTO = "text/plain; charset=utf-8";

void negar(httplib::Response& res, int estado, const std::string& texto) {
  res.status = estado;
  res.set_content(texto, TIPO_TEXTO);
}

bool es_de_otro_sitio(const httplib::Request& req, const std::string& origen_propio) {
  if (req.has_header("Origin") && req.get_header_value("Origin") != origen_propio) return true;
  auto sitio = req.get_header_value("Sec-Fetch-Site");
  return sitio == "cross-site" || sitio == "same-site";
}

// Una parte del formulario: su contenido es un archivo y también un campo. La petición guarda
// vistas: la parte debe seguir viva mientras se use.
void agregar_parte(peticion& p, const httplib::MultipartFormData& parte) {
  p.campos.emplace(parte.name, parte.content);
  p.archivos.emplace(parte.name, parte.content);
}

peticion armar_peticion(const httplib::Request& req) {
  peticion p;
  for (const auto& [nombre, valor] : req.params) p.campos.emplace(nombre, valor);
  for (const auto& [nombre, parte] : req.files) agregar_parte(p, parte);
  return p;
}

// Una subida grande deja cientos de MiB libres en la zona de memoria del hilo que la atendió, y
// cada hilo tiene la suya. Con los umbrales por omisión de glibc, que suben solos después de
// liberar un bloque grande, esa memoria queda retenida y un servicio que atiende subidas en
// hilos distintos crece hasta un pico por hilo. Con umbrales fijos los bloques grandes van y
// vuelven del sistema, y después de cada subida se devuelve lo libre que quede.
void fijar_umbrales_de_memoria() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

void devolver_memoria_libre() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Recibe el cuerpo multipart de una subida parte por parte, directo a su lugar (sin guardar antes
// el cuerpo entero y copiarlo después). false si el cuerpo llegó cortado o mal formado.
bool recibir_subida(const httplib::Request& req, const httplib::ContentReader& lector,
                    std::vector<httplib::MultipartFormData>& partes, peticion& p) {
  bool completo;
  if (req.is_multipart_form_data()) {
    // El primer archivo reserva de una vez el largo que anuncia el pedido (apenas más que el
    // archivo), para no copiarlo cada vez que crece.
    constexpr std::uint64_t RESERVA_MAXIMA = std::uint64_t{1} << 30;
    const std::uint64_t anunciado = req.get_header_value<std::uint64_t>("Content-Length");
    bool reservado = false;
    completo = lector(
        [&](const httplib::MultipartFormData& parte) {
          partes.push_back(parte);
          if (!parte.filename.empty() && !reservado) {
            reservado = true;
            partes.back().content.reserve(std::min(anunciado, RESERVA_MAXIMA));
          }
          return true;
        },
        [&](const char* datos, std::size_t n) {
          partes.back().content.append(datos, n);
          return true;
        });
  } else {
    completo = lector([](const char*, std::size_t) { return true; });
  }
  if (!completo) return false;
  for (const auto& [nombre, valor] : req.params) p.campos.emplace(nombre, valor);
  for (const auto& parte : partes) agregar_parte(p, parte);
  return true;
}

// Texto de la negativa por datos ausentes, o vacío si están todos.
std::string datos_ausentes(const ruta& r, const peticion& p) {
  std::string faltan;
  for (const auto& c : r.campos)
    if (!p.campos.contains(c)) faltan += (faltan.empty() ? "" : ", ") + c;
  for (const auto& a : r.archivos)
    if (!p.archivos.contains(a)) faltan += (faltan.empty() ? "" : ", ") + a;
  return faltan;
}

void enviar(const respuesta& r, httplib::Response& res) {
  res.status = 200;
  for (const auto& [clave, valor] : r.cabeceras) res.set_header(clave, valor);
  if (!r.por_partes) {
    res.set_content(r.cuerpo, r.tipo);
    return;
  }
  auto cuerpo = std::make_shared<std::string>(r.cuerpo);
  res.set_chunked_content_provider(r.tipo, [cuerpo](std::size_t offset, httplib::DataSink& sink) {
    constexpr std::size_t TROZO = 64 * 1024;
    if (offset < cuerpo->size()) {
      std::size_t n = std::min(TROZO, cuerpo->size() - offset);
      return sink.write(cuerpo->data() + offset, n);
    }
    sink.done();
    return true;
  });
}

}  // namespace

std::string_view peticion::campo(std::string_view nombre) const {
  auto it = campos.find(nombre);
  return it == campos.end() ? std::string_view() : it->second;
}

std::string_view peticion::archivo(std::string_view nombre) const {
  auto it = archivos.find(nombre);
  return it == archivos.end() ? std::string_view() : it->second;
}

respuesta respuesta_pagina(std::string html) {
  return {"text/html; charset=utf-8", std::move(html), {}, false};
}

respuesta respuesta_json(const nlohmann::ordered_json& json) {
  return {"application/json", json.dump(), {}, false};
}

void registrar_ruta(ruta r) { tabla().push_back(std::move(r)); }

struct servidor_local::impl {
  httplib::Server svr;
  int puerto = 0;
  std::vector<ruta> rutas;
};

servidor_local::servidor_local(int puerto) : impl_(std::make_unique<impl>()) {
  static std::once_flag umbrales;
  std::call_once(umbrales, fijar_umbrales_de_memoria);
  impl_->rutas = tabla();
  auto& svr = impl_->svr;
  unsigned hilos = std::max(16u, std::thread::hardware_concurrency());
  svr.new_task_queue = [hilos] { return new httplib::ThreadPool(hilos); };
  // Sin SO_REUSEPORT (que cpp-httplib pone por omisión): con él, una segunda copia del programa
  // compartiría el puerto con la primera en vez de fallar al arrancar.
  svr.set_socket_options([](socket_t s) {
    int si = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&si), sizeof si);
  });
  svr.set_default_headers({{"X-Frame-Options", "DENY"},
                           {"Content-Security-Policy", "frame-ancestors 'none'"}});

  if (puerto == 0) {
    impl_->puerto = svr.bind_to_any_port("127.0.0.1");
    if (impl_->puerto < 0) throw std::runtime_error("no se pudo abrir un puerto local");
  } else {
    if (!svr.bind_to_port("127.0.0.1", puerto))
      throw std::runtime_error("el puerto " + std::to_string(puerto) +
                               " de 127.0.0.1 ya está en uso por otro programa");
    impl_->puerto = puerto;
  }

  const std::string puerto_txt = std::to_string(impl_->puerto);
  const std::vector<ruta>* rutas = &impl_->rutas;

  svr.set_pre_routing_handler([rutas, puerto_txt](const httplib::Request& req,
                                                  httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const auto host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + puerto_txt && host != "localhost:" + puerto_txt) {
      negar(res, 403, "Acceso denegado: el servicio solo atiende a 127.0.0.1:" + puerto_txt + ".");
      return R::Handled;
    }
    bool camino_conocido = false;
    const ruta* elegida = nullptr;
    for (const auto& r : *rutas) {
      if (r.camino != req.path) continue;
      camino_conocido = true;
      if ((r.verbo == metodo::get && req.method == "GET") ||
          (r.verbo == metodo::post && req.method == "POST"))
        elegida = &r;
    }
    if (!camino_conocido) {
      negar(res, 404, "Página no encontrada.");
      return R::Handled;
    }
    if (!elegida) {
      negar(res, 405, "Método no permitido para esta dirección.");
      return R::Handled;
    }
    if ((elegida->verbo == metodo::post || elegida->sensible) &&
        es_de_otro_sitio(req, "http://" + host)) {
      negar(res, 403, "Acceso denegado: pedido enviado desde otro sitio.");
      return R::Handled;
    }
    return R::Unhandled;
  });

  for (const auto& r : impl_->rutas) {
    const ruta* pr = &r;
    // Atiende un pedido ya recibido entero: negativa por datos ausentes o el manejador.
    auto atender = [pr](const peticion& p, httplib::Response& res) {
      auto faltan = datos_ausentes(*pr, p);
      if (!faltan.empty()) {
        negar(res, 422, "Faltan datos obligatorios: " + faltan + ".");
        return;
      }
      std::unique_lock<std::mutex> turno(bloqueo_subidas(), std::defer_lock);
      if (pr->de_subida) turno.lock();
      enviar(pr->manejador(p), res);
    };
    if (r.verbo == metodo::get) {
      svr.Get(r.camino, [atender](const httplib::Request& req, httplib::Response& res) {
        atender(armar_peticion(req), res);
      });
    } else if (!r.de_subida) {
      svr.Post(r.camino, [atender](const httplib::Request& req, httplib::Response& res) {
        atender(armar_peticion(req), res);
      });
    } else {
      svr.Post(r.camino, [atender](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& lector) {
        {
          std::vector<httplib::MultipartFormData> partes;
          peticion p;
          if (recibir_subida(req, lector, partes, p))
            atender(p, res);
          else
            negar(res, 400, "Pedido no válido: el cuerpo llegó incompleto o mal formado.");
        }
        devolver_memoria_libre();
      });
    }
  }

  svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                               std::exception_ptr ep) {
    std::string detalle = "falla desconocida";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      detalle = e.what();
    } catch (...) {
    }
    std::cerr << "Error en " << req.method << ' ' << req.path << ": " << detalle << std::endl;
    negar(res, 500, "Error interno del servidor.");
  });

  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) negar(res, res.status, "Pedido no válido.");
  });
}

servidor_local::~servidor_local() { detener(); }

int servidor_local::puerto() const { return impl_->puerto; }

void servidor_local::escuchar() { impl_->svr.listen_after_bind(); }

void servidor_local::detener() { impl_->svr.stop(); }

}  // namespace brenvia::aplicacion
