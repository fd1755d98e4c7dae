// Páginas del tablero y de los términos. Los nombres de cliente vienen de la base y pasan por
// escapar_html tanto en el valor como en el texto de cada opción.
#include "tablero/tablero.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "almacen/base_datos.h"
#include "almacen/configuracion.h"
#include "plataforma/sistema.h"
#include "tablero/lista_clientes.h"
#include "web/constantes.h"
#include "web/marco_pagina.h"
#include "web/servicio_web.h"

namespace brenvia::tablero {

using aplicacion::escapar_html;

namespace {

// Reloads instead of going to another address because home() serves both the terms and the board
// at the same path. With any other status, or a failed request, the terms stay on screen and the
// button can be pressed again.
constexpr const char* SCRIPT_TERMINOS = R"JS(
function confirmarTerminos() {
  fetch('/aceptar-terminos', {method: 'POST'})
    .then(function (r) { return r.json(); })
    .then(function (d) { if (d.status === 'ok') { window.location.reload(); } })
    .catch(function (e) { console.error('No se pudo registrar la aceptación:', e); });
}
)JS";

// State, news and client lists are requested at load and then every 3000 ms; the last two change
// the page only when their data-version differs. mostrarActualizada() turns YYYY-MM-DD HH:MM into
// DD/MM/YYYY HH:MM, subtracts 1 from the month because Date counts months from 0, goes amber past
// 7 days and blanks the line on any other format. A page restored from the browser's back cache is
// reloaded, as it could bring back old data and disabled buttons.
constexpr const char* SCRIPT_TABLERO = R"JS(
function seleccionarCliente(valor) {
  if (valor !== '') { document.getElementById('cliente_input').value = valor; }
}
function forzarActualizacionARCA() {
  document.getElementById('lbl_estado').innerText = 'Sincronizando ARCA...';
  fetch('/actualizar-arca')
    .then(function (r) { return r.json(); })
    .catch(function (e) { console.error('Falló la actualización de ARCA:', e); });
}
function descargarBackupNativo() {
  fetch('/ejecutar-backup')
    .then(function (r) { return r.json(); })
    .then(function (d) {
      if (d.status === 'ok') { alert('¡Backup guardado con éxito!'); }
      if (d.status === 'descargar') { window.location.href = d.url; }
    })
    .catch(function (e) { console.error('Falló el backup:', e); });
}
function confirmarEliminar() {
  var cliente = document.getElementById('select_eliminar').value;
  if (cliente === '') {
    alert('Seleccione un cliente.');
    return false;
  }
  return confirm('¿Desea eliminar al cliente «' + cliente + '» y todo su historial de comprobantes?');
}
function enviarRestauracion(input) {
  if (enviarConProgreso(input.form)) { input.form.submit(); }
}
window.addEventListener('pageshow', function (e) { if (e.persisted) { window.location.reload(); } });
function verAlertas() {
  // El nombre escrito en el campo vale como el elegido en la lista (elegir uno lo copia al campo),
  // en mayúsculas y sin espacios alrededor, como lo guarda una auditoría.
  var cliente = document.getElementById('cliente_input').value.trim().toUpperCase() ||
    document.getElementById('select_cliente').value;
  if (cliente === '') { alert('Seleccione un cliente.'); return; }
  window.location.href = '/alertas?cliente=' + encodeURIComponent(cliente);
}
function mostrarActualizada(texto) {
  var lbl = document.getElementById('lbl_actualizada');
  var m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/.exec(texto || '');
  if (!m) { lbl.textContent = ''; return; }
  lbl.textContent = 'Base actualizada el ' + m[3] + '/' + m[2] + '/' + m[1] + ' ' + m[4] + ':' + m[5];
  var cuando = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]);
  var vieja = Date.now() - cuando.getTime() > 7 * 24 * 3600 * 1000;
  lbl.className = 'text-xs mt-1 text-right ' + (vieja ? 'text-amber-400 font-bold' : 'text-slate-400');
}
function refrescarNovedades() {
  if (!document.getElementById('panel_novedades')) { return; }
  fetch('/novedades')
    .then(function (r) { return r.text(); })
    .then(function (html) {
      var panel = document.getElementById('panel_novedades');
      var m = /data-version="(\d+)"/.exec(html);
      if (panel && m && panel.dataset.version !== m[1]) { panel.outerHTML = html; }
    })
    .catch(function (e) { console.error('Falló la consulta de novedades:', e); });
}
// Las listas de clientes siguen a la base sin recargar la página (un cliente que agregó otro
// puesto, o que otro programa borró): si la versión de la lista cambió, se reemplazan sus opciones
// y cada lista conserva lo elegido si todavía está.
function refrescarClientes() {
  if (!document.getElementById('select_cliente')) { return; }
  fetch('/clientes')
    .then(function (r) { return r.text(); })
    .then(function (html) {
      var molde = document.createElement('template');
      molde.innerHTML = html;
      var nueva = molde.content.querySelector('#lista_clientes');
      var actual = document.getElementById('select_cliente');
      if (!nueva || !actual || !nueva.dataset.version || actual.dataset.version === nueva.dataset.version) { return; }
      var copias = function () { return Array.prototype.map.call(nueva.options, function (o) { return o.cloneNode(true); }); };
      ['select_cliente', 'select_eliminar'].forEach(function (id) {
        var lista = document.getElementById(id);
        if (!lista) { return; }
        var elegido = lista.value;
        lista.replaceChildren.apply(lista, [lista.options[0]].concat(copias()));
        lista.value = elegido;
        if (lista.value !== elegido) { lista.value = ''; }
      });
      var sugeridos = document.getElementById('clientes_guardados');
      if (sugeridos) { sugeridos.replaceChildren.apply(sugeridos, copias()); }
      actual.dataset.version = nueva.dataset.version;
    })
    .catch(function (e) { console.error('Falló la consulta de clientes:', e); });
}
function consultarEstado() {
  fetch('/estado-arca')
    .then(function (r) { return r.json(); })
    .then(function (d) {
      // Una respuesta que llega cuando el documento ya es otro (el de una subida) no tiene dónde ir.
      if (!document.getElementById('lbl_estado')) { return; }
      document.getElementById('lbl_estado').innerText = d.estado;
      mostrarActualizada(d.actualizada);
    })
    .catch(function (e) { console.error('Falló la consulta de estado:', e); });
  refrescarNovedades();
  refrescarClientes();
}
document.addEventListener('DOMContentLoaded', consultarEstado);
cadaTanto(consultarEstado, 3000);
)JS";

