// Servicio web sobre cpp-httplib. Las negativas de seguridad (clave de acceso, Host, Origin,
// Sec-Fetch-Site) y las de camino o método se deciden en el manejador previo al ruteo, antes de
// leer el cuerpo; la de dato ausente, una vez leído el cuerpo y antes de llamar al manejador.
//
// Una negativa antes del cuerpo deja sin leer bytes que manda el cliente. Si la conexión siguiera
// abierta, la biblioteca leería esos bytes como el pedido siguiente y un sitio ajeno podría
// esconder un pedido entero dentro del cuerpo de uno negado. Por eso cada conexión atiende un solo
// pedido (conexion_un_pedido) y lo que llegue después se descarta sin interpretarlo.
#include "web/servicio_web.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "plataforma/sistema.h"
#include "web/conexion_http.h"
#include "web/marco_pagina.h"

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

// Cuerpos de subida en memoria a la vez: el que se trabaja y uno más que espera su turno. Las
// siguientes esperan aquí antes de leer su cuerpo.
std::counting_semaphore<2>& cupo_cuerpos() {
  static std::counting_semaphore<2> cupo(2);
  return cupo;
}

const char* TIPO_TEXTO = "text/plain; charset=utf-8";
const char* TIPO_HTML = "text/html; charset=utf-8";

void negar(httplib::Response& res, int estado, const std::string& texto) {
  res.status = estado;
  res.set_content(texto, TIPO_TEXTO);
}

// Sin clave: 401 con el pedido de autenticación HTTP, para que un navegador común pida usuario y
// contraseña (o use los de la dirección con credenciales) y los guarde solo para este origen.
// La página lleva su estilo adentro: el script de estilos del programa también pide la clave, y
// quien ve esta página no la tiene.
void negar_sin_clave(httplib::Response& res) {
  res.status = 401;
  res.set_header("WWW-Authenticate", "Basic realm=\"Brenvia\", charset=\"UTF-8\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content(
      "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"UTF-8\"><title>Brenvia</title>"
      "<style>body{margin:0;padding:2rem;background:#0f172a;color:#f1f5f9;"
      "font-family:ui-sans-serif,system-ui,sans-serif}"
      "main{max-width:36rem;margin:2.5rem auto;padding:1.5rem;background:#1e293b;"
      "border:1px solid #f59e0b80;border-radius:.75rem;text-align:center}"
      "h1{margin:0 0 1rem;color:#fbbf24;font-size:1.5rem;letter-spacing:.05em}"
      "p{margin:0;line-height:1.6;color:#cbd5e1}</style></head><body><main>"
      "<h1>🔒 BRENVIA</h1><p>Abra Brenvia desde su ventana o con la dirección completa que "
      "muestra la consola (usuario «" +
          std::string(USUARIO_ACCESO) + "», y la clave como contraseña).</p></main></body></html>",
      TIPO_HTML);
}

bool es_de_otro_sitio(const httplib::Request& req, const std::string& origen_propio) {
  if (req.has_header("Origin") && req.get_header_value("Origin") != origen_propio) return true;
  auto sitio = req.get_header_value("Sec-Fetch-Site");
  return sitio == "cross-site" || sitio == "same-site";
}

// Comparación que tarda lo mismo sea cual sea el primer carácter distinto.
bool iguales_en_tiempo_fijo(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diferencia = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diferencia |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diferencia == 0;
}

// true si alguna cabecera Cookie lleva la clave.
bool trae_cookie_clave(const httplib::Request& req, const std::string& clave) {
  const std::string nombre = std::string(COOKIE_CLAVE) + "=";
  const auto n = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < n; ++i) {
    const std::string valor = req.get_header_value("Cookie", i);
    std::string_view resto = valor;
    while (!resto.empty()) {
      auto fin = resto.find(';');
      std::string_view par = resto.substr(0, fin);
      while (!par.empty() && par.front() == ' ') par.remove_prefix(1);
      if (par.substr(0, nombre.size()) == nombre &&
          iguales_en_tiempo_fijo(par.substr(nombre.size()), clave))
        return true;
      resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    }
  }
  return false;
}

