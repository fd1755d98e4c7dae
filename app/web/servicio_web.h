// El servicio web local: la tabla de rutas que llenan los módulos, la clave de acceso de cada
// ejecución, las negativas que da el servicio antes de cualquier trabajo (sin clave, otro host,
// otro sitio, camino o método desconocido, dato obligatorio ausente, subida que supera su tope),
// el orden de los manejadores de subida (uno a la vez, y a lo sumo un cuerpo más esperando en
// memoria) y la respuesta genérica ante una falla no atrapada. Cada conexión atiende un solo
// pedido: nada de lo que queda sin leer de un pedido se lee nunca como otro pedido. Solo este
// módulo conoce al servidor HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvia::aplicacion {

// Los datos de una petición, ya decodificados. Las vistas valen mientras dura el manejador.
struct peticion {
  std::map<std::string, std::string_view, std::less<>> campos;    // texto y parámetros de consulta
  std::map<std::string, std::string_view, std::less<>> archivos;  // partes de archivo, en bytes
  // Partes de archivo de una ruta que sube a disco: el archivo temporal donde quedó cada una. El
  // servicio lo borra cuando el manejador termina.
  std::map<std::string, std::filesystem::path, std::less<>> archivos_en_disco;
  // Los archivos de una ruta de lote (ver ruta::prefijo_lote), en el orden en que llegaron: el
  // nombre de su parte, el nombre de archivo que mandó el navegador y dónde quedó en disco.
  struct archivo_de_lote {
    std::string parte;
    std::string nombre_archivo;
    std::filesystem::path ruta;
  };
  std::vector<archivo_de_lote> lote;
  // Los archivos del lote que no se recibieron, con el motivo para el usuario (uno que pasó su
  // tope, o el del lote entero, o el número máximo de archivos).
  std::vector<std::pair<std::string, std::string>> lote_rechazados;
  std::string_view campo(std::string_view nombre) const;
  std::string_view archivo(std::string_view nombre) const;
  // La ruta del archivo temporal de la parte, o vacía si no llegó.
  std::filesystem::path archivo_en_disco(std::string_view nombre) const;
  // Suelta de memoria las partes de una subida ya recibida (vacía si no hay nada que soltar), para
  // que un manejador que ya no las necesita no las tenga durante el resto de su trabajo. Después,
  // las vistas de archivos, y de campos que llegaron como partes, dejan de valer.
  std::function<void()> soltar_partes;
};

