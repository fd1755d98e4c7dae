// Cómo se halla el Edge que hace de ventana en Windows y con qué línea se lo lanza, con un
// registro, un entorno y un disco de mentira (Edge no existe en estas máquinas).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "plataforma/edge.h"

using namespace brenvia::plataforma::edge;

namespace {

// Differs from EN_LOCAL on purpose: it lacks the Microsoft and Application folders, so a search
// that returns it can only have read it from the registry.
const std::string APP_PATHS_USUARIO = "C:\\Users\\José\\AppData\\Local\\Edge\\msedge.exe";
const std::string APP_PATHS_MAQUINA =
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string EN_X86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string EN_PROGRAMAS = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string EN_LOCAL =
    "C:\\Users\\José\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe";

// The cases fill this by position: user value, machine value, existing files. An empty optional
// means the registry has no such value, and entorno keeps its defaults unless a test changes it.
struct maquina {
  std::optional<std::string> usuario, local_machine;  // el valor por omisión de App Paths
  std::set<std::string> archivos;
  // ProgramFiles ends in a backslash and the other two do not. Files are matched by exact text, so
  // joining must give C:\Program Files\Microsoft with a single separator in both forms.
  std::map<std::string, std::string> entorno = {
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"ProgramFiles", "C:\\Program Files\\"},
      {"LOCALAPPDATA", "C:\\Users\\José\\AppData\\Local"},
  };

  std::optional<std::string> buscar() const {
    return buscar_msedge(
        [this](raiz_registro raiz, const std::string& clave,
               const std::string& valor) -> std::optional<std::string> {
          // Only the unnamed default value of CLAVE_APP_PATHS gets an answer. Asking for another
          // key or value name looks the same as Edge not being registered.
          if (clave != CLAVE_APP_PATHS || !valor.empty()) return std::nullopt;
          return raiz == raiz_registro::usuario_actual ? usuario : local_machine;
        },
        [this](const std::string& n) -> std::optional<std::string> {
          auto i = entorno.find(n);
          if (i == entorno.end()) return std::nullopt;
          return i->second;
        },
        [this](const std::string& ruta) { return archivos.count(ruta) > 0; });
  }
};

}  // namespace

// Each folder case removes the winner of the one before, which pins the order x86, Program Files,
// LOCALAPPDATA. A registry path counts only if the file exists, and its surrounding quotes must go
// before that check.
TEST(Edge, SeBuscaEnAppPathsYDespuesEnSusCarpetas) {
  struct caso {
    const char* nombre;
    maquina m;
    std::optional<std::string> hallado;
  } casos[] = {
      {"App Paths del usuario",
       {APP_PATHS_USUARIO, APP_PATHS_MAQUINA, {APP_PATHS_USUARIO, APP_PATHS_MAQUINA}},
       APP_PATHS_USUARIO},
      {"App Paths entre comillas",
       {"\"" + APP_PATHS_USUARIO + "\"", {}, {APP_PATHS_USUARIO}},
       APP_PATHS_USUARIO},
      {"la del usuario no existe: la de la máquina",
       {APP_PATHS_USUARIO, APP_PATHS_MAQUINA, {APP_PATHS_MAQUINA}},
       APP_PATHS_MAQUINA},
      {"sin App Paths: Program Files (x86)", {{}, {}, {EN_X86, EN_PROGRAMAS, EN_LOCAL}}, EN_X86},
      {"solo en Program Files", {{}, {}, {EN_PROGRAMAS, EN_LOCAL}}, EN_PROGRAMAS},
      {"solo en LOCALAPPDATA", {{}, {}, {EN_LOCAL}}, EN_LOCAL},
      {"App Paths a un archivo que no está", {APP_PATHS_USUARIO, {}, {}}, std::nullopt},
      {"sin Edge", {{}, {}, {}}, std::nullopt},
  };
  for (const auto& k : casos) EXPECT_EQ(k.m.buscar(), k.hallado) << k.nombre;

  // Edge is on disk here, but with no variables there is no base folder to build a path from, so
  // nothing is found.
  maquina sin_variables{{}, {}, {EN_X86}};
  sin_variables.entorno.clear();
  EXPECT_EQ(sin_variables.buscar(), std::nullopt);
}

TEST(Edge, PerfilPropioEnLocalAppData) {
  EXPECT_EQ(carpeta_perfil([](const std::string& n) -> std::optional<std::string> {
              if (n == "LOCALAPPDATA") return "C:\\Users\\José\\AppData\\Local";
              return std::nullopt;
            }),
            "C:\\Users\\José\\AppData\\Local\\BRENVIA\\ventana");
  // Without LOCALAPPDATA the result is empty, not a relative path.
  EXPECT_EQ(carpeta_perfil([](const std::string&) { return std::optional<std::string>(); }),
            std::nullopt);
}

// Cada argumento como lo vuelve a separar CommandLineToArgvW.
TEST(Edge, ArgumentosCitados) {
  // Spaces, tabs, quotes or an empty text force quoting. Backslashes double only before a quote,
  // including the closing one: a\"b has one, which becomes two, plus one to escape the quote,
  // giving three.
  struct caso {
    std::string argumento, citado;
  } casos[] = {
      {"--no-first-run", "--no-first-run"},
      {"", "\"\""},
      {"C:\\Users\\José\\AppData", "C:\\Users\\José\\AppData"},
      {"C:\\Mis Datos\\ventana", "\"C:\\Mis Datos\\ventana\""},
      {"C:\\Mis Datos\\", "\"C:\\Mis Datos\\\\\""},
      {"dice \"hola\"", "\"dice \\\"hola\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& k : casos) EXPECT_EQ(citar_argumento(k.argumento), k.citado) << k.argumento;
}

// The quotes wrap the whole --user-data-dir argument, name included, because of the space in the
// path. The comparison is exact, so the order of the switches is fixed too.
TEST(Edge, LineaDeComandosExacta) {
  EXPECT_EQ(linea_de_comandos(EN_X86, "http://127.0.0.1:8000/?clave=0123abcd",
                              "C:\\Users\\José Pérez\\AppData\\Local\\BRENVIA\\ventana", 1180, 860),
            "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
            "--app=http://127.0.0.1:8000/?clave=0123abcd --window-size=1180,860 "
            "\"--user-data-dir=C:\\Users\\José Pérez\\AppData\\Local\\BRENVIA\\ventana\" "
            "--no-first-run");
}