// El valor de una cifra de base64, o -1.
int cifra_base64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodifica base64 con relleno; nada si el texto no lo es.
std::optional<std::string> de_base64(std::string_view texto) {
  while (!texto.empty() && texto.back() == '=') texto.remove_suffix(1);
  std::string salida;
  std::uint32_t acumulado = 0;
  int bits = 0;
  for (char c : texto) {
    const int v = cifra_base64(c);
    if (v < 0) return std::nullopt;
    acumulado = (acumulado << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      salida.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
    }
  }
  return salida;
}

// true si el pedido trae una sola cabecera Authorization "Basic" con el usuario del programa y
// la clave como contraseña.
bool trae_autenticacion(const httplib::Request& req, const std::string& clave) {
  if (req.get_header_value_count("Authorization") != 1) return false;
  const std::string valor = req.get_header_value("Authorization");
  constexpr std::string_view ESQUEMA = "basic ";
  if (valor.size() <= ESQUEMA.size()) return false;
  for (std::size_t i = 0; i < ESQUEMA.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(valor[i])) != ESQUEMA[i]) return false;
  std::string_view credencial = std::string_view(valor).substr(ESQUEMA.size());
  while (!credencial.empty() && credencial.front() == ' ') credencial.remove_prefix(1);
  const auto decodificada = de_base64(credencial);
  return decodificada &&
         iguales_en_tiempo_fijo(*decodificada, std::string(USUARIO_ACCESO) + ":" + clave);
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
// hilos distintos crece hasta un pico por hilo. Con umbrales fijos (plataforma) los bloques
// grandes van y vuelven del sistema, y después de cada subida se devuelve lo libre que quede.

std::string texto_tope(std::uint64_t tope) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20, GIB = std::uint64_t{1} << 30;
  if (tope % GIB == 0) return std::to_string(tope / GIB) + " GiB";
  return std::to_string((tope + MIB - 1) / MIB) + " MiB";
}

// Un archivo de subida guardado en disco a medida que llega. Se crea nuevo (nunca pisa uno que
// exista) y se borra al destruirse, haya llegado o no al manejador. Lo recibido se junta en
// tramos de TRAMO_EN_DISCO antes de escribirlo: el servidor HTTP lo entrega de a 4 KiB, y una
// escritura por cada uno se notaba en una subida grande. Al terminar su parte (terminar_parte) lo
// pendiente se escribe y se suelta, así un lote de muchos archivos no guarda un tramo por cada uno.
class archivo_de_subida {
  static constexpr std::size_t TRAMO_EN_DISCO = 256 * 1024;

 public:
  explicit archivo_de_subida(std::filesystem::path ruta) : ruta_(std::move(ruta)) {
    std::error_code ec;
    auto f =
        std::make_unique<plataforma::archivo_salida>(ruta_, ec, plataforma::apertura::solo_nuevo);
    if (!ec) f_ = std::move(f);
  }
  ~archivo_de_subida() {
    // Se mira antes de cerrar: cerrado, un archivo que no llegó a cerrarse bien parecería no
    // creado y quedaría en la carpeta de datos.
    const bool borrar = creado();
    f_.reset();
    std::error_code ec;
    if (borrar) std::filesystem::remove(ruta_, ec);
  }
  archivo_de_subida(const archivo_de_subida&) = delete;
  archivo_de_subida& operator=(const archivo_de_subida&) = delete;

  bool creado() const { return f_ != nullptr || cerrado_; }
  bool escribir(const char* datos, std::size_t n) {
    if (!f_) return false;
    if (pendiente_.size() + n > TRAMO_EN_DISCO && !escribir_pendiente()) return false;
    if (n >= TRAMO_EN_DISCO) return escribir_ya(std::string_view(datos, n));
    if (pendiente_.capacity() < TRAMO_EN_DISCO) pendiente_.reserve(TRAMO_EN_DISCO);
    pendiente_.append(datos, n);
    return true;
  }
  // Escribe lo pendiente y suelta su memoria; false si no se pudo escribir.
  bool terminar_parte() {
    const bool bien = !f_ || escribir_pendiente();
    std::string().swap(pendiente_);
    return bien;
  }
  bool cerrar() {
    if (!f_) return cerrado_ && !fallo_;
    fallo_ = !terminar_parte();
    f_.reset();
    cerrado_ = true;
    return !fallo_;
  }
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  bool escribir_ya(std::string_view datos) {
    std::error_code ec;
    f_->escribir(datos, ec);
    return !ec;
  }
  bool escribir_pendiente() {
    if (pendiente_.empty()) return true;
    const bool bien = escribir_ya(pendiente_);
    pendiente_.clear();
    return bien;
  }