// Las subidas: el botón queda ocupado hasta la respuesta y el archivo va por XMLHttpRequest, que
// cuenta lo enviado (un formulario común no lo cuenta) para la barra de progreso. La página que
// devuelve el servicio, la que sea, se muestra como la de una navegación y en la dirección del
// formulario (la de siempre). Sin XMLHttpRequest el formulario se envía como cualquier otro. Los
// relojes de la página se anotan para pararlos antes de escribir la respuesta: siguen vivos
// aunque cambie el documento.
constexpr const char* SCRIPT_SUBIDAS = R"JS(
var relojes = [];
function cadaTanto(funcion, ms) {
  var reloj = setInterval(funcion, ms);
  relojes.push(reloj);
  return reloj;
}
function enviarUnaVez(form) {
  if (form.dataset.enviado === '1') { return false; }
  form.dataset.enviado = '1';
  form.querySelectorAll('button:not([data-aparte])').forEach(function (b) {
    b.dataset.texto = b.textContent;
    b.disabled = true;
    b.textContent = '⏳ Procesando…';
  });
  return true;
}
function liberarFormulario(form) {
  form.dataset.enviado = '';
  form.querySelectorAll('button:not([data-aparte])').forEach(function (b) {
    if (b.dataset.texto !== undefined) { b.textContent = b.dataset.texto; }
    b.disabled = false;
  });
  // Un selector que envía al elegir debe poder volver a elegir el mismo archivo.
  form.querySelectorAll('input[type="file"][onchange]').forEach(function (i) { i.value = ''; });
}
function megas(bytes) { return (bytes / 1048576).toFixed(1).replace('.', ','); }
// La barra va al pie del formulario o, si está dentro de un recuadro marcado con data-avance, al
// pie del recuadro.
function cajaDeAvance(form) {
  var donde = form.closest('[data-avance]') || form;
  var caja = donde.querySelector('.avance_subida');
  if (!caja) {
    caja = document.createElement('div');
    caja.className = 'avance_subida space-y-1 mt-2';
    caja.innerHTML = '<div class="h-2 w-full rounded-full bg-slate-700 overflow-hidden" ' +
      'role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0">' +
      '<div class="h-full bg-amber-500" style="width: 0%"></div></div>' +
      '<p class="text-xs font-mono text-slate-300 break-words" aria-live="polite"></p>';
    donde.appendChild(caja);
  }
  return caja;
}
function mostrarAvance(caja, porcentaje, texto) {
  var barra = caja.querySelector('[role="progressbar"]');
  if (porcentaje !== null) {
    barra.setAttribute('aria-valuenow', String(porcentaje));
    barra.firstChild.style.width = porcentaje + '%';
  }
  caja.querySelector('p').textContent = texto;
}
function escaparTexto(t) {
  return t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}
// La respuesta reemplaza al documento, y recién con la página entera la dirección pasa a ser la
// del formulario, en una entrada nueva del historial como la de un envío común: volver atrás
// recarga la página anterior.
function mostrarRespuesta(xhr, camino) {
  relojes.forEach(clearInterval);
  relojes = [];
  var tipo = xhr.getResponseHeader('Content-Type') || '';
  var html = /^text\/html/i.test(tipo) ? xhr.responseText :
    '<pre style="white-space: pre-wrap">' + escaparTexto(xhr.responseText) + '</pre>';
  document.open();
  document.addEventListener('DOMContentLoaded', function () {
    history.pushState(null, '', camino);
  });
  window.addEventListener('popstate', function () { window.location.reload(); });
  document.write(html);
  document.close();
}
// Para onsubmit: true si el envío queda en manos del formulario (sin XMLHttpRequest).
function enviarConProgreso(form) {
  return enviarUnaVez(form) && subirConProgreso(form);
}
// Envía el formulario, ya marcado como enviado, con la barra; false si lo envió así.
function subirConProgreso(form) {
  if (!window.XMLHttpRequest || !window.FormData) { return true; }
  var camino = form.getAttribute('action');
  var caja = cajaDeAvance(form);
  var fases = null;
  var xhr = new XMLHttpRequest();
  function dejarDeConsultar() {
    if (fases !== null) { clearInterval(fases); fases = null; }
  }
  xhr.upload.onprogress = function (e) {
    if (!e.lengthComputable || e.total === 0) { return; }
    mostrarAvance(caja, Math.floor(100 * e.loaded / e.total), 'Enviando… ' +
      Math.floor(100 * e.loaded / e.total) + ' % · ' + megas(e.loaded) + ' de ' + megas(e.total) + ' MB');
  };
  xhr.upload.onload = function (e) {
    mostrarAvance(caja, 100, 'Enviado: ' + megas(e.total || e.loaded) + ' MB. Procesando…');
    // La restauración dice en qué fase está mientras trabaja.
    if (!form.dataset.fases) { return; }
    fases = cadaTanto(function () {
      fetch(form.dataset.fases)
        .then(function (r) { return r.json(); })
        .then(function (d) { if (fases !== null && d.fase) { caja.querySelector('p').textContent = d.fase; } })
        .catch(function () {});
    }, 500);
  };
  xhr.onload = function () {
    dejarDeConsultar();
    mostrarRespuesta(xhr, camino);
  };
  xhr.onerror = xhr.onabort = xhr.ontimeout = function () {
    dejarDeConsultar();
    mostrarAvance(caja, 0, '❌ Se cortó la conexión con Brenvia antes de recibir la respuesta. ' +
      'Vuelva a intentar.');
    liberarFormulario(form);
  };
  xhr.open('POST', camino);
  xhr.send(new FormData(form));
  return false;
}
)JS";

