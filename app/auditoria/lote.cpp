// Cada archivo del lote es una corrida suelta (correr_auditoria): las reglas de exactamente una
// vez, del cambio de estado y de los cortes valen igual. Los archivos llegan a disco (nunca el
// cuerpo entero en memoria) y se leen de a uno, así la memoria es la de la corrida del archivo
// más grande. Un archivo que falla queda en su fila con su error y los demás siguen.
#include "auditoria/lote.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "almacen/base_datos.h"
#include "auditoria/auditoria.h"
#include "auditoria/exportacion_excel.h"
#include "auditoria/novedades.h"
#include "entrada/nombre_cliente.h"
#include "entrada/texto_subido.h"
#include "plataforma/sistema.h"
#include "web/adjunto.h"
#include "web/marco_pagina.h"
#include "web/servicio_web.h"

namespace brenvia::auditoria {

namespace {

using aplicacion::escapar_html;
using aplicacion::formato_importe;

// The same prefix is registered as prefijo_lote, cut off each part name in armar_por_auditar, and
// written out by hand in SCRIPT_LOTE. All three must change together.
constexpr const char* PREFIJO_ARCHIVO = "archivo_";
// Joined to the number left after the file prefix, so the file in archivo_3 takes its client from
// cliente_3. The confirmation form and its handler spell this prefix out as a literal, with
// numbers of their own.
constexpr const char* PREFIJO_CLIENTE = "cliente_";

// Guards ultimo_lote(). It is held only to reset, append, store or copy, not while a file is being
// audited, so an export does not wait for a whole run.
std::mutex& bloqueo_lote() {
  static std::mutex m;
  return m;
}
// Results of the last batch, kept in memory only. It hands out a bare reference, so the caller
// must already hold bloqueo_lote(); leer_ultimo_lote() gives a copy instead.
reporte_lote& ultimo_lote() {
  static reporte_lote r;
  return r;
}

// De una vez, con el largo del archivo: un ZIP de varias exportaciones se lee entero una vez por
// cada una, y de a carácter eso costaba más que descomprimir su entrada.
std::string leer_entero(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("no se pudo leer el archivo recibido");
  const std::streamoff largo = f.tellg();
  if (largo < 0) throw std::runtime_error("no se pudo leer el archivo recibido");
  std::string contenido(static_cast<std::size_t>(largo), '\0');
  f.seekg(0);
  if (!f.read(contenido.data(), largo))
    throw std::runtime_error("no se pudo leer el archivo recibido");
  return contenido;
}

// Si el archivo recibido puede ser un ZIP, mirando solo su final (entrada::puede_ser_zip): lo
// demás no se lee.
bool puede_ser_zip(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("no se pudo leer el archivo recibido");
  const std::streamoff largo = f.tellg();
  const std::streamoff tomar = std::min<std::streamoff>(largo, entrada::COLA_ZIP);
  std::string cola(static_cast<std::size_t>(tomar), '\0');
  f.seekg(largo - tomar);
  if (!f.read(cola.data(), tomar)) throw std::runtime_error("no se pudo leer el archivo recibido");
  return entrada::puede_ser_zip(cola);
}

// El nombre de archivo sin su extensión: lo que la página propone como cliente si no llegó otro.
std::string sin_extension(const std::string& nombre) {
  // Both kinds of slash are cut, so a name that arrives with a Windows or Unix path keeps just its
  // last piece.
  const auto barra = nombre.find_last_of("/\\");
  std::string base = barra == std::string::npos ? nombre : nombre.substr(barra + 1);
  const auto punto = base.rfind('.');
  // Only the last extension goes: "ventas.enero.csv" gives "ventas.enero". A name whose only dot
  // comes first, such as ".csv", stays whole instead of becoming an empty client.
  if (punto != std::string::npos && punto > 0) base.resize(punto);
  return base;
}

// Un archivo del lote por auditar: dónde quedó, su nombre, la exportación dentro de su ZIP (si es
// una de varias: su nombre y dónde está su entrada) y el cliente escrito o propuesto.
struct por_auditar {
  std::filesystem::path ruta;
  std::string archivo;
  std::optional<entrada::exportacion_zip> exportacion;
  std::string cliente;
};

// El lote que espera su confirmación (uno a la vez): el pase que lo nombra, sus archivos, ya fuera
// de los temporales de la subida, y los que no se recibieron.
struct lote_pendiente {
  // Empty means that no batch is waiting; confirmar_lote relies on this.
  std::string pase;
  std::vector<por_auditar> archivos;
  std::vector<std::pair<std::string, std::string>> rechazados;
};
// Read and replaced only under bloqueo_pendiente(). The files named here belong to the batch, and
// whoever replaces it or takes it out has to delete them.
lote_pendiente& pendiente() {
  static lote_pendiente p;
  return p;
}
// Separate from bloqueo_lote(), because it protects the batch that waits and not the results.
// confirmar_lote releases it before auditing, so the two are not held together.
std::mutex& bloqueo_pendiente() {
  static std::mutex m;
  return m;
}

// Borra los archivos de un lote que ya no se va a auditar.
void borrar_archivos(const std::vector<por_auditar>& archivos) {
  // With an error code, remove does not throw. That matters because entries from one ZIP repeat
  // the path: the first call deletes the file and the following ones find nothing, which is not an
  // error.
  std::error_code ec;
  for (const auto& a : archivos) std::filesystem::remove(a.ruta, ec);
}

resultado_lote auditar_uno(const por_auditar& a) {
  resultado_lote r;
  r.archivo = a.exportacion ? a.archivo + " › " + a.exportacion->nombre : a.archivo;
  r.cliente = entrada::normalizar_cliente(a.cliente);
  if (r.cliente.empty()) {
    r.error = "Falta el nombre del cliente.";
    return r;
  }
  try {
    std::string contenido = leer_entero(a.ruta);
    // Derecho a la entrada de la exportación: es la única del ZIP que se descomprime.
    if (a.exportacion) contenido = entrada::exportacion_del_zip(contenido, a.exportacion->posicion);
    auto corrida = correr_auditoria(r.cliente, contenido, sello_auditoria(),
                                    [&contenido] { std::string().swap(contenido); });
    r.comprobantes = corrida.leido.comprobantes;
    r.cuits_invalidos = corrida.leido.cuits_invalidos;
    for (const auto& h : corrida.hallazgos) {
      (h.es_nuevo ? r.nuevas : r.cambios) += 1;
      if (h.imp_total) r.en_juego += *h.imp_total;
    }
    if (corrida.leido.comprobantes == 0)
      r.error = "⚠️ No se leyó ningún comprobante del archivo.";
    std::lock_guard l(bloqueo_lote());
    auto& destino = ultimo_lote().hallazgos;
    destino.insert(destino.end(), std::make_move_iterator(corrida.hallazgos.begin()),
                   std::make_move_iterator(corrida.hallazgos.end()));
  } catch (const std::exception& e) {
    r.error = texto_de_falla(e);
  }
  return r;
}

// Audita los archivos uno tras otro y arma la página de resumen.
aplicacion::respuesta auditar_todos(
    const std::vector<por_auditar>& archivos,
    const std::vector<std::pair<std::string, std::string>>& rechazados) {
  {
    // The previous batch is cleared first, so its findings do not mix with the ones each file is
    // about to append. Until the rows are stored at the end, filas stays empty and the export
    // answers that there is no data.
    std::lock_guard l(bloqueo_lote());
    ultimo_lote() = {};
  }
  std::vector<resultado_lote> filas;
  for (const auto& a : archivos) filas.push_back(auditar_uno(a));
  // Files refused during the upload get a row too, so the user sees the reason. With an error and
  // zero vouchers they sort among the failures.
  for (const auto& [nombre, motivo] : rechazados) {
    resultado_lote r;
    r.archivo = nombre;
    r.error = "No se procesó: " + motivo + ".";
    filas.push_back(std::move(r));
  }
  // Requested once for the whole batch, after the last file, rather than once per file.
  pedir_revision_novedades();
  // Sorted before being stored, so the page and the exported workbook show the rows in the same
  // order.
  ordenar_resumen(filas);
  {
    std::lock_guard l(bloqueo_lote());
    ultimo_lote().filas = filas;
    // Becomes part of the name of the exported workbook. It is the time at which the batch ended,
    // not the time of the download.
    ultimo_lote().sello = plataforma::sello_hora_local("%Y%m%d_%H%M");
  }
  return aplicacion::respuesta_pagina(pagina_resumen_lote(filas, padron_vacio()));
}

// Los archivos recibidos, y los ZIP con varias exportaciones abiertos en una entrada por cada una
// (con el nombre de la entrada como cliente propuesto). true si hubo alguno así.
bool armar_por_auditar(const aplicacion::peticion& p, std::vector<por_auditar>& archivos) {
  bool abiertos = false;
  for (const auto& a : p.lote) {
    if (a.nombre_archivo.empty()) continue;  // un selector sin archivo elegido
    const std::string sufijo = a.parte.substr(std::string_view(PREFIJO_ARCHIVO).size());
    const std::string_view escrito = p.campo(PREFIJO_CLIENTE + sufijo);
    por_auditar base{a.ruta, a.nombre_archivo, std::nullopt,
                     escrito.empty() ? sin_extension(a.nombre_archivo) : std::string(escrito)};
    // Saber si es un ZIP de varias exportaciones pide leerlo entero, pero solo un ZIP puede serlo:
    // una exportación de texto, lo más común, se descarta por su final y se lee una sola vez, al
    // auditarla. Un ZIP se lee aquí y otra vez al auditarse (uno de varias exportaciones, otra
    // vez por cada una, pero de él se descomprime solo la entrada de esa exportación): guardarlo
    // hasta entonces sumaría su tamaño a la memoria de la corrida.
    std::vector<entrada::exportacion_zip> exportaciones;
    try {
      if (puede_ser_zip(a.ruta))
        exportaciones = entrada::exportaciones_del_zip(leer_entero(a.ruta));
    } catch (const std::exception&) {
      // Un ZIP dañado se audita como archivo suelto: su fila dirá la falla.
    }
    if (exportaciones.size() < 2) {
      archivos.push_back(std::move(base));
      continue;
    }
    abiertos = true;
    for (auto& e : exportaciones) {
      std::string propuesto = sin_extension(e.nombre);
      archivos.push_back({a.ruta, a.nombre_archivo, std::move(e), std::move(propuesto)});
    }
  }
  return abiertos;
}

// La página que lista el lote entrada por entrada para confirmar el cliente de cada una.
std::string pagina_confirmacion(const lote_pendiente& l) {
  std::string filas;
  for (std::size_t i = 0; i < l.archivos.size(); ++i) {
    const auto& a = l.archivos[i];
    const std::string n = std::to_string(i);
    filas +=
        "<tr class=\"border-b border-slate-700\"><td class=\"px-2 py-2 text-slate-300 "
        "break-words\">" +
        escapar_html(a.archivo) +
        (a.exportacion ? "<span class=\"block text-amber-300\">" +
                             escapar_html(a.exportacion->nombre) + "</span>"
                       : std::string()) +
        "</td><td class=\"px-2 py-2\"><input type=\"text\" name=\"cliente_" + n + "\" value=\"" +
        escapar_html(a.cliente) +
        "\" list=\"clientes_guardados\" class=\"w-full bg-slate-800 border border-slate-600 "
        "rounded px-2 py-1 uppercase\"></td><td class=\"px-2 py-2 text-center\"><label "
        "class=\"text-xs text-slate-300\"><input type=\"checkbox\" name=\"quitar_" +
        n + "\" value=\"1\"> Quitar</label></td></tr>";
  }
  return aplicacion::pagina_simple(
      "<div class=\"max-w-4xl mx-auto bg-slate-800 p-6 rounded-xl border border-slate-700 "
      "shadow-2xl\"><h1 class=\"text-2xl font-black text-amber-400 mb-2\">📦 CONFIRMAR EL "
      "LOTE</h1><p class=\"text-xs text-slate-300 mb-4\">Algún ZIP trae varias exportaciones: "
      "cada una se audita como un archivo propio. Revise el cliente de cada una antes de "
      "auditar.</p><form action=\"/confirmar-lote\" method=\"post\"><input type=\"hidden\" "
      "name=\"pase\" value=\"" +
      l.pase +
      "\"><table class=\"w-full text-left text-xs mb-4\"><thead class=\"uppercase "
      "text-amber-400 border-b border-slate-700\"><tr><th class=\"px-2 py-2\">Archivo</th><th "
      "class=\"px-2 py-2\">Cliente</th><th class=\"px-2 py-2\"></th></tr></thead><tbody>" +
      filas +
      "</tbody></table><button type=\"submit\" class=\"bg-amber-500 text-slate-950 rounded-lg "
      "px-6 py-2 text-sm font-bold\">📦 Auditar lote</button> <a href=\"/\" "
      "class=\"bg-slate-700 text-white px-6 py-2 rounded-lg font-bold text-sm\">⬅️ Volver al "
      "Inicio</a></form></div>");
}

// Two outcomes: with no multi-export ZIP the batch is audited within this request; with at least
// one, the whole batch waits for confirmation, including its ordinary files.
aplicacion::respuesta auditar_lote(const aplicacion::peticion& p) {
  std::vector<por_auditar> archivos;
  if (!armar_por_auditar(p, archivos)) return auditar_todos(archivos, p.lote_rechazados);
  // Los archivos salen de los temporales de la subida (que se borran al terminar este pedido) a
  // nombres propios del lote junto a la base, y esperan la confirmación.
  std::lock_guard l(bloqueo_pendiente());
  // Only one batch can wait, so a new one discards the previous one, and its files have to go
  // before the list that names them is overwritten.
  borrar_archivos(pendiente().archivos);
  lote_pendiente nuevo{aplicacion::generar_clave_acceso(), {}, p.lote_rechazados};
  // Maps each temporary path to its new one. Entries of the same ZIP share a file that can be
  // renamed only once: the first does it and the others take the path already noted.
  std::map<std::filesystem::path, std::filesystem::path> movidos;
  // Taken by copy, because the path is changed before the entry is stored.
  for (auto a : archivos) {
    auto [it, primero] = movidos.try_emplace(a.ruta);
    if (primero) {
      std::filesystem::path destino = a.ruta;
      // Added to the end of the full path, so the file stays in the same directory and keeps its
      // upload name as the beginning. The pass keeps names from different batches apart.
      destino += "-pendiente-" + nuevo.pase;
      std::filesystem::rename(a.ruta, destino);
      it->second = destino;
    }
    a.ruta = it->second;
    nuevo.archivos.push_back(std::move(a));
  }
  // Assigned once every file has been moved, so a waiting batch never points to upload
  // temporaries.
  pendiente() = std::move(nuevo);
  return aplicacion::respuesta_pagina(pagina_confirmacion(pendiente()));
}

// Second half of auditar_lote: takes the waiting batch, applies the clients and removals from the
// form, audits what is left and deletes the files.
aplicacion::respuesta confirmar_lote(const aplicacion::peticion& p) {
  lote_pendiente l;
  {
    std::lock_guard g(bloqueo_pendiente());
    // The test for an empty pass is needed on its own: with nothing waiting the stored pass is "",
    // and a form with an empty pass would otherwise match it.
    if (pendiente().pase.empty() || p.campo("pase") != pendiente().pase)
      return aplicacion::respuesta_pagina(pagina_error_auditoria(
          "No hay ningún lote que espere confirmación (ya se auditó, o el programa se "
          "reinició): vuelva a elegir los archivos."));
    // Takes the batch out and leaves the slot empty in one step under the lock, so sending the
    // same form twice audits it once: the second request finds no matching pass. The lock ends
    // with this block, before the long work.
    l = std::exchange(pendiente(), {});
  }
  std::vector<por_auditar> elegidos;
  for (std::size_t i = 0; i < l.archivos.size(); ++i) {
    const std::string n = std::to_string(i);
    // A removed entry is left out of elegidos but stays in l.archivos, so its file is still
    // deleted at the end.
    if (p.campo("quitar_" + n) == "1") continue;
    por_auditar a = l.archivos[i];
    // Presence is checked rather than emptiness: a missing field keeps the proposed client, while
    // a field sent blank replaces it and the row then reports the missing name.
    if (p.campos.contains("cliente_" + n)) a.cliente = std::string(p.campo("cliente_" + n));
    elegidos.push_back(std::move(a));
  }
  auto respuesta = auditar_todos(elegidos, l.rechazados);
  // After the audit, because auditar_uno reads each file from disk when its turn comes. It uses
  // the full list and not elegidos, to include the removed entries.
  borrar_archivos(l.archivos);
  return respuesta;
}

std::string cantidad(std::size_t n) { return std::to_string(n); }

std::string fila_resumen(const resultado_lote& r) {
  // Both conditions are needed: a row with an error whose vouchers were read still shows its
  // figures. ordenar_resumen and the failure count in pagina_resumen_lote apply the same test, and
  // the three must agree.
  const bool fallo = !r.error.empty() && r.comprobantes == 0;
  std::string f = "<tr class=\"border-b border-slate-700\">";
  f += "<td class=\"px-2 py-2 font-semibold text-white break-words\">" +
       escapar_html(r.cliente.empty() ? "—" : r.cliente) +
       "<span class=\"block text-slate-400 font-normal\">" + escapar_html(r.archivo) +
       "</span></td>";
  if (fallo) {
    // The message spans the five figure columns, and an empty cell stands in for the button; with
    // the client cell that makes the seven columns of the header.
    f += "<td colspan=\"5\" class=\"px-2 py-2 text-amber-300 break-words\">" +
         escapar_html(r.error) + "</td><td></td></tr>";
    return f;
  }
  f += "<td class=\"px-2 py-2 text-right font-mono text-red-400 font-bold\">" + cantidad(r.nuevas) +
       "</td><td class=\"px-2 py-2 text-right font-mono text-amber-300\">" + cantidad(r.cambios) +
       "</td><td class=\"px-2 py-2 text-right font-mono font-bold text-amber-300 "
       "whitespace-nowrap\">" +
       formato_importe(r.en_juego) +
       "</td><td class=\"px-2 py-2 text-right font-mono text-slate-300\">" +
       cantidad(r.comprobantes) + "</td><td class=\"px-2 py-2 text-right font-mono " +
       (r.cuits_invalidos ? "text-amber-300 font-bold" : "text-slate-400") + "\">" +
       cantidad(r.cuits_invalidos) + "</td>";
  // The client goes into a URL here, so it is percent-encoded rather than escaped as HTML. It is
  // the normalized name, the same one given to correr_auditoria.
  f += "<td class=\"px-2 py-2 text-center\"><a href=\"/alertas?cliente=" +
       aplicacion::codificar_porciento(r.cliente) +
       "\" class=\"bg-slate-700 text-white rounded px-3 py-1 font-bold\">Ver</a></td></tr>";
  return f;
}

// El script de la tarjeta. Los archivos elegidos se listan con el cliente de cada uno; al enviar,
// cada archivo va en su propio selector oculto (archivo_N, armado con DataTransfer) con su
// cliente_N, y el formulario se envía como las demás subidas del tablero (subirConProgreso, con
// su barra de avance).
constexpr const char* SCRIPT_LOTE = R"JS(
var archivosLote = [];
function nombreSugerido(archivo) {
  var n = archivo.name.replace(/\.[^.]*$/, '');
  return n.trim().toUpperCase();
}
function elegirLote(input) {
  archivosLote = Array.prototype.map.call(input.files, function (f) {
    return { archivo: f, cliente: nombreSugerido(f) };
  });
  mostrarLote();
}
function mostrarLote() {
  var lista = document.getElementById('lista_lote');
  lista.textContent = '';
  archivosLote.forEach(function (item, i) {
    var fila = document.createElement('div');
    fila.className = 'flex items-center gap-2 text-xs';
    var nombre = document.createElement('span');
    nombre.className = 'w-1/3 truncate text-slate-300';
    nombre.textContent = item.archivo.name;
    nombre.title = item.archivo.name;
    var campo = document.createElement('input');
    campo.type = 'text';
    campo.value = item.cliente;
    campo.setAttribute('list', 'clientes_guardados');
    campo.setAttribute('data-lote', String(i));
    campo.className = 'flex-1 bg-slate-800 border border-slate-600 rounded px-2 py-1 uppercase';
    campo.oninput = function () { item.cliente = campo.value; };
    var quitar = document.createElement('button');
    quitar.type = 'button';
    quitar.setAttribute('data-aparte', '1');
    quitar.className = 'bg-slate-700 text-slate-300 rounded px-2 py-1';
    quitar.textContent = 'Quitar';
    quitar.onclick = function () { archivosLote.splice(i, 1); mostrarLote(); };
    fila.append(nombre, campo, quitar);
    lista.append(fila);
  });
  document.getElementById('btn_lote').disabled = archivosLote.length === 0;
}
function enviarLote(form) {
  if (archivosLote.length === 0) { alert('Elija uno o más archivos.'); return false; }
  var vacio = archivosLote.find(function (item) { return item.cliente.trim() === ''; });
  if (vacio) { alert('Falta el cliente del archivo «' + vacio.archivo.name + '».'); return false; }
  if (!enviarUnaVez(form)) { return false; }
  var partes = document.getElementById('partes_lote');
  partes.textContent = '';
  archivosLote.forEach(function (item, i) {
    var cliente = document.createElement('input');
    cliente.type = 'hidden';
    cliente.name = 'cliente_' + i;
    cliente.value = item.cliente;
    var selector = document.createElement('input');
    selector.type = 'file';
    selector.name = 'archivo_' + i;
    var dt = new DataTransfer();
    dt.items.add(item.archivo);
    selector.files = dt.files;
    partes.append(cliente, selector);
  });
  // Con la barra de avance del tablero, como las demás subidas.
  return subirConProgreso(form);
}
)JS";

// El resumen del lote como tabla del libro: una fila por archivo, como en la página.
tabla_libro tabla_resumen(const std::vector<resultado_lote>& filas) {
  using clase = celda_libro::clase;
  // Inside this function it hides the cantidad that returns text. Here the cell carries a number,
  // so the spreadsheet can add and sort it.
  const auto cantidad = [](std::size_t n) {
    return celda_libro{.texto = "", .numero = static_cast<double>(n), .es = clase::cantidad};
  };
  tabla_libro t{{"Cliente", "Archivo", "Nuevas alertas", "Cambios de estado", "Total en juego",
                 "Comprobantes", "CUIT inválido", "Error"},
                {}};
  // The eight cells follow the order of the eight headings above; a new column has to be added in
  // both places at the same position.
  for (const auto& r : filas)
    t.filas.push_back({{r.cliente},
                       {r.archivo},
                       cantidad(r.nuevas),
                       cantidad(r.cambios),
                       {.texto = "", .numero = r.en_juego, .es = clase::importe},
                       cantidad(r.comprobantes),
                       cantidad(r.cuits_invalidos),
                       {r.error}});
  return t;
}

// El libro del último lote: "Auditoria_Lote_AAAAMMDD_HHMM.xlsx" con el resumen y los hallazgos.
aplicacion::respuesta exportar_lote(const aplicacion::peticion&) {
  const reporte_lote lote = leer_ultimo_lote();
  if (lote.filas.empty())
    return aplicacion::respuesta_json(
        {{"status", "error"}, {"msj", "No hay datos para exportar."}});
  aplicacion::respuesta res;
  res.tipo = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  res.cuerpo = libro_lote_xlsx(tabla_resumen(lote.filas), lote.hallazgos);
  res.cabeceras.emplace_back("Content-Disposition", aplicacion::disposicion_adjunto(
                                                        "Auditoria_Lote_" + lote.sello + ".xlsx"));
  res.por_partes = true;
  return res;
}

}  // namespace

