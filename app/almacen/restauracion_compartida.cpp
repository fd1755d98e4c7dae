// El respaldo y la restauración con la base compartida. El archivo de respaldo es el mismo en los
// dos modos: una base SQLite con el esquema de init_db. La restauración reutiliza entera la del
// archivo local (respaldo_adjunto arma y comprueba un archivo nuevo) y solo cambia el último paso:
// en vez de copiar ese archivo sobre la base local, pasa sus filas a la base compartida. El
// respaldo hace lo inverso: lee la base compartida en una transacción de un solo momento y escribe
// sus filas en un archivo nuevo hecho por init_db.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "almacen/base_datos.h"
#include "almacen/compartida.h"
#include "almacen/esquema.h"
#include "almacen/motor_pg.h"
#include "almacen/restauracion.h"

namespace brenvia::almacen {

namespace fs = std::filesystem;

namespace {

// Filas por sentencia al pasar una tabla de un motor al otro: pocas sentencias, y nunca la tabla
// entera en memoria.
constexpr int FILAS_POR_TANDA = 10000;

// El tipo de PostgreSQL con que viaja cada clase de columna en un arreglo.
const char* tipo_de_arreglo(clase tipo) {
  switch (tipo) {
    case clase::texto:
      return "text";
    case clase::numero:
      return "float8";
    case clase::entero:
    case clase::id:
      return "bigint";
  }
  return "text";
}

std::string lista_de_columnas(const tabla& t) {
  std::string r;
  for (const auto& c : t.columnas) r += (r.empty() ? "" : ", ") + std::string(c.nombre);
  return r;
}

// La columna id de la tabla, si la tiene (la que numera su secuencia de identidad).
const columna* columna_id(const tabla& t) {
  for (const auto& c : t.columnas)
    if (c.tipo == clase::id) return &c;
  return nullptr;
}

// --- Del archivo a la base compartida ---

// Agrega al arreglo de PostgreSQL en armado ("{a,b") el valor de la columna `i` de la fila.
void agregar_valor(std::string& arreglo, const sentencia& st, int i, clase tipo) {
  if (arreglo.size() > 1) arreglo += ',';
  if (st.es_nulo(i)) {
    arreglo += "NULL";
    return;
  }
  switch (tipo) {
    case clase::texto: {
      arreglo += '"';
      for (char c : st.vista(i)) {
        if (c == '"' || c == '\\') arreglo += '\\';
        arreglo += c;
      }
      arreglo += '"';
      return;
    }
    case clase::numero: {
      const double v = *st.real(i);
      if (std::isinf(v)) {
        arreglo += v > 0 ? "Infinity" : "-Infinity";
        return;
      }
      // La forma más corta que vuelve al mismo double: el servidor lee exactamente ese número.
      char b[32];
      auto [fin, ec] = std::to_chars(b, b + sizeof b, v);
      arreglo.append(b, fin);
      return;
    }
    case clase::entero:
    case clase::id:
      arreglo += std::to_string(st.entero(i));
      return;
  }
}

// Pasa las filas de la tabla del archivo a la misma tabla de la base compartida (ya vacía), en
// tandas: cada tanda es una sentencia con un arreglo por columna.
void pasar_tabla(conexion& archivo, pg::conexion& pg, const tabla& t) {
  const std::string columnas = lista_de_columnas(t);
  std::string desde;
  for (std::size_t i = 0; i < t.columnas.size(); ++i)
    desde += std::string(i ? ", " : "") + "$" + std::to_string(i + 1) +
             "::" + tipo_de_arreglo(t.columnas[i].tipo) + "[]";
  const std::string insertar = std::string("INSERT INTO ") + t.nombre + " (" + columnas +
                               ") SELECT * FROM unnest(" + desde + ")";
  auto st = archivo.preparar("SELECT " + columnas + " FROM main." + t.nombre);
  std::vector<std::string> arreglos(t.columnas.size(), "{");
  int filas = 0;
  auto mandar = [&] {
    std::vector<pg::valor> valores;
    for (auto& a : arreglos) valores.emplace_back(a + "}");
    pg.ejecutar_preparada(std::string("brenvia_restaurar_") + t.nombre, insertar, valores);
    arreglos.assign(t.columnas.size(), "{");
    filas = 0;
  };
  while (st.paso()) {
    for (std::size_t i = 0; i < t.columnas.size(); ++i)
      agregar_valor(arreglos[i], st, static_cast<int>(i), t.columnas[i].tipo);
    if (++filas == FILAS_POR_TANDA) mandar();
  }
  if (filas > 0) mandar();
}

// La secuencia de identidad de la tabla sigue desde el contador del archivo o desde su id mayor,
// el más alto de los dos: el próximo INSERT no choca con un id restaurado, y los números que el
// respaldo ya había dado (filas luego borradas) no se repiten.
void seguir_contador(conexion& archivo, pg::conexion& pg, const tabla& t, const columna& id) {
  auto st = archivo.preparar(std::string("SELECT max(coalesce((SELECT max(") + id.nombre +
                             ") FROM main." + t.nombre +
                             "), 0), coalesce((SELECT max(seq) FROM main.sqlite_sequence WHERE "
                             "name = ?), 0))");
  st.ligar(1, std::string_view(t.nombre));
  const std::int64_t mayor = st.paso() ? st.entero(0) : 0;
  // Una secuencia empieza en 1: sin ids dados, el próximo es el 1.
  pg.ejecutar(
      "SELECT setval(pg_get_serial_sequence($1, $2), greatest($3::bigint, 1), $3::bigint > 0)",
      {t.nombre, id.nombre, mayor});
}

// --- De la base compartida al archivo ---

void poner_valor(sentencia& st, int i, const pg::resultado& r, int fila, clase tipo) {
  if (r.es_nulo(fila, i)) return;  // un parámetro sin ligar es NULL
  switch (tipo) {
    case clase::texto:
      st.ligar(i + 1, r.vista(fila, i));
      return;
    case clase::numero:
      st.ligar(i + 1, *r.real(fila, i));
      return;
    case clase::entero:
    case clase::id:
      st.ligar(i + 1, r.entero(fila, i));
      return;
  }
}

// Escribe en el archivo las filas de la tabla de la base compartida, leídas por un cursor.
void volcar_tabla(pg::conexion& pg, conexion& archivo, const tabla& t) {
  const std::string columnas = lista_de_columnas(t);
  std::string parametros;
  for (std::size_t i = 0; i < t.columnas.size(); ++i) parametros += i ? ", ?" : "?";
  auto insertar = archivo.preparar(std::string("INSERT INTO main.") + t.nombre + " (" + columnas +
                                   ") VALUES (" + parametros + ")");
  const columna* id = columna_id(t);
  const std::string cursor = std::string("brenvia_respaldo_") + t.nombre;
  pg.ejecutar("DECLARE " + cursor + " NO SCROLL CURSOR FOR SELECT " + columnas + " FROM " +
              t.nombre + (id ? std::string(" ORDER BY ") + id->nombre : std::string()));
  for (;;) {
    auto r = pg.ejecutar("FETCH " + std::to_string(FILAS_POR_TANDA) + " FROM " + cursor);
    for (int f = 0; f < r.filas(); ++f) {
      for (std::size_t i = 0; i < t.columnas.size(); ++i)
        poner_valor(insertar, static_cast<int>(i), r, f, t.columnas[i].tipo);
      insertar.paso();
      insertar.reiniciar();
    }
    if (r.filas() < FILAS_POR_TANDA) break;
  }
  pg.ejecutar("CLOSE " + cursor);
}

// El contador de id del archivo sigue desde el último número que dio la secuencia de identidad
// (la copia de las filas ya lo llevó hasta el id mayor): una restauración de este respaldo no
// repite números ya dados.
void copiar_contador(pg::conexion& pg, conexion& archivo, const tabla& t, const columna& id) {
  auto r = pg.ejecutar("SELECT pg_sequence_last_value(pg_get_serial_sequence($1, $2)::regclass)",
                       {t.nombre, id.nombre});
  if (r.es_nulo(0, 0)) return;  // la secuencia todavía no dio ningún número
  const std::int64_t ultimo = r.entero(0, 0);
  auto subir = archivo.preparar("UPDATE main.sqlite_sequence SET seq = max(seq, ?) WHERE name = ?");
  subir.ligar(1, ultimo).ligar(2, std::string_view(t.nombre)).paso();
  if (archivo.cambios() > 0) return;
  auto agregar = archivo.preparar("INSERT INTO main.sqlite_sequence (name, seq) VALUES (?, ?)");
  agregar.ligar(1, std::string_view(t.nombre)).ligar(2, ultimo).paso();
}

}  // namespace

void poner_en_la_compartida(const fs::path& nueva) {
  auto archivo = conexion::sin_guarda(nueva);
  conexion cx;
  compartida::con_libpq(*cx.sesion_compartida(), true, [&](pg::conexion& pg) {
    // Primero espera a las auditorías en curso de todos los puestos: una que ya leyó el historial
    // viejo guardaría e informaría sus comprobantes sobre el restaurado.
    // Ningún otro puesto escribe en las tablas hasta confirmar (espera a lo sumo lo de siempre, o
    // se rinde con la frase de base ocupada); leer sí pueden, y ven el contenido viejo hasta el
    // final. DELETE y no TRUNCATE: TRUNCATE no dejaría leer a nadie mientras tanto.
    std::string tablas;
    for (const auto& t : tablas_programa())
      tablas += (tablas.empty() ? "" : ", ") + std::string(t.nombre);
    pg.bloquear_historial();
    pg.ejecutar("LOCK TABLE " + tablas + " IN EXCLUSIVE MODE");
    for (const auto& t : tablas_programa()) pg.ejecutar(std::string("DELETE FROM ") + t.nombre);
    for (const auto& t : tablas_programa()) {
      pasar_tabla(archivo, pg, t);
      if (const columna* id = columna_id(t)) seguir_contador(archivo, pg, t, *id);
    }
  });
  // La confirmación sube el contador de cambios y avisa a los demás puestos.
  cx.confirmar();
}

void respaldar_la_compartida(const fs::path& destino) {
  init_db(destino);
  auto archivo = conexion::sin_guarda(destino);
  // Sin diario: si algo falla, quien llama descarta el archivo entero.
  archivo.ajustar("PRAGMA journal_mode = OFF");
  conexion cx;
  compartida::con_libpq(*cx.sesion_compartida(), false, [&](pg::conexion& pg) {
    // Todas las tablas de un mismo momento, aunque otros puestos confirmen mientras se leen.
    pg.ejecutar("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    // La fila de términos viene de la base compartida, como las demás.
    archivo.ejecutar("DELETE FROM main.configuracion");
    for (const auto& t : tablas_programa()) {
      volcar_tabla(pg, archivo, t);
      if (const columna* id = columna_id(t)) copiar_contador(pg, archivo, t, *id);
    }
  });
  cx.confirmar();
  archivo.confirmar();
}

}  // namespace brenvia::almacen