// Goes into pagina_terminos() as it is, without escapar_html, so it must stay well-formed markup:
// a < or & in the wording has to be written as an entity.
constexpr const char* CLAUSULAS = R"HTML(
<p><strong>1. LICENCIA DE USO:</strong> Se concede al usuario el derecho personal, no exclusivo e intransferible de usar Brenvia en sus equipos para la auditoría de los comprobantes de su estudio y de sus clientes, mientras acepte estos términos.</p>
<p><strong>2. NATURALEZA AUXILIAR Y DESLINDE DE RESPONSABILIDAD:</strong> Brenvia es una herramienta de apoyo que cruza comprobantes con el padrón público de ARCA. Sus resultados no reemplazan el criterio profesional: el contador conserva el juicio y la responsabilidad sobre las conclusiones, los informes y las decisiones que tome con ellos.</p>
<p><strong>3. AUTONOMÍA E INDEPENDENCIA COMERCIAL:</strong> El proveedor de Brenvia es independiente de ARCA y de cualquier organismo público; no actúa en su nombre ni representa su opinión. La base utilizada es la que el organismo publica.</p>
<p><strong>4. TRATAMIENTO DE DATOS Y OPERATORIA LOCAL:</strong> Los datos de clientes y comprobantes se guardan solo en el equipo del usuario. El programa descarga únicamente el padrón público de ARCA, y el script de estilos de sus páginas lo sirve el propio programa, sin pedirlo a ningún servidor externo; no envía datos del estudio a terceros.</p>
<p><strong>5. VIGENCIA, MANTENIMIENTO Y DISCONTINUACIÓN DEL SERVICIO:</strong> El proveedor puede modificar, actualizar o discontinuar el programa y sus servicios asociados en cualquier momento. Se recomienda conservar copias de seguridad de la base de datos.</p>
)HTML";

// The result serves the select lists, the suggestions and the /clientes answer. The placeholder
// option is not part of it: each select adds its own, and version_de() must hash the same text for
// the page and for the poll. An empty vector gives an empty string.
std::string opciones_de(const std::vector<std::string>& clientes) {
  std::string s;
  // An estimate, not a limit: the fixed markup of an option takes 26 bytes, so 64 leaves 38 for
  // the two copies of the name, 19 each. Longer names just make the string grow.
  s.reserve(clientes.size() * 64);
  for (const auto& c : clientes) {
    const auto e = escapar_html(c);
    s.append("<option value=\"").append(e).append("\">").append(e).append("</option>");
  }
  return s;
}

// La versión de una lista de opciones, para que la página sepa si la suya cambió: FNV-1a de 64
// bits del HTML mismo de las opciones.
std::string version_de(std::string_view opciones) {
  // Relies on unsigned 64-bit wraparound, which the language defines. An empty string leaves this
  // starting value, printed as cbf29ce484222325, so a base with no clients still has a version and
  // differs from the answer that carries none.
  std::uint64_t h = 14695981039346656037ull;
  // Read as unsigned char: with a signed char, a UTF-8 byte such as 0xC3 would extend its sign
  // into the upper bits and the hash would depend on the platform.
  for (unsigned char c : opciones) h = (h ^ c) * 1099511628211ull;
  // Sixty-four bits make 16 hexadecimal digits, plus the closing zero that snprintf writes. The
  // 016 in the format keeps leading zeros, so the length is fixed.
  char texto[17];
  std::snprintf(texto, sizeof texto, "%016llx", static_cast<unsigned long long>(h));
  return texto;
}