reporte_lote leer_ultimo_lote() {
  // The returned copy is made before the lock is released, so rows, findings and stamp belong to
  // the same moment.
  std::lock_guard l(bloqueo_lote());
  return ultimo_lote();
}

void ordenar_resumen(std::vector<resultado_lote>& filas) {
  // 0 for rows with findings, 1 for those read without any, 2 for failures, which therefore go
  // last whatever their other values.
  auto grupo = [](const resultado_lote& r) {
    if (!r.error.empty() && r.comprobantes == 0) return 2;
    return r.nuevas + r.cambios > 0 ? 0 : 1;
  };
  std::stable_sort(filas.begin(), filas.end(), [&](const auto& a, const auto& b) {
    // Tuples compare field by field, and the minus sign puts larger values first. With equal
    // amounts, rows with 3 and 1 findings compare as -3 and -1, so the one with 3 goes ahead. The
    // count becomes a double before the sign, because negating an unsigned value would wrap
    // around. Client and file name settle the remaining ties.
    return std::tuple(grupo(a), -a.en_juego, -static_cast<double>(a.nuevas + a.cambios), a.cliente,
                      a.archivo) < std::tuple(grupo(b), -b.en_juego,
                                              -static_cast<double>(b.nuevas + b.cambios), b.cliente,
                                              b.archivo);
  });
}

