// Ayudas compartidas por las pruebas: carpetas temporales, la CLI sqlite3, un servicio real en un
// puerto libre, conexiones crudas a él, ZIP armados a mano y un certificado descartable para un
// servidor HTTPS local. Valen en Linux y en Windows (bajo Wine) salvo donde se dice.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/servicio_web.h"

namespace prueba {

// Una carpeta nueva en la carpeta temporal del sistema que se borra al destruirse.
struct carpeta_temporal {
  carpeta_temporal();
  ~carpeta_temporal();
  std::filesystem::path ruta;
};

// Corre la CLI de SQLite sobre el archivo con el SQL dado y devuelve lo que imprime (modo lista,
// "|"). Espera los bloqueos de otros hasta 10 s, como el servicio; si una sentencia falla, lanza
// std::runtime_error con el mensaje de la CLI (la prueba termina ahí, con ese mensaje).
std::string sqlite(const std::filesystem::path& db, const std::string& sql);

// La ruta de un texto UTF-8 (en Windows, path de un std::string usa la página de códigos ANSI).
std::filesystem::path ruta_utf8(const std::string& texto);

// Un nombre de archivo con los signos que una URI toma como especiales ("#", "?", "&", "%"):
// Windows no admite "?" en un nombre, así que allí va sin él.
std::string nombre_con_signos(const std::string& con_pregunta);

// Deja DB_NAME en un archivo nuevo (nombre en UTF-8) dentro de la carpeta y corre init_db.
std::filesystem::path base_nueva(const carpeta_temporal& c, const std::string& nombre = "apoc.db");

// El servicio con todas las rutas y los hilos de fondo del programa (arrancados la primera vez),
// en un puerto libre, atendiendo en otro hilo, con su propia clave de acceso. Por omisión, como lo
// abre la ventana propia (con la cookie de la clave).
class servicio_en_marcha {
 public:
  explicit servicio_en_marcha(
      brenvia::aplicacion::acceso modo = brenvia::aplicacion::acceso::ventana_propia);
  ~servicio_en_marcha();
  int puerto() const;
  std::string clave() const;
  // "brenvia_clave=…": la cookie que deja la dirección de entrada.
  std::string cookie() const;
  // Un cliente que manda la cookie de la clave en cada pedido, como la ventana.
  httplib::Client cliente() const;
  // Un cliente sin cookie.
  httplib::Client cliente_sin_clave() const;
  // Un cliente que se autentica por HTTP (usuario del programa y la clave), como un navegador
  // común que abrió la dirección con credenciales.
  httplib::Client cliente_autenticado() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Una conexión TCP propia a 127.0.0.1 en el puerto, por los sockets que trae la biblioteca HTTP,
// para mandar bytes crudos. Cada lectura espera a lo sumo `espera_s` segundos. Se cierra al
// destruirse; se puede mover.
class conexion_cruda {
 public:
  explicit conexion_cruda(int puerto, int espera_s = 3);
  ~conexion_cruda();
  conexion_cruda(conexion_cruda&& otra) noexcept;
  conexion_cruda& operator=(conexion_cruda&&) = delete;

  // Manda todos los bytes; false si la conexión dejó de aceptarlos.
  bool enviar(std::string_view datos);
  // Avisa al servidor el fin de lo enviado.
  void cerrar_escritura();
  // Todo lo que llega hasta que el servidor cierra o pasa la espera sin datos.
  std::string recibir_todo();
  // true si el servidor ya cerró la conexión (lo que haya mandado antes se descarta); no espera.
  bool cerrada_por_el_servidor();

 private:
  ::socket_t s_;
};

// Un socket suelto conectado a 127.0.0.1 en el puerto, que espera a lo sumo 3 s cada lectura; quien
// lo pide lo cierra. Para las mediciones que manejan el socket a mano; las pruebas usan
// conexion_cruda.
::socket_t conectar(int puerto);

// Manda bytes crudos al servicio por una conexión nueva y devuelve todo lo que llega hasta que el
// servidor cierra (o 3 s sin datos). Con cerrar_escritura, avisa el fin de lo enviado.
std::string crudo(int puerto, const std::string& pedido, bool cerrar_escritura = false);

// Una entrada de un ZIP armado por la prueba.
struct entrada_zip {
  std::string nombre;
  std::string datos;
  bool comprimir = true;  // deflate; si no, guardado sin comprimir
  bool cifrado = false;   // marca el bit de cifrado (el contenido no se cifra)
  bool crc_roto = false;  // guarda un CRC que no corresponde
  int metodo = -1;        // fuerza otro método de compresión
};

// Un ZIP con las entradas en el orden dado dentro del directorio central; orden_local permite
// guardarlas en otro orden en el cuerpo del archivo.
std::string armar_zip(const std::vector<entrada_zip>& entradas, const std::string& comentario = "",
                      const std::vector<int>& orden_local = {});

// Un registro de fin de directorio de ZIP que declara una entrada en un directorio de 46 bytes
// justo delante de él, donde no hay ninguno: un texto que termina así sigue sin ser un ZIP.
inline const std::string FIN_DE_ZIP_SIN_DIRECTORIO(
    "PK\x05\x06\0\0\0\0\x01\0\x01\0\x2e\0\0\0\0\0\0\0\0\0", 22);

// Un certificado autofirmado para 127.0.0.1, con su clave, en la carpeta (con la CLI openssl: solo
// en Linux).
struct certificado {
  std::filesystem::path cert, clave;
};
certificado crear_certificado(const std::filesystem::path& carpeta, const std::string& nombre);

// El texto UTF-8 de una ruta, como lo espera SQLite (en Windows, path::string() da la página de
// códigos ANSI).
std::string utf8(const std::filesystem::path& ruta);

// Lee un archivo entero.
std::string leer(const std::filesystem::path& ruta);
void escribir(const std::filesystem::path& ruta, const std::string& datos);

// Un multipart con un campo de texto opcional y un archivo.
httplib::MultipartFormDataItems formulario(
    std::initializer_list<std::pair<std::string, std::string>> textos,
    std::initializer_list<std::pair<std::string, std::string>> archivos);

// Lo que imprime el guion de Python sobre el libro Excel de esos bytes, leído por un lector real
// (openpyxl): el libro (libro.xlsx) y el guion (libro.py) se escriben en la carpeta, y el guion
// recibe la ruta del libro en sys.argv[1].
std::string leer_libro(const std::filesystem::path& carpeta, const std::string& bytes,
                       const std::string& guion);

// El texto con cada uno de sus bytes escrito "%HH" (cifras mayúsculas): así puede ir cualquier
// texto, aun los signos que una dirección toma como especiales, en una dirección o un formulario.
std::string por_ciento(std::string_view texto);

}  // namespace prueba