// La base no se puede leer: en vez del tablero (o del error interno, cuyo enlace volvería aquí),
// la ruta del archivo, el motivo del motor y el formulario de restauración, que sí funciona.
std::string pagina_recuperacion(const almacen::error_base_datos& e) {
  // home() serves this page both for damage already known and for damage found while reading. It
  // carries SCRIPT_SUBIDAS alone, because its form needs only enviarConProgreso() and there is
  // nothing to poll. Once the file is sent, data-fases makes that script ask for the restoration's
  // phase every 500 ms and show it.
  const aplicacion::estilo_tarjeta estilo{
      .ancho = "max-w-xl",
      .relleno = "p-6",
      .borde = "border-red-500/40",
      .centrada = true,
      .sombra = true,
      .clases_titulo = "text-xl font-bold text-red-400 mb-2",
      .clases_enlace = "bg-slate-700 text-white px-6 py-2 rounded-lg text-xs"};
  const std::string ruta = escapar_html(plataforma::utf8_de_ruta(almacen::DB_NAME()));
  return aplicacion::pagina_mensaje(
      estilo, "", "❌ NO SE PUEDE LEER LA BASE DE DATOS",
      {"<p class=\"text-xs text-slate-300 mb-2\">El archivo <span id=\"ruta_base\" "
       "class=\"font-mono break-all\">" +
           ruta + "</span> no se puede leer:</p>",
       "<p id=\"motivo_base\" class=\"text-xs text-amber-300 font-mono break-words mb-4\">" +
           escapar_html(almacen::mensaje_para_usuario(e)) + "</p>",
       "<p class=\"text-xs text-slate-300 mb-4\">Brenvia no va a escribir en él. Restaure un "
       "backup: el archivo dañado queda al lado, con el mismo nombre terminado en "
       "<span class=\"font-mono\">.dañada</span>.</p>",
       std::string("<script>") + SCRIPT_SUBIDAS +
           "</script><form action=\"/restaurar-backup\" method=\"post\" "
           "enctype=\"multipart/form-data\" data-fases=\"/estado-restauracion\" "
           "onsubmit=\"return enviarConProgreso(this)\" class=\"space-y-3 mb-6\"><input "
           "type=\"file\" name=\"file_backup\" required "
           "accept=\".db\" class=\"block w-full text-xs text-slate-300\"><button type=\"submit\" "
           "class=\"w-full bg-amber-500 text-slate-950 rounded-lg py-2 text-xs font-bold\">📥 "
           "Restaurar</button></form>"},
      "🔄 Volver a intentar");
}

// These two kinds say that the file itself is unusable. Any other failure, such as a file held by
// a writer, must not invite the user to replace a base that may be fine.
bool es_falla_de_lectura(const almacen::error_base_datos& e) {
  return e.clase() == almacen::clase_falla::danada || e.clase() == almacen::clase_falla::no_es_base;
}

// Las fuentes de registrar_rutas_tablero: se fijan una vez, antes de atender pedidos.
fuentes_tablero& fuentes_registradas() {
  // Built on first use with its functions empty, which is why the readers below test each one
  // before calling it. It has no lock of its own, so writing to it while requests are being served
  // would race with those readers.
  static fuentes_tablero fuentes;
  return fuentes;
}

std::string estado_padron() {
  const auto& f = fuentes_registradas().estado_padron;
  return f ? f() : std::string();
}

// Runs for each board page and again for each poll of /novedades, every 3 seconds per open page,
// so a source that went over the history on each call would be costly. Without a source, the
// default value still gives panel_novedades() something to draw.
tipos::estado_novedades novedades() {
  const auto& f = fuentes_registradas().novedades;
  return f ? f() : tipos::estado_novedades{};
}

// An empty string means no card. pagina_tablero() appends the result without escaping it, so the
// source must return finished HTML.
std::string tarjeta_lote() {
  const auto& f = fuentes_registradas().tarjeta_lote;
  return f ? f() : std::string();
}

// Los términos y los clientes salen de la lista en memoria (lista_clientes.h), no de una consulta
// sobre el historial entero.
aplicacion::respuesta home(const aplicacion::peticion&) {
  // Asked before reading: with damage already known, the recovery page needs no client list and
  // there is no reason to wait for one to be filled.
  if (auto danada = almacen::base_danada())
    return aplicacion::respuesta_pagina(pagina_recuperacion(*danada));
  datos_tablero datos;
  try {
    // May block while the list is being filled, by this request or by another thread. If it
    // throws, `datos` keeps its default null pointer, so each path through the catch must return
    // or throw before the list is dereferenced below.
    datos = leer_datos_tablero();
  } catch (const almacen::error_base_datos& e) {
    // Una falla con frase propia (la base compartida que no responde) se dice tal cual; el pedido
    // siguiente vuelve a intentar la conexión.
    if (!e.frase().empty())
      return aplicacion::respuesta_pagina(aplicacion::pagina_mensaje(
          aplicacion::ESTILO_FALLA, "", "❌ NO SE PUDO LEER LA BASE",
          {"<p class=\"text-xs text-slate-300 mb-6\">" +
           aplicacion::escapar_html(almacen::mensaje_para_usuario(e)) + "</p>"},
          "🔄 Volver a intentar"));
    // Tested after the failure's own phrase, so a shared base that does not respond gets a retry
    // page and not the offer to restore. A failure that is neither goes up to whoever called the
    // handler.
    if (!es_falla_de_lectura(e)) throw;
    return aplicacion::respuesta_pagina(pagina_recuperacion(e));
  }
  if (!datos.terminos_aceptados) return aplicacion::respuesta_pagina(pagina_terminos());
  // `datos` holds a shared pointer to a constant vector, so the names stay alive and unchanged
  // while the page is built, even if a confirmation swaps the shared list for a new one meanwhile.
  // No lock is held here.
  return aplicacion::respuesta_pagina(pagina_tablero(estado_padron(), *datos.clientes));
}