// Depends only on its arguments: it neither sorts the rows nor reads the stored batch, so the
// caller passes them in the order to be shown.
std::string pagina_resumen_lote(const std::vector<resultado_lote>& filas, bool padron_vacio) {
  std::string cuerpo;
  for (const auto& r : filas) cuerpo += fila_resumen(r);
  std::size_t con_hallazgos = 0, fallidos = 0;
  for (const auto& r : filas) {
    // Adds the result of the comparison, 1 or 0, so it counts files with findings and not the
    // findings themselves: a file with 4 alerts adds 1.
    con_hallazgos += r.nuevas + r.cambios > 0;
    fallidos += !r.error.empty() && r.comprobantes == 0;
  }
  std::string aviso;
  if (padron_vacio)
    aviso =
        "<p class=\"text-sm font-bold text-amber-300 my-2\">⚠️ SIN BASE APOC CARGADA: los "
        "comprobantes quedaron guardados y se cruzarán en cuanto se cargue la base APOC.</p>";
  return aplicacion::pagina_simple(
      "<div class=\"max-w-5xl mx-auto bg-slate-800 p-6 rounded-xl border border-slate-700 "
      "shadow-2xl\"><div class=\"flex justify-between items-center mb-4 border-b "
      "border-slate-700 pb-4\"><div><h1 class=\"text-2xl font-black text-amber-400\">📦 "
      "AUDITORÍA POR LOTES</h1><p class=\"text-xs text-slate-400\" id=\"resumen_lote\">" +
      std::to_string(filas.size()) + (filas.size() == 1 ? " archivo" : " archivos") + ": " +
      std::to_string(con_hallazgos) + " con hallazgos, " + std::to_string(fallidos) +
      (fallidos == 1 ? " con error." : " con error.") + "</p>" + aviso +
      "</div><a href=\"/exportar-lote\" class=\"shrink-0 whitespace-nowrap bg-emerald-600 "
      "text-white font-bold px-4 py-2 rounded-lg text-sm\">📊 Exportar lote</a></div>"
      "<div class=\"overflow-x-auto rounded-lg border border-slate-700 mb-6\"><table "
      "class=\"w-full text-left text-xs\"><thead class=\"bg-slate-900 uppercase text-amber-400 "
      "border-b border-slate-700\"><tr><th class=\"px-2 py-2\">Cliente</th><th class=\"px-2 py-2 "
      "text-right\">Nuevas alertas</th><th class=\"px-2 py-2 text-right\">Cambios de "
      "estado</th><th class=\"px-2 py-2 text-right\">Total en juego</th><th class=\"px-2 py-2 "
      "text-right\">Comprobantes</th><th class=\"px-2 py-2 text-right\">CUIT inválido</th><th "
      "class=\"px-2 py-2\"></th></tr></thead><tbody>" +
      cuerpo +
      "</tbody></table></div><a href=\"/\" class=\"bg-slate-700 text-white px-6 py-2.5 "
      "rounded-lg font-bold text-sm\">⬅️ Volver al Inicio</a></div>");
}

