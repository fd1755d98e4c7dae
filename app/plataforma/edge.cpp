// La búsqueda de msedge.exe y su línea de comandos, sin llamar al sistema: todo lo que se sabe
// de afuera llega por las funciones que da quien llama.
#include "plataforma/edge.h"

namespace brenvia::plataforma::edge {

namespace {

// Lo que hay en App Paths puede venir entre comillas.
std::string sin_comillas(std::string ruta) {
  if (ruta.size() >= 2 && ruta.front() == '"' && ruta.back() == '"')
    ruta = ruta.substr(1, ruta.size() - 2);
  return ruta;
}

// Une una carpeta de Windows con lo que sigue, con una sola barra invertida entre las dos.
std::string unir(std::string carpeta, std::string_view resto) {
  while (!carpeta.empty() && (carpeta.back() == '\\' || carpeta.back() == '/')) carpeta.pop_back();
  return carpeta + "\\" + std::string(resto);
}

std::optional<std::string> desde_registro(const lector_registro& registro,
                                          const existe_archivo& existe) {
  for (auto raiz : {raiz_registro::usuario_actual, raiz_registro::maquina_local}) {
    auto valor = registro(raiz, CLAVE_APP_PATHS, "");
    if (!valor) continue;
    std::string ruta = sin_comillas(*valor);
    if (!ruta.empty() && existe(ruta)) return ruta;
  }
  return std::nullopt;
}

std::optional<std::string> desde_carpetas(const lector_entorno& entorno,
                                          const existe_archivo& existe) {
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto carpeta = entorno(variable);
    if (!carpeta || carpeta->empty()) continue;
    std::string ruta = unir(*carpeta, "Microsoft\\Edge\\Application\\msedge.exe");
    if (existe(ruta)) return ruta;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> buscar_msedge(const lector_registro& registro,
                                         const lector_entorno& entorno,
                                         const existe_archivo& existe) {
  if (auto ruta = desde_registro(registro, existe)) return ruta;
  return desde_carpetas(entorno, existe);
}

std::optional<std::string> carpeta_perfil(const lector_entorno& entorno) {
  auto local = entorno("LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  return unir(*local, "BRENVIA\\ventana");
}

std::string citar_argumento(std::string_view argumento) {
  if (!argumento.empty() && argumento.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argumento);
  // Las barras invertidas solo son especiales delante de una comilla: ahí se duplican, y la
  // comilla se escapa. Las del final van delante de la comilla de cierre.
  std::string citado = "\"";
  std::size_t barras = 0;
  for (char c : argumento) {
    if (c == '\\') {
      ++barras;
      continue;
    }
    citado.append(c == '"' ? 2 * barras + 1 : barras, '\\');
    barras = 0;
    citado += c;
  }
  citado.append(2 * barras, '\\');
  return citado + "\"";
}

std::string linea_de_comandos(const std::string& msedge, const std::string& direccion,
                              const std::string& perfil, int ancho, int alto) {
  const std::string tamano = std::to_string(ancho) + "," + std::to_string(alto);
  // El programa va siempre entre comillas: CreateProcessW lo busca por la primera palabra.
  std::string linea = "\"";
  linea.append(msedge).push_back('"');
  for (const auto& [opcion, valor] :
       {std::pair<std::string_view, std::string_view>{"--app=", direccion},
        {"--window-size=", tamano},
        {"--user-data-dir=", perfil},
        {"--no-first-run", ""}}) {
    std::string argumento(opcion);
    argumento.append(valor);
    linea.append(" ").append(citar_argumento(argumento));
  }
  return linea;
}

}  // namespace brenvia::plataforma::edge
