// La biblioteca lee cada pedido de la conexión con su propio flujo y solo pone un tope a cada
// lectura: un cliente que manda una línea de cabecera cada pocos segundos ocupa un hilo para
// siempre, y con un grupo fijo de hilos veinte clientes así dejan sin respuesta al tablero. Aquí
// cada conexión lee por un flujo propio que cuenta el tiempo total de las cabeceras, atiende un
// solo pedido y corre en un hilo propio.
//
// La biblioteca tampoco pone tope a la cantidad de cabeceras: guarda cada línea en un multimap
// antes de que el portero mire la clave, y unas pocas conexiones que mandan cabeceras sin fin
// llevaban el servicio a varios GB de memoria. El flujo cuenta lo que entrega mientras duran las
// cabeceras y, al pasar el tope, deja de entregar: la biblioteca ve una lectura fallida, su propia
// respuesta (un 400) no llega a salir porque el flujo ya no escribe, y la única respuesta es el 431
// que manda el flujo una vez que la biblioteca soltó el pedido a medio leer.
#include "web/conexion_http.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "plataforma/sistema.h"

namespace brenvia::aplicacion {

namespace {

using reloj = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int ESPERA_LECTURA_MS = 5000;    // cada lectura, pasadas las cabeceras
constexpr int ESPERA_ESCRITURA_MS = 5000;  // cada escritura
constexpr std::size_t HILOS_MAXIMOS = 256;
// Al cerrar, lo que el cliente siga mandando se lee y se tira por un rato, para que reciba la
// respuesta entera en vez de un corte de conexión.
constexpr int DESCARTE_AL_CERRAR_MS = 1000;
// De ese rato, lo que se espera primero a que el cliente cierre su lado, antes de cerrar el
// nuestro. Un cliente que leyó la respuesta ("Connection: close", con su largo o sus trozos)
// cierra en el acto.
constexpr int ESPERA_CIERRE_DEL_CLIENTE_MS = 250;

// La negativa por cabeceras de más, entera. Lleva las mismas cabeceras de protección de marcos que
// el servicio pone a toda respuesta.
constexpr char TEXTO_CABECERAS_EXCESIVAS[] =
    "Pedido no válido: las cabeceras superan el máximo de 100 líneas o 64 KiB.";
static_assert(LINEAS_MAXIMAS_CABECERA == 100 && BYTES_MAXIMOS_CABECERAS == 64 * 1024,
              "el texto de la negativa dice el tope");
const std::string RESPUESTA_CABECERAS_EXCESIVAS =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: " +
    std::to_string(sizeof TEXTO_CABECERAS_EXCESIVAS - 1) +
    "\r\n"
    "Connection: close\r\n"
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "\r\n" +
    TEXTO_CABECERAS_EXCESIVAS;

using plataforma::evento_socket;

plataforma::socket_nativo nativo(socket_t s) { return static_cast<plataforma::socket_nativo>(s); }

// Espera hasta plazo_ms a que el socket esté listo para el evento pedido.
bool esperar(socket_t s, evento_socket evento, int plazo_ms) {
  return plataforma::esperar_socket(nativo(s), evento, plazo_ms);
}

// Cuenta el bloque de cabeceras a medida que se entrega, byte a byte, para cortarlo justo antes
// del primer byte que pasa el tope (BYTES_MAXIMOS_CABECERAS, LINEAS_MAXIMAS_CABECERA). Una línea
// después de la de pedido cuenta como cabecera desde su primer byte que no puede ser parte de la
// línea vacía final ("\r\n", o "\n" solo): así la línea de más se niega antes de que la
// biblioteca la lea entera.
class tope_cabeceras {
 public:
  // Cuántos de los n bytes siguientes caben en el bloque, contándolos.
  std::size_t admitir(const char* datos, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && bytes_ < BYTES_MAXIMOS_CABECERAS; ++i) {
      const char c = datos[i];
      if (linea_ > 0 && !contada_ && !puede_ser_linea_vacia(c)) {
        if (cabeceras_ == LINEAS_MAXIMAS_CABECERA) break;
        ++cabeceras_;
        contada_ = true;
      }
      ++bytes_;
      if (c == '\n') {
        ++linea_;
        en_linea_ = 0;
        contada_ = false;
      } else {
        ++en_linea_;
      }
    }
    return i;
  }

 private:
  // Si la línea actual, con c agregado, todavía puede ser la vacía final. Una línea que no contó
  // como cabecera lleva a lo sumo un "\r" antes de c.
  bool puede_ser_linea_vacia(char c) const {
    return en_linea_ == 0 ? (c == '\r' || c == '\n') : (en_linea_ == 1 && c == '\n');
  }