// Las opciones de las listas de clientes con su versión, para la página ya armada. Sin base
// legible o sin los términos aceptados, una lista sin versión: la página deja la suya (la visita
// siguiente al tablero dice lo que pasa).
aplicacion::respuesta lista_de_clientes(const aplicacion::peticion&) {
  const aplicacion::respuesta sin_cambio =
      aplicacion::respuesta_pagina("<select id=\"lista_clientes\"></select>");
  if (almacen::base_danada()) return sin_cambio;
  datos_tablero datos;
  try {
    datos = leer_datos_tablero();
  } catch (const almacen::error_base_datos&) {
    // home() tells failures apart; here they all end the same, because a poll has nowhere to show
    // an error page and a passing lock must not empty the lists of an open page.
    return sin_cambio;
  }
  if (!datos.terminos_aceptados) return sin_cambio;
  const std::string opciones = opciones_de(*datos.clientes);
  // refrescarClientes() finds the answer by this id, clones its options after the placeholder each
  // list already has and restores the choice. If that client is gone it goes back to the
  // placeholder, so a form never ends up pointing at a different client.
  return aplicacion::respuesta_pagina("<select id=\"lista_clientes\" data-version=\"" +
                                      version_de(opciones) + "\">" + opciones + "</select>");
}

aplicacion::respuesta aceptar_terminos(const aplicacion::peticion&) {
  // The list in memory is not told about the acceptance and does not need to be:
  // leer_datos_tablero() rereads the terms whenever it can read the file, and when the file is
  // busy it answers from memory only if they were already accepted. The reload therefore cannot
  // get a stale refusal. If storing throws, "ok" is not sent and the page stays on the terms.
  almacen::aceptar_terminos_en_base();
  return aplicacion::respuesta_json({{"status", "ok"}});
}

}  // namespace

namespace {

// Dónde están los datos, debajo del estado del padrón: solo con la base compartida.
std::string linea_de_la_base() {
  const std::string linea = almacen::linea_base_compartida();
  // Returning nothing keeps an empty paragraph out of the header when the base is not shared.
  if (linea.empty()) return {};
  return "<p id=\"lbl_base\" class=\"text-xs mt-1 text-right text-slate-400\">" +
         escapar_html(linea) + "</p>";
}

// El distintivo de versión, "v1.0".
std::string badge_ver() {
  // The first piece is made a std::string because + does not join two character pointers; several
  // builders below start the same way.
  return std::string(
             "<span class=\"text-xs font-bold font-mono text-amber-300 bg-amber-500/20 border "
             "border-amber-500/40 px-2 py-0.5 rounded\">v") +
         aplicacion::VERSION_APP + "</span>";
}

}  // namespace

// Loads only confirmarTerminos(), so this page neither polls nor carries the upload functions. The
// clauses scroll inside a box of fixed height, which keeps the button just below them whatever
// their length.
std::string pagina_terminos() {
  std::string c =
      "<div class=\"max-w-3xl mx-auto bg-slate-800 rounded-xl border border-slate-700 "
      "shadow-2xl p-6 space-y-4\">"
      "<div class=\"flex justify-between items-center border-b border-amber-500/30 pb-3\">"
      "<h1 class=\"text-xl font-bold text-amber-400 uppercase tracking-wider\">⚖️ TÉRMINOS Y "
      "CONDICIONES DE USO - BRENVIA</h1>" +
      badge_ver() +
      "</div>"
      "<div class=\"bg-slate-900/80 border border-slate-700 rounded-lg p-4 text-xs "
      "text-slate-300 leading-relaxed h-80 overflow-y-auto space-y-3\">" +
      CLAUSULAS +
      "</div>"
      "<div class=\"flex justify-end\">"
      "<button type=\"button\" onclick=\"confirmarTerminos()\" class=\"bg-amber-500 "
      "text-slate-950 font-extrabold uppercase tracking-wider px-6 py-2 rounded-lg "
      "hover:bg-amber-400\">Aceptar y Continuar ➡️</button>"
      "</div></div>";
  return aplicacion::pagina_titulada("Términos y Condiciones", SCRIPT_TERMINOS, c);
}