  std::filesystem::path ruta_;
  std::unique_ptr<plataforma::archivo_salida> f_;
  std::string pendiente_;
  bool cerrado_ = false;
  bool fallo_ = false;  // lo último pendiente no se pudo escribir al cerrar
};

// Lo recibido de una subida: las partes en memoria y las que se guardan en disco, con su nombre.
// falla lleva el mensaje para el usuario cuando la subida no debe llegar al manejador (supera el
// tope, o no se pudo guardar en disco).
struct subida {
  httplib::Params formulario;  // campos de un cuerpo application/x-www-form-urlencoded
  std::vector<httplib::MultipartFormData> partes;
  std::vector<std::pair<std::string, std::unique_ptr<archivo_de_subida>>> en_disco;
  std::string falla;
  // Los archivos de un lote: su parte, su nombre de archivo y su temporal; y los descartados.
  struct de_lote {
    std::string parte, nombre_archivo;
    std::unique_ptr<archivo_de_subida> archivo;
  };
  std::vector<de_lote> lote;
  std::vector<std::pair<std::string, std::string>> lote_rechazados;
};

bool es_de_lote(const ruta& r, std::string_view parte) {
  return !r.prefijo_lote.empty() && parte.substr(0, r.prefijo_lote.size()) == r.prefijo_lote;
}

// Lo que se va recibiendo de un lote: cuántos bytes lleva el archivo en curso y todo el lote.
struct recepcion_de_lote {
  const ruta& r;
  subida& s;
  std::uint64_t del_archivo = 0, del_lote = 0;
  bool descartando = false;  // el archivo en curso se descartó: sus bytes se leen y se tiran

  // Empieza un archivo del lote, o lo descarta de entrada si ya son demasiados.
  archivo_de_subida* empezar(const httplib::MultipartFormData& parte) {
    del_archivo = 0;
    descartando = false;
    if (s.lote.size() >= r.maximo_lote) {
      descartar_nuevo(parte.filename,
                      "el lote admite a lo sumo " + std::to_string(r.maximo_lote) + " archivos");
      return nullptr;
    }
    s.lote.push_back({parte.name, parte.filename, std::make_unique<archivo_de_subida>(destino())});
    if (!s.lote.back().archivo->creado()) {
      descartar_en_curso("no se pudo guardar junto a la base");
      return nullptr;
    }
    return s.lote.back().archivo.get();
  }
  // Escribe un tramo del archivo en curso; false si con él pasa un tope (ya quedó descartado).
  bool escribir(archivo_de_subida& a, const char* datos, std::size_t n) {
    del_archivo += n;
    del_lote += n;
    if (r.tope_subida && del_archivo > r.tope_subida)
      descartar_en_curso("supera el tamaño máximo de " + texto_tope(r.tope_subida));
    else if (r.tope_lote && del_lote > r.tope_lote)
      descartar_en_curso("el lote supera el tamaño máximo de " + texto_tope(r.tope_lote));
    else if (!a.escribir(datos, n))
      descartar_en_curso("no se pudo guardar (¿disco lleno?)");
    return !descartando;
  }
  // Termina el archivo en curso (escribe lo pendiente); si no se puede, queda descartado.
  void terminar(archivo_de_subida& a) {
    if (!a.terminar_parte()) descartar_en_curso("no se pudo guardar (¿disco lleno?)");
  }

 private:
  std::filesystem::path destino() {
    static std::atomic<unsigned> contador{0};
    auto base = r.destino_en_disco();
    base += "-lote-" + std::to_string(++contador);
    return base;
  }
  void descartar_nuevo(const std::string& nombre, std::string motivo) {
    s.lote_rechazados.emplace_back(nombre, std::move(motivo));
    descartando = true;
  }
  void descartar_en_curso(std::string motivo) {
    // Lo que ya ocupaba este archivo no cuenta para el lote.
    del_lote -= std::min(del_lote, del_archivo);
    descartar_nuevo(s.lote.back().nombre_archivo, std::move(motivo));
    s.lote.pop_back();  // borra su temporal
  }
};