  std::size_t bytes_ = 0;
  std::size_t linea_ = 0;  // 0: la línea de pedido
  std::size_t en_linea_ = 0;
  bool contada_ = false;  // la línea actual ya contó como cabecera
  int cabeceras_ = 0;
};

// El flujo de una conexión. Hasta que las cabeceras llegan enteras, ninguna lectura espera más
// allá del límite total y lo entregado pasa por el tope de cabeceras; después, cada lectura espera
// lo habitual. Lee en bloques a un búfer propio, porque la biblioteca pide las cabeceras de a un
// byte. Pasado el tope, no lee ni escribe más para la biblioteca.
class flujo_conexion : public httplib::Stream {
 public:
  flujo_conexion(socket_t s, reloj::time_point limite) : s_(s), limite_(limite) {}

  bool is_readable() const override {
    if (excedido_) return false;
    return inicio_ < fin_ || esperar(s_, evento_socket::lectura, plazo_lectura());
  }
  bool is_writable() const override {
    return !excedido_ && esperar(s_, evento_socket::escritura, ESPERA_ESCRITURA_MS);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (excedido_) return -1;
    if (inicio_ == fin_) {
      if (!esperar(s_, evento_socket::lectura, plazo_lectura())) return -1;
      const auto n = plataforma::recibir(nativo(s_), bufer_, sizeof bufer_);
      if (n <= 0) return static_cast<ssize_t>(n);
      inicio_ = 0;
      fin_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, fin_ - inicio_);
    if (en_cabeceras_) n = tope_.admitir(bufer_ + inicio_, n);
    if (n == 0) {
      excedido_ = true;
      return -1;
    }
    std::memcpy(ptr, bufer_ + inicio_, n);
    inicio_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return static_cast<ssize_t>(plataforma::enviar(nativo(s_), ptr, size));
  }

  void get_remote_ip_and_port(std::string& ip, int& puerto) const override {
    plataforma::extremo_remoto(nativo(s_), ip, puerto);
  }

  void get_local_ip_and_port(std::string& ip, int& puerto) const override {
    plataforma::extremo_local(nativo(s_), ip, puerto);
  }

  socket_t socket() const override { return s_; }

  void cabeceras_completas() { en_cabeceras_ = false; }

  // Si el pedido pasó el tope de cabeceras.
  bool excedido() const { return excedido_; }

  // Manda la negativa por cabeceras de más, entera o hasta que el cliente deja de recibir.
  void negar_cabeceras_excesivas() const {
    const char* p = RESPUESTA_CABECERAS_EXCESIVAS.data();
    std::size_t resta = RESPUESTA_CABECERAS_EXCESIVAS.size();
    while (resta > 0 && esperar(s_, evento_socket::escritura, ESPERA_ESCRITURA_MS)) {
      const auto n = plataforma::enviar(nativo(s_), p, resta);
      if (n <= 0) return;
      p += n;
      resta -= static_cast<std::size_t>(n);
    }
  }

 private:
  int plazo_lectura() const {
    if (!en_cabeceras_) return ESPERA_LECTURA_MS;
    auto resta = std::chrono::duration_cast<milliseconds>(limite_ - reloj::now()).count();
    return static_cast<int>(std::clamp<long long>(resta, 0, ESPERA_LECTURA_MS));
  }