namespace {

// Las clases de cada campo de los formularios del tablero.
constexpr const char* CLASES_CAMPO =
    "bg-slate-800 border border-slate-600 rounded-lg px-3 py-2 focus:border-amber-400 "
    "focus:outline-none";

// Las listas desplegables con los colores de la página y no con los del sistema: con su aspecto
// nativo, la ventana (WebKitGTK) las pinta con el tema claro del sistema y deja el texto claro de
// la página sobre blanco. Sin ese aspecto, la flecha va como imagen de fondo.
constexpr const char* CLASES_LISTA =
    "appearance-none [color-scheme:dark] bg-no-repeat bg-[length:1rem] "
    "bg-[position:right_0.5rem_center] pr-8 *:bg-slate-800 *:text-slate-100 ";
// Begins with a space because it goes right after the quote that closes the class attribute. Three
// levels of quoting meet here: double quotes for the attribute, &quot; for the CSS url() and
// single quotes inside the SVG. In the data address %3C and %3E are the angle brackets and %23 is
// the # of the colour, which left bare would start a fragment and cut the image short.
constexpr const char* FLECHA_LISTA =
    " style=\"background-image:url(&quot;data:image/svg+xml,%3Csvg "
    "xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20'%3E%3Cpath fill='%2394a3b8' "
    "d='M5 7l5 6 5-6z'/%3E%3C/svg%3E&quot;)\"";

// La cabecera: título, versión, el texto de estado y el botón de actualización. El título y el
// botón no se achican ni se parten; el estado toma el ancho que queda y, si es largo (el motivo
// de una descarga fallida), se parte en renglones dentro de su recuadro.
std::string cabecera_tablero(const std::string& estado) {
  // The script writes to lbl_estado and lbl_actualizada, so those ids must change in both places.
  // The state goes out already filled in, while the date line is empty until the first answer from
  // /estado-arca. With a valid date, mostrarActualizada() replaces that line's whole class
  // attribute, so a class added only here would be lost.
  return "<div class=\"flex justify-between items-center gap-4 border-b border-amber-500/30 "
         "pb-4\"><div class=\"shrink-0\"><div class=\"flex items-center gap-3\"><h1 "
         "class=\"text-2xl font-extrabold text-amber-400 tracking-wider "
         "whitespace-nowrap\">🛡️ "
         "BRENVIA</h1>" +
         badge_ver() +
         "</div><p class=\"text-xs text-slate-400\">SISTEMA DE AUDITORÍA DE COMPROBANTES "
         "FISCALES</p></div>"
         "<div class=\"flex items-center justify-end gap-3 min-w-0\"><div class=\"min-w-0\">"
         "<p id=\"recuadro_estado\" class=\"rounded-lg bg-slate-700 border border-slate-600 "
         "font-mono text-xs text-amber-300 px-3 py-1 break-words\">Estado: <b id=\"lbl_estado\" "
         "class=\"font-bold text-white\">" +
         escapar_html(estado) +
         "</b></p><p id=\"lbl_actualizada\" class=\"text-xs mt-1 text-right "
         "text-slate-400\"></p>" +
         linea_de_la_base() +
         "</div>"
         "<button type=\"button\" id=\"btn_actualizar\" onclick=\"forzarActualizacionARCA()\" "
         "class=\"shrink-0 whitespace-nowrap rounded-full bg-amber-500 text-slate-950 font-bold "
         "px-4 py-1 text-xs hover:bg-amber-400\">🔄 Actualizar ARCA</button></div></div>";
}

// 1. El formulario de auditoría, con los clientes guardados para elegir.
std::string formulario_auditoria(const std::string& opciones) {
  // The select has no name, so it is not sent: choosing a client copies it to cliente_input, the
  // one field that names the client. The uppercase class changes how the text looks, not the value
  // sent. data-aparte keeps the alerts button out of enviarUnaVez(), so it stays usable during an
  // upload. data-version covers `opciones` alone, without the placeholder, as /clientes does; if
  // the two differed, the first poll would replace lists that were already equal.
  return std::string(
             "<form id=\"form_auditoria\" action=\"/auditar\" method=\"post\" "
             "enctype=\"multipart/form-data\" onsubmit=\"return enviarConProgreso(this)\" "
             "class=\"md:col-span-2 bg-slate-900/60 border "
             "border-slate-700 rounded-xl "
             "p-5 space-y-3\">"
             "<h2 class=\"font-bold text-amber-400 uppercase tracking-wider text-base\">1. "
             "Auditoría de Comprobantes Recibidos</h2>"
             "<label class=\"block text-xs text-slate-300\">Cliente del Estudio:</label>"
             "<div class=\"flex items-center gap-3\">"
             "<select id=\"select_cliente\" onchange=\"seleccionarCliente(this.value)\" "
             "data-version=\"") +
         version_de(opciones) + "\" class=\"w-1/2 text-amber-300 " + CLASES_LISTA + CLASES_CAMPO +
         "\"" + FLECHA_LISTA + "><option value=\"\">-- Seleccionar cliente guardado --</option>" +
         opciones +
         "</select><button type=\"button\" data-aparte=\"1\" onclick=\"verAlertas()\" "
         "class=\"bg-slate-700 "
         "text-amber-300 border border-amber-500/40 rounded-lg px-3 py-2 text-xs font-bold "
         "whitespace-nowrap\">📋 Ver alertas</button>"
         "<span class=\"text-xs text-slate-400\">O escribir cliente nuevo ⬇️</span>"
         "</div>"
         "<input type=\"text\" id=\"cliente_input\" name=\"cliente\" required "
         "list=\"clientes_guardados\" autocomplete=\"off\" "
         "placeholder=\"EJ. RAZÓN SOCIAL O CLIENTE\" class=\"w-full font-bold uppercase " +
         CLASES_CAMPO + "\"><datalist id=\"clientes_guardados\">" + opciones +
         "</datalist>"
         "<label class=\"block text-xs text-slate-300\">Archivo Mis Comprobantes (.CSV, .TXT o "
         ".ZIP):</label>"
         "<input type=\"file\" name=\"file\" required accept=\".csv, .txt, .zip\" "
         "class=\"w-full text-xs text-slate-300 file:bg-amber-500 file:text-slate-950 "
         "file:border-0 file:rounded file:px-3 file:py-1 file:font-bold " +
         CLASES_CAMPO +
         "\">"
         "<button type=\"submit\" class=\"w-full bg-gradient-to-r from-amber-500 to-amber-600 "
         "hover:from-amber-400 hover:to-amber-500 text-slate-950 font-black uppercase py-3 "
         "rounded-lg\">🔍 Auditar y Cruzar Comprobantes</button></form>";
}

// 2. La consulta de un CUIT.
std::string formulario_consulta() {
  // A plain GET form with no script: the number travels in the address, so reloading the result
  // repeats the query without the browser asking to send a form again.
  return std::string(
             "<form action=\"/consultar-cuit-individual\" method=\"get\" "
             "class=\"bg-slate-900/60 border border-slate-700 rounded-xl p-4 space-y-3\">"
             "<h2 class=\"text-xs font-bold text-amber-400 uppercase tracking-wider\">2. "
             "Consulta Express CUIT</h2>"
             "<input type=\"text\" name=\"cuit\" required placeholder=\"Ej: 20123456789\" "
             "class=\"w-full font-mono font-bold text-amber-300 ") +
         CLASES_CAMPO +
         "\"><button type=\"submit\" class=\"w-full bg-slate-700 text-amber-400 border "
         "border-amber-500/40 rounded-lg py-2 text-xs font-bold\">🔎 Consultar CUIT</button>"
         "</form>";
}

// 3. La eliminación de un cliente guardado.
std::string formulario_eliminar(const std::string& opciones) {
  // The value sent is the group's name in capitals, not one stored spelling: if the history holds
  // "Sur" and "SUR", the list shows SUR once, and that is the key aplicar() erases.
  // confirmarEliminar() stops the sending on the placeholder or when the user cancels.
  // CLASES_LISTA ends in a space because CLASES_CAMPO follows it with no separator.
  return std::string(
             "<form action=\"/eliminar-cliente\" method=\"post\" onsubmit=\"return "
             "confirmarEliminar()\" class=\"bg-slate-900/60 border border-red-500/30 "
             "rounded-xl p-4 space-y-3\">"
             "<h2 class=\"text-xs font-bold text-red-400 uppercase tracking-wider\">3. "
             "Eliminar Cliente</h2>"
             "<select id=\"select_eliminar\" name=\"cliente_eliminar\" class=\"w-full "
             "text-xs text-slate-100 ") +
         CLASES_LISTA + CLASES_CAMPO + "\"" + FLECHA_LISTA +
         "><option value=\"\">-- Seleccionar --</option>" + opciones +
         "</select><button type=\"submit\" class=\"w-full bg-red-950/80 border border-red-700 "
         "text-red-300 hover:bg-red-900 rounded-lg py-2 text-xs font-bold\">🗑️ "
         "Eliminar</button>"
         "</form>";
}

// 4. La carga manual del padrón.
std::string formulario_carga_manual() {
  // Uses the same upload script as the audit form. It has no data-fases, so once the file is sent
  // the text stays at "Procesando…" until the answer replaces the page.
  return std::string(
             "<form action=\"/cargar-base-manual\" method=\"post\" "
             "enctype=\"multipart/form-data\" onsubmit=\"return enviarConProgreso(this)\" "
             "class=\"bg-slate-900/40 border "
             "border-slate-700/60 rounded-xl p-4 space-y-3\">"
             "<h2 class=\"text-xs font-bold text-slate-300 uppercase\">4. Cargar Base APOC "
             "(Offline)</h2>"
             "<input type=\"file\" name=\"file_apoc\" required class=\"w-full text-xs "
             "text-slate-300 ") +
         CLASES_CAMPO +
         "\"><button type=\"submit\" class=\"w-full bg-slate-700 text-slate-200 rounded-lg py-2 "
         "text-xs font-bold\">📥 Procesar Base Local</button></form>";
}

// 5. El backup y la restauración.
std::string bloque_resguardo() {
  // The visible restore button only opens the hidden file input; choosing a file calls
  // enviarRestauracion(). That function goes through enviarConProgreso() itself because
  // form.submit() does not fire onsubmit, and it calls submit() only when the result is true, that
  // is, without XMLHttpRequest. data-avance on the box puts the bar below both buttons and not
  // inside the half-width form. Backup sits outside the form, so it is not disabled during a
  // restoration.
  return std::string(
      "<div data-avance class=\"bg-slate-900/40 border border-slate-700/60 rounded-xl p-4 "
      "space-y-3\">"
      "<h2 class=\"text-xs font-bold text-amber-400 uppercase\">5. Resguardo (Backup .db)</h2>"
      "<div class=\"flex gap-3\">"
      "<button type=\"button\" onclick=\"descargarBackupNativo()\" class=\"w-1/2 "
      "bg-amber-500/20 border border-amber-500/50 text-amber-300 rounded-lg py-2 text-xs "
      "font-bold\">💾 Backup</button>"
      "<form action=\"/restaurar-backup\" method=\"post\" enctype=\"multipart/form-data\" "
      "data-fases=\"/estado-restauracion\" onsubmit=\"return enviarConProgreso(this)\" "
      "class=\"w-1/2\">"
      "<input type=\"file\" id=\"fileBackupInput\" name=\"file_backup\" required "
      "accept=\".db\" class=\"hidden\" onchange=\"enviarRestauracion(this)\">"
      "<button type=\"button\" onclick=\"document.getElementById('fileBackupInput').click()\" "
      "class=\"w-full bg-slate-700 text-slate-200 border border-slate-600 rounded-lg py-2 "
      "text-xs font-bold\">📥 Restaurar</button></form></div></div>");
}

// Una línea del panel de novedades: el cliente, cuántos comprobantes y su total, y el botón que
// corre su auditoría sin archivo nuevo.
std::string linea_novedad(const tipos::novedad& n) {
  const std::string nombre = escapar_html(n.cliente);
  // Sends the same fields as the audit form, with `file` present but empty. There is nothing to
  // upload, so onsubmit calls enviarUnaVez() directly: the first time it returns true and the
  // browser navigates as usual, and a repeated sending gets false. The hidden file input must not
  // be marked required, or the browser would block the form. A count of 1 reads "1 comprobante"; 0
  // or 2 take the plural.
  return "<form action=\"/auditar\" method=\"post\" enctype=\"multipart/form-data\" "
         "onsubmit=\"return enviarUnaVez(this)\" class=\"text-xs border-b border-slate-700/60 "
         "pb-2\"><input type=\"hidden\" name=\"cliente\" value=\"" +
         nombre +
         "\"><input type=\"file\" name=\"file\" class=\"hidden\">"
         "<span class=\"block font-bold text-white break-words\">" +
         nombre +
         "</span><div class=\"flex items-center justify-between gap-2 mt-1\">"
         "<span class=\"text-slate-400\">" +
         std::to_string(n.comprobantes) + (n.comprobantes == 1 ? " comprobante" : " comprobantes") +
         "</span><span class=\"font-mono text-amber-300 whitespace-nowrap\">" +
         aplicacion::formato_importe(n.total) +
         "</span><button type=\"submit\" class=\"bg-amber-500 text-slate-950 rounded px-2 py-1 "
         "font-bold\">Revisar</button></div></form>";
}

}  // namespace