// The visible file picker has no name, so the browser does not send it. The files travel in the
// inputs that enviarLote creates inside partes_lote, which is why the form depends on the script.
// The button starts disabled and mostrarLote enables it once there are files.
std::string tarjeta_lote() {
  return std::string("<script>") + SCRIPT_LOTE +
         "</script><form id=\"form_lote\" action=\"/auditar-lote\" method=\"post\" "
         "enctype=\"multipart/form-data\" onsubmit=\"return enviarLote(this)\" "
         "class=\"bg-slate-900/60 border border-slate-700 rounded-xl p-5 space-y-3\">"
         "<h2 class=\"font-bold text-amber-400 uppercase tracking-wider text-base\">Auditoría "
         "por lotes</h2><p class=\"text-xs text-slate-400\">Varios archivos de una vez (.CSV, "
         ".TXT o .ZIP), cada uno con su cliente.</p>"
         "<input type=\"file\" id=\"elegir_lote\" multiple accept=\".csv,.txt,.zip,.xlsx\" "
         "onchange=\"elegirLote(this)\" class=\"block w-full text-xs text-slate-300\">"
         "<div id=\"lista_lote\" class=\"space-y-2\"></div><div id=\"partes_lote\" "
         "class=\"hidden\"></div><button type=\"submit\" id=\"btn_lote\" disabled "
         "class=\"w-full bg-amber-500 text-slate-950 rounded-lg py-2 text-sm font-bold "
         "disabled:opacity-50\">📦 Auditar lote</button></form>";
}

