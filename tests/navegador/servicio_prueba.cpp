// El servicio de Brenvia en un puerto libre, con sus datos en la carpeta indicada, para las
// pruebas de navegador. Imprime el puerto y la clave de acceso, y atiende hasta que se cierra su
// entrada estándar. La descarga de la lista apunta a un puerto cerrado: queda en modo offline.
// Por omisión atiende como a la ventana propia (la dirección de entrada deja la cookie); con
// "navegador" como segundo argumento, como sin pantalla: solo con la autenticación HTTP.
#include <iostream>
#include <string>
#include <thread>

#include "almacen/base_datos.h"
#include "lista/sincronizacion.h"
#include "programa/rutas.h"
#include "programa/tareas_de_fondo.h"
#include "web/servicio_web.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "uso: servicio_prueba CARPETA [navegador]\n";
    return 2;
  }
  using namespace brenvia;
  almacen::arrancar_almacen(std::filesystem::path(argv[1]) / "apoc_estudio.db");
  // Como el arranque del programa: un archivo dañado no impide atender.
  almacen::preparar_base();
  lista::ajustes_descarga a;
  a.url = "https://127.0.0.1:1/facturacion/facturasapocrifas/DownloadFile.aspx";
  lista::fijar_ajustes_programa(a);
  aplicacion::completar_tabla_rutas();
  aplicacion::arrancar_tareas_de_fondo();
  const std::string clave = aplicacion::generar_clave_acceso();
  const auto modo = argc == 3 && std::string(argv[2]) == "navegador"
                        ? aplicacion::acceso::navegador
                        : aplicacion::acceso::ventana_propia;
  aplicacion::servidor_local servidor(0, clave, modo);
  std::thread([&] { servidor.escuchar(); }).detach();
  std::cout << servidor.puerto() << ' ' << clave << std::endl;
  std::string linea;
  while (std::getline(std::cin, linea)) {
  }
  std::_Exit(0);
}