// Un archivo temporal que entrega un manejador: se borra cuando se destruye, es decir cuando
// termina de enviarse, se corte o no el envío, o cuando la respuesta se descarta sin enviarse.
class archivo_temporal {
 public:
  explicit archivo_temporal(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  ~archivo_temporal();
  archivo_temporal(const archivo_temporal&) = delete;
  archivo_temporal& operator=(const archivo_temporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

// La respuesta de un manejador; siempre sale con estado 200.
struct respuesta {
  std::string tipo;
  std::string cuerpo;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  bool por_partes = false;  // se envía en trozos, sin largo anunciado
  // Si está, el cuerpo es este archivo: se envía con su largo, leído por tramos (nunca entero en
  // memoria), y se borra después.
  std::shared_ptr<const archivo_temporal> archivo = {};
};

respuesta respuesta_pagina(std::string html);
respuesta respuesta_json(const nlohmann::ordered_json& json);

enum class metodo { get, post };

struct ruta {
  metodo verbo;
  std::string camino;
  std::vector<std::string> campos = {};  // campos de texto (o parámetros de consulta) obligatorios
  std::vector<std::string> archivos = {};  // partes de archivo obligatorias
  bool de_subida = false;  // manejador de subida: trabaja sin otro de subida a la vez
  bool sensible = false;   // GET que inicia trabajo o entrega datos: se niega a otros sitios
  std::function<respuesta(const peticion&)> manejador;
  // Solo rutas de subida. Tope de bytes de cada archivo subido (0: sin tope). Una subida que lo
  // supera no llega al manejador: el servicio descarta el resto del cuerpo y responde con
  // rechazo_subida(mensaje para el usuario).
  std::uint64_t tope_subida = 0;
  std::function<respuesta(const std::string& mensaje)> rechazo_subida = {};
  // Si está, cada parte de archivo se escribe a medida que llega en el archivo nuevo que da esta
  // función (junto a la base, por ejemplo), nunca entera en memoria: ver archivos_en_disco.
  std::function<std::filesystem::path()> destino_en_disco = {};
  // Solo rutas de subida a disco. Si no está vacío, toda parte de archivo cuyo nombre empieza así
  // es un archivo del lote: cada uno con su tope (tope_subida), todos juntos hasta tope_lote
  // bytes y a lo sumo maximo_lote archivos. Un archivo que pasa alguno de esos límites se descarta
  // solo (queda en peticion::lote_rechazados) y los demás llegan al manejador.
  std::string prefijo_lote = {};
  std::uint64_t tope_lote = 0;
  std::size_t maximo_lote = 0;
};

// Agrega una ruta a la tabla. Se llama antes de crear el servidor.
void registrar_ruta(ruta r);

// Cómo presenta la clave de acceso el navegador.
enum class acceso {
  // Solo autenticación HTTP (Basic, con USUARIO_ACCESO y la clave como contraseña). Un navegador
  // común la guarda para este origen, puerto incluido, y nunca la manda a otro puerto de la
  // máquina. Es lo único que vale cuando la dirección la abre un navegador cualquiera.
  navegador,
  // Además, la dirección de entrada ("/?clave=…") deja la clave en una cookie (HttpOnly,
  // SameSite=Strict) y lleva al inicio. Una cookie vale para el host sin importar el puerto, así
  // que
  // solo sirve cuando el único navegador que la recibe es la ventana del propio programa, que no
  // guarda nada en disco y no navega fuera del servicio.
  ventana_propia,
};

// El usuario de la autenticación HTTP; la contraseña es la clave de la ejecución.
inline constexpr const char* USUARIO_ACCESO = "brenvia";

// La cookie que lleva la clave de acceso en la ventana propia.
inline constexpr const char* COOKIE_CLAVE = "brenvia_clave";

// Una clave de acceso nueva: 128 bits del generador aleatorio del sistema, en 32 cifras
// hexadecimales. Lanza std::runtime_error si el sistema no da azar.
std::string generar_clave_acceso();

// La dirección con la que la ventana propia abre el servicio:
// "http://127.0.0.1:{puerto}/?clave={clave}".
std::string direccion_de_entrada(int puerto, const std::string& clave);

// La dirección para un navegador común, con las credenciales de la autenticación HTTP:
// "http://brenvia:{clave}@127.0.0.1:{puerto}/?entrar". Lleva al inicio sin las credenciales en
// la dirección; el navegador las guarda para este origen.
std::string direccion_con_credenciales(int puerto, const std::string& clave);

// El servidor HTTP en 127.0.0.1, con la tabla de rutas tal como está al crearlo.
class servidor_local {
 public:
  // Toma el puerto (0: uno libre cualquiera). Si está ocupado, reintenta hasta espera_puerto
  // (el puerto puede estar por soltarse) y después lanza std::runtime_error. Todo pedido sin la
  // clave, presentada como permite `modo`, se niega con 401 (y el pedido de autenticación HTTP)
  // antes de cualquier trabajo.
  servidor_local(int puerto, std::string clave_acceso, acceso modo = acceso::navegador,
                 std::chrono::milliseconds espera_puerto = {});
  ~servidor_local();
  servidor_local(const servidor_local&) = delete;
  servidor_local& operator=(const servidor_local&) = delete;

  int puerto() const;
  // Atiende hasta detener(). Bloquea el hilo que la llama.
  void escuchar();
  void detener();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace brenvia::aplicacion
