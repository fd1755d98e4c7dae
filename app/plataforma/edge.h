// Cómo se halla y se lanza el Edge de Windows que hace de ventana, en funciones puras: quien llama
// da la lectura del registro, del entorno y de la existencia de archivos, así que todo esto se
// prueba también en Linux. Las rutas son texto UTF-8 con la forma de Windows ("C:\...").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brenvia::plataforma::edge {

enum class raiz_registro { usuario_actual, maquina_local };

// El valor de texto `valor` ("" es el valor por omisión) de la clave `clave` bajo la raíz, con
// sus variables ya expandidas; nada si la clave o el valor no están.
using lector_registro = std::function<std::optional<std::string>(
    raiz_registro raiz, const std::string& clave, const std::string& valor)>;
// El valor de una variable de entorno; nada si no está.
using lector_entorno = std::function<std::optional<std::string>(const std::string& nombre)>;
// true si en esa ruta hay un archivo.
using existe_archivo = std::function<bool(const std::string& ruta)>;

// La clave de App Paths donde el instalador de Edge deja la ruta de msedge.exe.
inline constexpr const char* CLAVE_APP_PATHS =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// La ruta de msedge.exe: la de App Paths (usuario actual, después la máquina; sin comillas) si
// el archivo existe; si no, la primera que exista de las carpetas de instalación de Edge bajo
// ProgramFiles(x86), ProgramFiles y LOCALAPPDATA. Nada si no hay Edge.
std::optional<std::string> buscar_msedge(const lector_registro& registro,
                                         const lector_entorno& entorno,
                                         const existe_archivo& existe);

// La carpeta del perfil propio de la ventana: LOCALAPPDATA\BRENVIA\ventana. Nada sin LOCALAPPDATA.
std::optional<std::string> carpeta_perfil(const lector_entorno& entorno);

// Un argumento tal como lo separa CommandLineToArgvW: entre comillas si lleva espacios,
// tabulaciones o comillas (o si es vacío), con las comillas y las barras invertidas que las
// preceden escapadas.
std::string citar_argumento(std::string_view argumento);

// La línea de comandos entera:
//   "msedge" --app=<direccion> --window-size=<ancho>,<alto> --user-data-dir=<perfil> --no-first-run
// con cada argumento citado cuando hace falta.
std::string linea_de_comandos(const std::string& msedge, const std::string& direccion,
                              const std::string& perfil, int ancho, int alto);

}  // namespace brenvia::plataforma::edge