// Nombre único del archivo temporal de una parte: dos subidas pueden estar recibiéndose a la vez.
std::filesystem::path destino_unico(const ruta& r) {
  static std::atomic<unsigned> contador{0};
  auto base = r.destino_en_disco();
  base += "-" + std::to_string(++contador);
  return base;
}

// Un cuerpo que no es multipart: los campos de un formulario, o nada (se lee y se descarta).
bool recibir_formulario(const httplib::Request& req, const httplib::ContentReader& lector,
                        subida& s) {
  const bool es_formulario =
      req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
  std::string cuerpo;
  const bool completo = lector([&](const char* datos, std::size_t n) {
    if (es_formulario) cuerpo.append(datos, n);
    return true;
  });
  if (completo && es_formulario) httplib::detail::parse_query_text(cuerpo, s.formulario);
  return completo;
}

// Recibe el cuerpo multipart de una subida parte por parte, directo a su lugar: memoria o disco.
// Pasado el tope, lo que sigue del cuerpo se lee y se descarta, y lo ya recibido se suelta.
// Un cuerpo que no es multipart se lee entero; si es un formulario, sus campos quedan en
// s.formulario. false si el cuerpo llegó cortado o mal formado.
bool recibir_subida(const ruta& r, const httplib::Request& req,
                    const httplib::ContentReader& lector, subida& s) {
  if (!req.is_multipart_form_data()) return recibir_formulario(req, lector, s);
  // El primer archivo en memoria reserva de una vez el largo que anuncia el pedido (apenas más
  // que el archivo), para no copiarlo cada vez que crece.
  const std::uint64_t reserva_maxima = r.tope_subida ? r.tope_subida : std::uint64_t{1} << 30;
  const std::uint64_t anunciado = req.get_header_value<std::uint64_t>("Content-Length");
  std::uint64_t recibidos = 0;
  bool reservado = false;
  archivo_de_subida* archivo = nullptr;
  recepcion_de_lote lote{r, s};
  bool en_lote = false;  // la parte en curso es un archivo del lote
  auto soltar_todo = [&](std::string mensaje) {
    s.falla = std::move(mensaje);
    s.partes.clear();
    s.partes.shrink_to_fit();
    s.en_disco.clear();
    s.lote.clear();
    archivo = nullptr;
  };
  return lector(
      [&](const httplib::MultipartFormData& parte) {
        if (!s.falla.empty()) return true;
        if (archivo && en_lote)
          lote.terminar(*archivo);
        else if (archivo && !archivo->terminar_parte())
          soltar_todo("No se pudo guardar el archivo subido (¿disco lleno?): no se cambió nada.");
        if (!s.falla.empty()) return true;
        archivo = nullptr;
        en_lote = r.destino_en_disco && es_de_lote(r, parte.name);
        if (en_lote) {
          archivo = lote.empezar(parte);
          return true;
        }
        const bool es_archivo =
            std::find(r.archivos.begin(), r.archivos.end(), parte.name) != r.archivos.end();
        if (es_archivo && r.destino_en_disco) {
          auto nuevo = std::make_unique<archivo_de_subida>(destino_unico(r));
          archivo = nuevo.get();
          s.en_disco.emplace_back(parte.name, std::move(nuevo));
          if (!archivo->creado())
            soltar_todo("No se pudo guardar el archivo subido junto a la base: no se cambió nada.");
          return true;
        }
        s.partes.push_back(parte);
        if (es_archivo && !reservado) {
          reservado = true;
          s.partes.back().content.reserve(std::min(anunciado, reserva_maxima));
        }
        return true;
      },
      [&](const char* datos, std::size_t n) {
        if (!s.falla.empty()) return true;
        if (en_lote) {
          if (archivo && !lote.escribir(*archivo, datos, n)) archivo = nullptr;
          return true;
        }
        recibidos += n;
        if (r.tope_subida && recibidos > r.tope_subida)
          soltar_todo("El archivo supera el tamaño máximo de " + texto_tope(r.tope_subida) +
                      ": no se procesó nada.");
        else if (archivo && !archivo->escribir(datos, n))
          soltar_todo("No se pudo guardar el archivo subido (¿disco lleno?): no se cambió nada.");
        else if (!archivo)
          s.partes.back().content.append(datos, n);
        return true;
      });
}