// 6. Los clientes que toca el padrón de hoy.
std::string panel_novedades(const tipos::estado_novedades& e) {
  // The order of the cases matters: during a review neither an earlier failure nor an earlier list
  // is shown, and a failure is tested before the empty list, which would otherwise read as no news
  // for the clients.
  std::string cuerpo;
  if (e.revisando)
    cuerpo = "<p class=\"text-xs text-slate-400\">Revisando…</p>";
  else if (e.falla)
    cuerpo =
        "<p class=\"text-xs text-amber-300 break-words\">⚠️ No se pudo revisar el historial: " +
        escapar_html(*e.falla) + "</p>";
  else if (e.clientes.empty())
    cuerpo = "<p class=\"text-xs text-slate-400\">Sin novedades para sus clientes.</p>";
  else
    for (const auto& n : e.clientes) cuerpo += linea_novedad(n);
  // Cuántos son, arriba, para que una lista más larga que el panel no parezca terminar en el
  // último cliente que se ve; la lista se desplaza con una barra siempre visible.
  std::string cuantos;
  // Repeats the conditions above so the count appears only when the list does. One client gives "1
  // cliente con novedades"; twelve give "12 clientes con novedades".
  if (!e.revisando && !e.falla && !e.clientes.empty())
    cuantos = "<p id=\"cuantas_novedades\" class=\"text-xs text-slate-400\">" +
              std::to_string(e.clientes.size()) +
              (e.clientes.size() == 1 ? " cliente con novedades" : " clientes con novedades") +
              "</p>";
  // refrescarNovedades() takes the first data-version made of digits in the answer and swaps the
  // whole panel when it is not the one on screen. The attribute must therefore stay on this outer
  // element, and a visible change under the same number would not show until a reload. While the
  // number holds, the panel is left alone and keeps its scroll position and any button already
  // pressed.
  return "<div id=\"panel_novedades\" data-version=\"" + std::to_string(e.version) +
         "\" class=\"bg-slate-900/40 border border-slate-700/60 rounded-xl p-4 space-y-3\">"
         "<h2 class=\"text-xs font-bold text-amber-400 uppercase\">6. Novedades del Padrón</h2>" +
         cuantos +
         "<div id=\"lista_novedades\" class=\"lista-desplazable space-y-2 max-h-64 "
         "overflow-y-auto pr-2\">" +
         cuerpo + "</div></div>";
}

