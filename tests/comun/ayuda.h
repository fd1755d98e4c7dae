// Ayudas compartidas por las pruebas: carpetas temporales, la CLI sqlite3, un servicio real en un
// puerto libre, ZIP armados a mano y un servidor HTTPS local con un certificado descartable.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace prueba {

// Una carpeta nueva bajo /tmp que se borra al destruirse.
struct carpeta_temporal {
  carpeta_temporal();
  ~carpeta_temporal();
  std::filesystem::path ruta;
};

// Corre sqlite3 sobre el archivo con el SQL dado y devuelve lo que imprime (modo lista, "|").
std::string sqlite(const std::filesystem::path& db, const std::string& sql);

// Deja DB_NAME en un archivo nuevo dentro de la carpeta y corre init_db.
std::filesystem::path base_nueva(const carpeta_temporal& c, const std::string& nombre = "apoc.db");

// El servicio con todas las rutas, en un puerto libre, atendiendo en otro hilo, con su propia
// clave de acceso.
class servicio_en_marcha {
 public:
  servicio_en_marcha();
  ~servicio_en_marcha();
  int puerto() const;
  std::string clave() const;
  // "brenvia_clave=…": la cookie que deja la dirección de entrada.
  std::string cookie() const;
  // Un cliente que manda la cookie de la clave en cada pedido, como la ventana.
  httplib::Client cliente() const;
  // Un cliente sin cookie.
  httplib::Client cliente_sin_clave() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Un socket conectado a 127.0.0.1 en el puerto, que espera a lo sumo 3 s cada lectura.
int conectar(int puerto);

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

// Un certificado autofirmado para 127.0.0.1, con su clave, en la carpeta.
struct certificado {
  std::filesystem::path cert, clave;
};
certificado crear_certificado(const std::filesystem::path& carpeta, const std::string& nombre);

// Lee un archivo entero.
std::string leer(const std::filesystem::path& ruta);
void escribir(const std::filesystem::path& ruta, const std::string& datos);

// Un multipart con un campo de texto opcional y un archivo.
httplib::MultipartFormDataItems formulario(
    std::initializer_list<std::pair<std::string, std::string>> textos,
    std::initializer_list<std::pair<std::string, std::string>> archivos);

}  // namespace prueba
