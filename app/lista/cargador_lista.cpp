// El cargador toma el bloqueo de escritura con el DELETE antes de leer las líneas, y solo confirma
// si leyó al menos un CUIT: si no, cerrar la conexión descarta el DELETE y la lista anterior queda.
#include "lista/cargador_lista.h"

#include "almacen/base_datos.h"
#include "entrada/texto_subido.h"

namespace brenvia::lista {

namespace {

struct registro_apoc {
  std::string cuit;             // once caracteres dígito
  std::string fecha_inclusion;  // texto Latin-1 tal como lo da la línea, recortado y sin comillas
};

registro_apoc registro_de_linea(const std::vector<std::string_view>& campos, std::size_t p,
                                std::string cuit) {
  std::string_view fecha;
  if (p + 2 < campos.size())
    fecha = campos[p + 2];
  else if (p + 1 < campos.size())
    fecha = campos[p + 1];
  std::string limpia;
  for (char c : entrada::recortar(fecha))
    if (c != '"') limpia.push_back(c);
  return {std::move(cuit), std::move(limpia)};
}

// Un registro por cada línea que tiene un CUIT: el primer campo con CUIT y la fecha dos campos
// después (o uno, si no hay dos).
std::vector<registro_apoc> registros_de_lineas(const std::vector<std::string_view>& lineas) {
  std::vector<registro_apoc> registros;
  registros.reserve(lineas.size());
  for (const auto& linea : lineas) {
    auto campos = entrada::separar_campos(linea);
    for (std::size_t p = 0; p < campos.size(); ++p) {
      if (auto cuit = entrada::cuit_de_campo(campos[p])) {
        registros.push_back(registro_de_linea(campos, p, std::move(*cuit)));
        break;
      }
    }
  }
  return registros;
}

}  // namespace

std::int64_t procesar_contenido_apoc(std::string_view content_bytes) {
  // El ZIP se abre antes de tocar la base: si falla, la base no se toca.
  std::string descomprimido;
  auto lineas = entrada::abrir_texto_subido(content_bytes, descomprimido);
  almacen::conexion cx;
  cx.ejecutar("DELETE FROM base_apoc");
  auto registros = registros_de_lineas(lineas);
  lineas = {};
  descomprimido = {};
  if (registros.empty()) return 0;
  auto insertar =
      cx.preparar("INSERT OR REPLACE INTO base_apoc (cuit, fecha_inclusion) VALUES (?, ?)");
  for (const auto& r : registros) {
    insertar.ligar(1, entrada::latin1_a_utf8(r.cuit));
    insertar.ligar(2, entrada::latin1_a_utf8(r.fecha_inclusion));
    insertar.paso();
    insertar.reiniciar();
  }
  cx.confirmar();
  return static_cast<std::int64_t>(registros.size());
}

}  // namespace brenvia::lista