void registrar_ruta_lote() {
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::post,
                              .camino = "/confirmar-lote",
                              .campos = {"pase"},
                              .de_subida = true,
                              .manejador = confirmar_lote});
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::get,
                              .camino = "/exportar-lote",
                              .sensible = true,
                              .manejador = exportar_lote});
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::post,
                              .camino = "/auditar-lote",
                              .de_subida = true,
                              .manejador = auditar_lote,
                              .tope_subida = entrada::TOPE_SUBIDA,
                              .rechazo_subida =
                                  [](const std::string& mensaje) {
                                    // A refused upload does not reach auditar_lote; the user gets
                                    // the reason on the same error page that confirmar_lote uses.
                                    return aplicacion::respuesta_pagina(
                                        pagina_error_auditoria(mensaje));
                                  },
                              // Junto a la base y con el nombre de las subidas: si el programa se
                              // corta, el arranque siguiente los borra.
                              .destino_en_disco =
                                  [] {
                                    std::filesystem::path ruta = almacen::DB_NAME();
                                    // += appends to the file name, whereas /= would create a path
                                    // inside a directory. Staying beside the database also lets
                                    // auditar_lote rename the uploads without crossing file
                                    // systems.
                                    ruta += ".subida";
                                    return ruta;
                                  },
                              .prefijo_lote = PREFIJO_ARCHIVO,
                              .tope_lote = TOPE_LOTE,
                              .maximo_lote = MAXIMO_ARCHIVOS_LOTE});
}

}  // namespace brenvia::auditoria