  socket_t s_;
  reloj::time_point limite_;
  bool en_cabeceras_ = true;
  tope_cabeceras tope_;
  bool excedido_ = false;
  // Grande para las subidas: la biblioteca pide de a 4 KiB, y cada pedido al sistema trae lo que
  // ya llegó, hasta llenarlo.
  char bufer_[64 * 1024];
  std::size_t inicio_ = 0, fin_ = 0;
};

thread_local flujo_conexion* flujo_del_hilo = nullptr;

// Devolver la memoria al sistema recorre todas las zonas de malloc: hacerlo en cada negativa
// cuesta a la par de la inundación misma. Lo hace la última conexión en curso que cierra después
// de alguna negativa, cuando la inundación ya pasó; mientras dura, el tope ya acota la memoria.
std::atomic<int> conexiones_en_curso{0};
std::atomic<bool> hubo_negativas{false};

// Cuenta una conexión mientras dura; al soltarla la última, devuelve la memoria si hubo negativas.
struct conexion_en_curso {
  conexion_en_curso() { ++conexiones_en_curso; }
  ~conexion_en_curso() {
    if (--conexiones_en_curso == 0 && hubo_negativas.exchange(false))
      plataforma::devolver_memoria();
  }
  conexion_en_curso(const conexion_en_curso&) = delete;
  conexion_en_curso& operator=(const conexion_en_curso&) = delete;
};

// Lee y tira lo que llegue hasta el límite. true si el cliente cerró su lado (o la conexión falló).
bool descartar_hasta(socket_t s, reloj::time_point limite) {
  char tirar[16384];
  for (;;) {
    auto resta = std::chrono::duration_cast<milliseconds>(limite - reloj::now()).count();
    if (resta <= 0 || !esperar(s, evento_socket::lectura, static_cast<int>(resta))) return false;
    if (plataforma::recibir(nativo(s), tirar, sizeof tirar) <= 0) return true;
  }
}

// Cierra la conexión sin cortarle la respuesta al cliente, y dejando que cierre él primero: el
// lado que cierra primero guarda la conexión en TIME_WAIT por un par de minutos, y en el puerto
// del servicio esas conexiones se juntan de a una por pedido (en Windows, con el puerto en
// exclusiva, pueden negarle el puerto a un arranque nuevo). Se tira lo que llegue mientras se
// espera que el cliente cierre; si no cierra en un momento, se deja de escribir (el cliente ve el
// fin), se sigue tirando lo que llegue hasta el final del rato y se cierra.
void cerrar_con_descarte(socket_t s) {
  const auto inicio = reloj::now();
  if (!descartar_hasta(s, inicio + milliseconds(ESPERA_CIERRE_DEL_CLIENTE_MS))) {
    plataforma::cerrar_escritura(nativo(s));
    descartar_hasta(s, inicio + milliseconds(DESCARTE_AL_CERRAR_MS));
  }
  plataforma::cerrar_socket(nativo(s));
}

// Cada conexión en su propio hilo, hasta HILOS_MAXIMOS a la vez; las demás esperan en fila. Un
// hilo que termina su conexión espera un rato la siguiente antes de terminar: así cada pedido no
// crea un hilo (el navegador abre una conexión por pedido, porque el servicio atiende uno solo por
// conexión), y crearlo puede esperar detrás de las reservas grandes de memoria de una subida.
// El estado es compartido con los hilos, que pueden terminar de soltarlo después de shutdown().
class hilo_por_conexion : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> tarea) override {
    std::unique_lock l(e_->m);
    e_->fila.push_back(std::move(tarea));
    // Si hay tantos hilos libres como tareas en fila, uno de ellos la toma.
    if (e_->ociosos >= e_->fila.size()) {
      e_->hay_tarea.notify_one();
      return;
    }
    if (e_->activos >= HILOS_MAXIMOS) return;
    ++e_->activos;
    try {
      std::thread([e = e_] { trabajar(e); }).detach();
    } catch (const std::system_error&) {
      // Sin hilo nuevo la tarea espera a uno de los que ya corren; si no corre ninguno, se
      // atiende aquí mismo.
      --e_->activos;
      if (e_->activos == 0) {
        l.unlock();
        trabajar_aqui();
      }
    }
  }

  void shutdown() override {
    std::unique_lock l(e_->m);
    e_->cerrando = true;
    e_->hay_tarea.notify_all();
    e_->cv.wait(l, [this] { return e_->activos == 0 && e_->fila.empty(); });
  }

 private:
  // Cuánto espera un hilo libre la próxima conexión antes de terminar.
  static constexpr std::chrono::seconds ESPERA_OCIOSO{30};

  struct estado {
    std::mutex m;
    std::condition_variable cv, hay_tarea;
    std::deque<std::function<void()>> fila;
    std::size_t activos = 0;
    std::size_t ociosos = 0;  // hilos que esperan una tarea
    bool cerrando = false;
  };

  // Atiende las tareas en fila; con esperar_otras, al vaciarse la fila espera la próxima un rato.
  static void trabajar(std::shared_ptr<estado> e, bool esperar_otras = true) {
    std::unique_lock l(e->m);
    for (;;) {
      while (!e->fila.empty()) {
        auto tarea = std::move(e->fila.front());
        e->fila.pop_front();
        l.unlock();
        tarea();
        tarea = nullptr;  // lo que la tarea retiene se suelta antes de esperar otra
        l.lock();
      }
      if (e->cerrando || !esperar_otras) break;
      ++e->ociosos;
      const bool con_tarea =
          e->hay_tarea.wait_for(l, ESPERA_OCIOSO, [&] { return !e->fila.empty() || e->cerrando; });
      --e->ociosos;
      if (!con_tarea) break;
    }
    --e->activos;
    e->cv.notify_all();
  }

  void trabajar_aqui() {
    std::unique_lock l(e_->m);
    ++e_->activos;
    l.unlock();
    trabajar(e_, false);  // quien encoló sigue con lo suyo en cuanto la fila se vacía
  }

  std::shared_ptr<estado> e_ = std::make_shared<estado>();
};

}  // namespace

servidor_un_pedido::servidor_un_pedido() {
  new_task_queue = [] { return new hilo_por_conexion(); };
}

void servidor_un_pedido::cabeceras_completas() {
  if (flujo_del_hilo) flujo_del_hilo->cabeceras_completas();
}

// Con las cabeceras de más, la biblioteca ya soltó el pedido a medio leer cuando sale el 431.
bool servidor_un_pedido::process_and_close_socket(socket_t sock) {
  const conexion_en_curso cuenta;  // se suelta después de cerrar el socket
  bool atendido;
  {
    flujo_conexion flujo(sock, reloj::now() + std::chrono::seconds(SEGUNDOS_PARA_CABECERAS));
    flujo_del_hilo = &flujo;
    bool cerrada = false;
    atendido = process_request(flujo, /*close_connection=*/true, cerrada, nullptr);
    flujo_del_hilo = nullptr;
    if (flujo.excedido()) {
      flujo.negar_cabeceras_excesivas();
      hubo_negativas = true;
    }
  }
  cerrar_con_descarte(sock);
  return atendido;
}

}  // namespace brenvia::aplicacion
