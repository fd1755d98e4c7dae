#include "programa/tareas_de_fondo.h"

#include <mutex>
#include <thread>

#include "auditoria/novedades.h"
#include "tablero/lista_clientes.h"

namespace brenvia::aplicacion {

namespace {

// Los hilos, bajo su bloqueo. Al destruirse (el fin ordenado del proceso) los para y los espera:
// los valores de los módulos que usan nunca se destruyen, así que siguen vivos hasta el final.
class tareas {
 public:
  ~tareas() { parar(); }

  void arrancar() {
    std::lock_guard l(bloqueo_);
    if (arrancadas_) return;
    arrancadas_ = true;
    novedades_ = std::thread(auditoria::atender_revision_novedades);
    if (auto llenado = tablero::iniciar_lista_clientes())
      lista_clientes_ = std::thread(std::move(llenado));
  }

  void parar() {
    std::lock_guard l(bloqueo_);
    auditoria::terminar_revision_novedades();
    for (auto* hilo : {&novedades_, &lista_clientes_})
      if (hilo->joinable()) hilo->join();
  }

 private:
  std::mutex bloqueo_;
  bool arrancadas_ = false;
  std::thread novedades_;
  std::thread lista_clientes_;
};

tareas& las_tareas() {
  static tareas t;
  return t;
}

}  // namespace

void arrancar_tareas_de_fondo() { las_tareas().arrancar(); }

void parar_tareas_de_fondo() { las_tareas().parar(); }

}  // namespace brenvia::aplicacion