// The caller supplies the state and the clients, but the news and the batch card are read here
// from the registered sources. With none registered the page still comes out whole, with those
// parts in their default form.
std::string pagina_tablero(const std::string& estado, const std::vector<std::string>& clientes_db) {
  const std::string opciones = opciones_de(clientes_db);
  std::string c;
  c += "<div class=\"max-w-4xl mx-auto bg-slate-800 rounded-xl border border-slate-700 "
       "shadow-2xl p-6 space-y-6\">";
  c += cabecera_tablero(estado);
  // Primera grilla: auditoría, consulta y eliminación.
  c += "<div class=\"grid grid-cols-1 md:grid-cols-3 gap-6\">";
  c += formulario_auditoria(opciones);
  // Query and deletion are wrapped in one column because the audit form spans two of the three;
  // left loose, the deletion would drop to a second row.
  c += "<div class=\"flex flex-col justify-between gap-6\">";
  c += formulario_consulta();
  c += formulario_eliminar(opciones);
  c += "</div></div>";
  // Segunda grilla: carga manual y resguardo.
  c += "<div class=\"grid grid-cols-1 md:grid-cols-3 gap-4\">";
  c += formulario_carga_manual();
  c += bloque_resguardo();
  // Drawn by the same function that answers /novedades, so what a poll puts in its place has the
  // same shape and id.
  c += panel_novedades(novedades());
  c += "</div>";
  c += tarjeta_lote();
  c += "</div>";
  // SCRIPT_SUBIDAS has to go first. SCRIPT_TABLERO calls cadaTanto() as soon as it runs, and in
  // the opposite order `relojes` would still be undefined: push() would throw, cutting the script
  // short and leaving a timer that mostrarRespuesta() could not stop.
  return aplicacion::pagina_titulada("Brenvia", std::string(SCRIPT_SUBIDAS) + SCRIPT_TABLERO, c);
}

void registrar_rutas_tablero(fuentes_tablero fuentes) {
  // Stored before the routes are registered, so a request that reaches these handlers already
  // finds the sources in place.
  fuentes_registradas() = std::move(fuentes);
  using aplicacion::metodo;
  aplicacion::registrar_ruta({.verbo = metodo::get, .camino = "/", .manejador = home});
  aplicacion::registrar_ruta(
      {.verbo = metodo::post, .camino = "/aceptar-terminos", .manejador = aceptar_terminos});
  aplicacion::registrar_ruta(
      {.verbo = metodo::get, .camino = "/clientes", .manejador = lista_de_clientes});
  aplicacion::registrar_ruta(
      {.verbo = metodo::get, .camino = "/novedades", .manejador = [](const aplicacion::peticion&) {
         return aplicacion::respuesta_pagina(panel_novedades(novedades()));
       }});
}

}  // namespace brenvia::tablero