// Pasa lo recibido a la petición; las partes en disco quedan cerradas y nombradas por su ruta.
void completar_peticion(const httplib::Request& req, subida& s, peticion& p) {
  for (const auto& [nombre, valor] : req.params) p.campos.emplace(nombre, valor);
  for (const auto& [nombre, valor] : s.formulario) p.campos.emplace(nombre, valor);
  for (const auto& parte : s.partes) agregar_parte(p, parte);
  for (auto& [nombre, archivo] : s.en_disco) {
    if (!archivo->cerrar()) {
      s.falla = "No se pudo guardar el archivo subido (¿disco lleno?): no se cambió nada.";
      return;
    }
    p.archivos_en_disco.emplace(nombre, archivo->ruta());
  }
  for (auto& a : s.lote) {
    if (!a.archivo->cerrar()) {
      s.lote_rechazados.emplace_back(a.nombre_archivo, "no se pudo guardar (¿disco lleno?)");
      a.archivo.reset();
      continue;
    }
    p.lote.push_back({a.parte, a.nombre_archivo, a.archivo->ruta()});
  }
  p.lote_rechazados = s.lote_rechazados;
}

// Texto de la negativa por datos ausentes, o vacío si están todos.
std::string datos_ausentes(const ruta& r, const peticion& p) {
  std::string faltan;
  for (const auto& c : r.campos)
    if (!p.campos.contains(c)) faltan += (faltan.empty() ? "" : ", ") + c;
  for (const auto& a : r.archivos)
    if (!p.archivos.contains(a) && !p.archivos_en_disco.contains(a))
      faltan += (faltan.empty() ? "" : ", ") + a;
  return faltan;
}

// Lo que lee el envío de un archivo temporal. El archivo se cierra antes de borrarse (en Windows
// no se borra uno abierto): por eso el lector va después de su dueño.
struct envio_de_archivo {
  std::shared_ptr<const archivo_temporal> archivo;
  std::ifstream lector;
};

// El archivo por tramos, con su largo anunciado. Lanza si no se puede abrir: la respuesta
// genérica de falla lo dice.
void enviar_archivo(const respuesta& r, httplib::Response& res) {
  auto envio = std::make_shared<envio_de_archivo>();
  envio->archivo = r.archivo;
  envio->lector.open(r.archivo->ruta(), std::ios::binary);
  std::error_code ec;
  const auto largo = std::filesystem::file_size(r.archivo->ruta(), ec);
  if (!envio->lector || ec)
    throw std::runtime_error("No se pudo leer " + plataforma::utf8_de_ruta(r.archivo->ruta()) +
                             (ec ? ": " + ec.message() : ""));
  res.set_content_provider(
      static_cast<std::size_t>(largo), r.tipo,
      [envio](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        constexpr std::size_t TROZO = 64 * 1024;
        std::vector<char> trozo(std::min(TROZO, length));
        envio->lector.seekg(static_cast<std::streamoff>(offset));
        envio->lector.read(trozo.data(), static_cast<std::streamsize>(trozo.size()));
        const auto leidos = static_cast<std::size_t>(envio->lector.gcount());
        // Un archivo que se acortó mientras se enviaba corta la conexión: el navegador no da por
        // entera una descarga que no llegó a su largo.
        return leidos > 0 && sink.write(trozo.data(), leidos);
      });
}

void enviar(const respuesta& r, httplib::Response& res) {
  res.status = 200;
  for (const auto& [clave, valor] : r.cabeceras) res.set_header(clave, valor);
  if (r.archivo) return enviar_archivo(r, res);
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

archivo_temporal::~archivo_temporal() {
  std::error_code ec;
  std::filesystem::remove(ruta_, ec);
}

std::string_view peticion::campo(std::string_view nombre) const {
  auto it = campos.find(nombre);
  return it == campos.end() ? std::string_view() : it->second;
}

std::string_view peticion::archivo(std::string_view nombre) const {
  auto it = archivos.find(nombre);
  return it == archivos.end() ? std::string_view() : it->second;
}

std::filesystem::path peticion::archivo_en_disco(std::string_view nombre) const {
  auto it = archivos_en_disco.find(nombre);
  return it == archivos_en_disco.end() ? std::filesystem::path() : it->second;
}

respuesta respuesta_pagina(std::string html) { return {TIPO_HTML, std::move(html), {}, false}; }

respuesta respuesta_json(const nlohmann::ordered_json& json) {
  return {"application/json", json.dump(), {}, false};
}

void registrar_ruta(ruta r) { tabla().push_back(std::move(r)); }

std::string generar_clave_acceso() {
#ifdef _WIN32
  std::random_device azar;
#else
  std::random_device azar("/dev/urandom");
#endif
  static const char* CIFRAS = "0123456789abcdef";
  std::string clave;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = azar();
    for (int j = 0; j < 8; ++j, v >>= 4) clave.push_back(CIFRAS[v & 0xF]);
  }
  return clave;
}

