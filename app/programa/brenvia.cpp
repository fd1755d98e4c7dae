// Punto de entrada de Brenvia.
#include "plataforma/sistema.h"
#include "programa/arranque.h"

namespace {

#ifdef __ELF__
// Antes de iniciar cualquier biblioteca compartida (el motor del navegador arranca un hilo en su
// inicio), para que una señal de fin temprana ya tenga su manejador. Fuera de ELF no hay
// bibliotecas así: arranque() lo instala.
void antes_de_las_bibliotecas(int, char**, char**) {
  brenvia::plataforma::atender_pedidos_de_fin();
}

[[gnu::used,
  gnu::section(".preinit_array")]] void (*const preinicio)(int, char**,
                                                           char**) = antes_de_las_bibliotecas;
#endif

}  // namespace

int main() { return brenvia::aplicacion::arranque(); }