std::string direccion_de_entrada(int puerto, const std::string& clave) {
  return "http://127.0.0.1:" + std::to_string(puerto) + "/?clave=" + clave;
}

std::string direccion_con_credenciales(int puerto, const std::string& clave) {
  return std::string("http://") + USUARIO_ACCESO + ":" + clave +
         "@127.0.0.1:" + std::to_string(puerto) + "/?entrar";
}

namespace {

// La tabla de ruteo, armada una vez al crear el servidor: por cada camino, su ruta GET y su ruta
// POST. La usan el portero, para negar camino o método desconocido, y los dos manejadores que el
// servidor HTTP conoce (todo GET, todo POST), para hallar el manejador: no hay otro ruteo.
class tabla_ruteo {
 public:
  explicit tabla_ruteo(std::vector<ruta> rutas) : rutas_(std::move(rutas)) {
    for (const auto& r : rutas_) {
      auto& par = por_camino_[r.camino];
      (r.verbo == metodo::get ? par.get : par.post) = &r;
    }
  }
  bool conoce(const std::string& camino) const { return por_camino_.contains(camino); }
  // La ruta del camino para el método del pedido, o nullptr.
  const ruta* elegir(const httplib::Request& req) const {
    auto it = por_camino_.find(req.path);
    if (it == por_camino_.end()) return nullptr;
    if (req.method == "GET") return it->second.get;
    if (req.method == "POST") return it->second.post;
    return nullptr;
  }

 private:
  struct por_metodo {
    const ruta* get = nullptr;
    const ruta* post = nullptr;
  };
  std::vector<ruta> rutas_;
  std::map<std::string, por_metodo, std::less<>> por_camino_;
};

// Las negativas antes de leer el cuerpo, en orden: otro host, la dirección de entrada, la falta
// de clave, camino o método desconocido, y un pedido de otro sitio.
class portero {
 public:
  portero(const tabla_ruteo* rutas, std::string puerto, std::string clave, acceso modo)
      : rutas_(rutas), puerto_(std::move(puerto)), clave_(std::move(clave)), modo_(modo) {}

  httplib::Server::HandlerResponse operator()(const httplib::Request& req,
                                              httplib::Response& res) const {
    using R = httplib::Server::HandlerResponse;
    servidor_un_pedido::cabeceras_completas();
    // Con dos Host, la biblioteca lee uno y otro intermediario podría leer el otro.
    if (req.get_header_value_count("Host") != 1) {
      negar(res, 400, "Pedido no válido: debe llevar una sola cabecera Host.");
      return R::Handled;
    }
    const auto host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + puerto_ && host != "localhost:" + puerto_) {
      negar(res, 403, "Acceso denegado: el servicio solo atiende a 127.0.0.1:" + puerto_ + ".");
      return R::Handled;
    }
    if (req.path == "/" && req.method == "GET" &&
        (req.has_param("clave") || req.has_param("entrar"))) {
      entrar(req, res, host);
      return R::Handled;
    }
    if (!autorizado(req)) {
      negar_sin_clave(res);
      return R::Handled;
    }
    return por_ruta(req, res, host) ? R::Handled : R::Unhandled;
  }

 private:
  bool autorizado(const httplib::Request& req) const {
    if (trae_autenticacion(req, clave_)) return true;
    return modo_ == acceso::ventana_propia && trae_cookie_clave(req, clave_);
  }

  // Las direcciones de entrada. En la ventana propia, "/?clave=…" con la clave buena deja la
  // cookie. Un navegador común entra por "/?entrar" con la autenticación HTTP hecha (la
  // dirección con credenciales) y no recibe nada más. Las dos llevan al inicio por su dirección
  // completa y sin credenciales: un documento cuya dirección lleva usuario y contraseña no puede
  // hacer fetch a sus propias rutas relativas, y la clave no queda en la barra de direcciones.
  void entrar(const httplib::Request& req, httplib::Response& res, const std::string& host) const {
    const bool con_cookie = modo_ == acceso::ventana_propia && req.has_param("clave") &&
                            iguales_en_tiempo_fijo(req.get_param_value("clave"), clave_);
    if (!con_cookie && !trae_autenticacion(req, clave_)) {
      negar_sin_clave(res);
      return;
    }
    res.status = 303;
    res.set_header("Location", "http://" + host + "/");
    if (con_cookie)
      res.set_header("Set-Cookie", std::string(COOKIE_CLAVE) + "=" + clave_ +
                                       "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
  }

  // Negativas por camino, método u origen; true si negó.
  bool por_ruta(const httplib::Request& req, httplib::Response& res,
                const std::string& host) const {
    if (!rutas_->conoce(req.path)) {
      negar(res, 404, "Página no encontrada.");
      return true;
    }
    const ruta* elegida = rutas_->elegir(req);
    // Recargar la página de resultado de un formulario (su dirección es la del envío) es una
    // navegación GET a una ruta que solo recibe envíos: lleva al inicio en vez de a un error. No
    // repite nada: un GET nunca hace el trabajo de la ruta.
    if (!elegida && req.method == "GET" && req.get_header_value("Sec-Fetch-Mode") == "navigate") {
      res.status = 303;
      res.set_header("Location", "http://" + host + "/");
      res.set_header("Cache-Control", "no-store");
      return true;
    }
    if (!elegida) {
      negar(res, 405, "Método no permitido para esta dirección.");
      return true;
    }
    if ((elegida->verbo == metodo::post || elegida->sensible) &&
        es_de_otro_sitio(req, "http://" + host)) {
      negar(res, 403, "Acceso denegado: pedido enviado desde otro sitio.");
      return true;
    }
    return false;
  }

  const tabla_ruteo* rutas_;
  std::string puerto_;
  std::string clave_;
  acceso modo_;
};

// Atiende un pedido ya recibido entero: negativa por datos ausentes o el manejador.
void atender(const ruta& r, const peticion& p, httplib::Response& res) {
  auto faltan = datos_ausentes(r, p);
  if (!faltan.empty()) {
    negar(res, 422, "Faltan datos obligatorios: " + faltan + ".");
    return;
  }
  std::unique_lock<std::mutex> turno(bloqueo_subidas(), std::defer_lock);
  if (r.de_subida) turno.lock();
  enviar(r.manejador(p), res);
}

// Un POST: una subida espera su cupo de memoria antes de leer el cuerpo; lo recibe y lo atiende.
// Se rechaza sin llegar al manejador si superó su tope o no se pudo guardar.
void atender_post(const ruta& r, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& lector) {
  struct cupo_tomado {
    explicit cupo_tomado(bool toma) : toma_(toma) {
      if (toma_) cupo_cuerpos().acquire();
    }
    ~cupo_tomado() {
      if (!toma_) return;
      cupo_cuerpos().release();
      plataforma::devolver_memoria();
    }
    bool toma_;
  } cupo(r.de_subida);
  subida s;
  peticion p;
  const bool completa = recibir_subida(r, req, lector, s);
  if (completa && s.falla.empty()) completar_peticion(req, s, p);
  if (!s.falla.empty()) {
    if (r.rechazo_subida)
      enviar(r.rechazo_subida(s.falla), res);
    else
      negar(res, 413, s.falla);
  } else if (!completa) {
    negar(res, 400, "Pedido no válido: el cuerpo llegó incompleto o mal formado.");
  } else {
    p.soltar_partes = [&s] {
      s.partes.clear();
      s.partes.shrink_to_fit();
    };
    atender(r, p, res);
  }
}

std::string pagina_error_interno() {
  return pagina_mensaje(ESTILO_FALLA, "", "❌ ERROR INTERNO",
                        {"<p class=\"text-xs text-slate-300 mb-6\">Ocurrió una falla inesperada "
                         "y la operación no terminó.</p>"},
                        "⬅️ Volver al Inicio");
}

// Los únicos manejadores que conoce el servidor HTTP: el portero ya negó todo camino o método que
// la tabla no tiene.
void registrar_en(httplib::Server& svr, const tabla_ruteo& tabla) {
  const tabla_ruteo* t = &tabla;
  svr.Get(".*", [t](const httplib::Request& req, httplib::Response& res) {
    if (const ruta* r = t->elegir(req)) atender(*r, armar_peticion(req), res);
  });
  svr.Post(".*", [t](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& lector) {
    if (const ruta* r = t->elegir(req)) atender_post(*r, req, res, lector);
  });
}

}  // namespace

namespace {

// Las opciones del socket y las cabeceras de toda respuesta. `escucha` queda con el socket que
// se prepara.
void preparar_socket(servidor_un_pedido& svr, plataforma::socket_nativo& escucha) {
  // Sin SO_REUSEPORT (que cpp-httplib pone por omisión en Linux) y, en Windows, con el puerto en
  // exclusiva: si no, una segunda copia del programa compartiría el puerto con la primera en vez
  // de fallar al arrancar.
  svr.set_socket_options([&escucha](socket_t s) {
    escucha = static_cast<plataforma::socket_nativo>(s);
    plataforma::preparar_socket_de_escucha(escucha);
  });
  svr.set_default_headers(
      {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}});
}

// Toma el puerto en 127.0.0.1 (0: uno libre cualquiera) y devuelve cuál. Un puerto dado que está
// tomado se reintenta de a 250 ms durante la espera: en Windows, con el puerto en exclusiva, las
// conexiones recién cerradas de una copia anterior pueden retenerlo un rato. Lanza si no puede.
int enlazar(servidor_un_pedido& svr, int puerto, std::chrono::milliseconds espera) {
  if (puerto == 0) {
    const int elegido = svr.bind_to_any_port("127.0.0.1");
    if (elegido < 0) throw std::runtime_error("no se pudo abrir un puerto local");
    return elegido;
  }
  const auto limite = std::chrono::steady_clock::now() + espera;
  while (!svr.bind_to_port("127.0.0.1", puerto)) {
    if (std::chrono::steady_clock::now() >= limite)
      throw std::runtime_error("el puerto " + std::to_string(puerto) +
                               " de 127.0.0.1 ya está en uso por otro programa");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return puerto;
}

// Una excepción de un manejador da la página de error interno (y su detalle en la consola y el
// registro; el camino va sin su consulta, que nunca lleva la clave); un error sin cuerpo, la
// negativa genérica.
void poner_manejadores_de_falla(servidor_un_pedido& svr) {
  svr.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string detalle = "falla desconocida";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          detalle = e.what();
        } catch (...) {
        }
        plataforma::anotar(std::cerr, "Error en " + req.method + ' ' + req.path + ": " + detalle);
        res.status = 500;
        res.set_content(pagina_error_interno(), TIPO_HTML);
      });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) negar(res, res.status, "Pedido no válido.");
  });
}

}  // namespace

struct servidor_local::impl {
  explicit impl(std::vector<ruta> rutas) : rutas(std::move(rutas)) {}
  tabla_ruteo rutas;
  servidor_un_pedido svr;
  plataforma::socket_nativo escucha = 0;
  int puerto = 0;
};

servidor_local::servidor_local(int puerto, std::string clave_acceso, acceso modo,
                               std::chrono::milliseconds espera_puerto)
    : impl_(std::make_unique<impl>(tabla())) {
  if (clave_acceso.size() < 32) throw std::runtime_error("clave de acceso demasiado corta");
  static std::once_flag umbrales;
  std::call_once(umbrales, plataforma::fijar_umbrales_de_memoria);
  auto& svr = impl_->svr;
  preparar_socket(svr, impl_->escucha);
  impl_->puerto = enlazar(svr, puerto, espera_puerto);
  plataforma::ampliar_cola_de_escucha(impl_->escucha);
  svr.set_pre_routing_handler(
      portero(&impl_->rutas, std::to_string(impl_->puerto), std::move(clave_acceso), modo));
  registrar_en(svr, impl_->rutas);
  poner_manejadores_de_falla(svr);
}

servidor_local::~servidor_local() { detener(); }

int servidor_local::puerto() const { return impl_->puerto; }

void servidor_local::escuchar() { impl_->svr.listen_after_bind(); }

void servidor_local::detener() { impl_->svr.stop(); }

}  // namespace brenvia::aplicacion
