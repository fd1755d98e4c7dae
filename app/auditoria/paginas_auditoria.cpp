// Páginas de resultado. Todo texto de la corrida pasa por escapar_html; los importes los arma la
// propia página y no tienen caracteres que escapar.
#include "auditoria/paginas_auditoria.h"

#include <charconv>
#include <cmath>

#include "web/marco_pagina.h"

namespace brenvia::auditoria {

using aplicacion::escapar_html;
using aplicacion::formato_importe;

namespace {

// Las celdas de la tabla de hallazgos son justas y sus textos se parten en renglones, para que
// las nueve columnas quepan en la ventana (1180 px) sin barra de desplazamiento; las cifras, las
// fechas y los CUIT no se parten.
std::string celda_encabezado(const char* texto, const char* alineacion) {
  // Both arguments go into the markup unescaped. The two tables that call this pass fixed strings;
  // a heading built from run data would have to go through escapar_html first.
  return std::string("<th class=\"px-2 py-2 align-bottom ") + alineacion + "\">" + texto + "</th>";
}

// contenido_html is inserted as it comes, because some callers pass markup (the badge in fila) and
// others plain text. Escaping is therefore the caller's job: each text of a comprobante or
// hallazgo is wrapped in escapar_html at the call, while the output of formato_importe goes in
// directly.
std::string celda(const char* clases, const std::string& contenido_html) {
  return std::string("<td class=\"px-2 py-2 align-top ") + clases + "\">" + contenido_html +
         "</td>";
}

// Un entero con "." entre los miles, como se escriben las cantidades en la página.
std::string con_miles(std::size_t n) {
  const std::string cifras = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < cifras.size(); ++i) {
    // A dot goes before a digit when the digits left, counting that one, are a multiple of three.
    // For 1234567 (7 digits) that happens at i = 1 (6 left) and i = 4 (3 left), giving 1.234.567.
    // The i > 0 test matters for lengths such as 3 or 6: without it 123 would come out as .123.
    if (i > 0 && (cifras.size() - i) % 3 == 0) s += '.';
    s += cifras[i];
  }
  return s;
}

// Los avisos de cortes como párrafos de la página (nada si no hubo cortes).
std::string parrafos_de_cortes(const cortes_de_ingreso& cortes) {
  std::string html;
  // avisos_de_cortes returns plain sentences, which are escaped here. With no cuts the loop does
  // not run and the result is an empty string, so the pages can concatenate it without checking
  // first.
  for (const auto& aviso : avisos_de_cortes(cortes))
    html += "<p class=\"text-xs text-amber-300 my-1\">" + escapar_html(aviso) + "</p>";
  return html;
}

// La frase de lo leído como párrafo de la página.
std::string parrafo_de_lectura(const lectura_del_archivo& leido) {
  // The sentence is escaped as a whole because it can carry leido.origen, which is data of the run
  // and not text of the page.
  return "<p class=\"text-sm text-slate-300 my-1\" id=\"lectura\">" +
         escapar_html(frase_de_lectura(leido)) + "</p>";
}

// Lo que se encontró en un archivo sin comprobantes: de dónde se leyó, cuántas líneas con texto
// tiene y la primera, y los CUIT en notación científica.
std::string lo_encontrado(const lectura_del_archivo& leido) {
  // Builds the body shared by pagina_sin_comprobantes and the notice box of pagina_hallazgos. It
  // already ends with the scientific notation warning, so a page that includes this fragment must
  // not add that warning again, or the id notacion_cientifica would appear twice.
  std::string html;
  auto parrafo = [&html](const std::string& texto) {
    html += "<p class=\"text-sm text-slate-300 mb-2\">" + escapar_html(texto) + "</p>";
  };
  if (!leido.origen.empty()) parrafo("Se leyó " + leido.origen + ".");
  // A file with no text at all gets its own sentence, because there is no first line to quote. The
  // other branch states that no line has an 11-digit CUIT, so this function only fits a reading
  // that gave zero comprobantes; both callers are pages for that case.
  if (leido.lineas_con_texto == 0) {
    parrafo("El archivo no tiene ninguna línea con texto.");
  } else {
    parrafo((leido.lineas_con_texto == 1
                 ? std::string("Tiene 1 línea con texto")
                 : "Tiene " + con_miles(leido.lineas_con_texto) + " líneas con texto") +
            ", pero ninguna con un CUIT de 11 dígitos. La primera dice:");
    // The quoted line comes straight from the uploaded file, so it is escaped. whitespace-pre-wrap
    // keeps its spacing, which helps to recognise separators, and break-all lets a very long line
    // without spaces wrap inside the card instead of widening it.
    html +=
        "<pre class=\"bg-slate-950 text-slate-300 p-3 rounded-lg text-xs text-left "
        "whitespace-pre-wrap break-all mb-3\">" +
        escapar_html(leido.primera_linea) + "</pre>";
  }
  if (leido.notacion_cientifica > 0)
    html += "<p class=\"text-sm font-bold text-amber-300 mb-2\" id=\"notacion_cientifica\">" +
            escapar_html(frase_de_notacion_cientifica(leido.notacion_cientifica)) + "</p>";
  return html;
}

// La sección de los comprobantes del archivo con el CUIT de emisor inválido (nada si no hay): el
// aviso de qué significa y su tabla. No cambia nada de lo guardado ni de lo que se informa.
std::string seccion_cuits_invalidos(const lectura_del_archivo& leido) {
  // The count and the list are separate: cuits_invalidos is the total and con_cuit_invalido holds
  // the rows to show, which can be fewer. The heading sentence uses the total and the table uses
  // the list.
  const std::size_t n = leido.cuits_invalidos;
  if (n == 0) return "";
  std::string filas;
  for (const auto& c : leido.con_cuit_invalido)
    filas +=
        "<tr class=\"border-b border-slate-700\">" +
        celda("text-slate-300 whitespace-nowrap", escapar_html(c.fecha_factura)) +
        celda("font-mono font-bold text-amber-300 whitespace-nowrap", escapar_html(c.cuit_emisor)) +
        celda("text-slate-200 break-words", escapar_html(c.razon_social)) +
        celda("font-mono text-right text-slate-300 whitespace-nowrap",
              formato_importe(c.imp_total)) +
        "</tr>";
  std::string mostrados;
  // Only a shortened list gets this sentence. With 1500 invalid CUITs and 200 rows kept, the text
  // says 1.500 comprobantes and adds that the first 200 are shown; with 3 and 3 nothing is added.
  if (leido.con_cuit_invalido.size() < n)
    mostrados = " Se muestran los primeros " + con_miles(leido.con_cuit_invalido.size()) + ".";
  return "<section id=\"cuits_invalidos\" class=\"text-left border border-amber-500/50 "
         "rounded-lg p-4 mb-6\"><h2 class=\"font-extrabold text-amber-400 mb-1\">🧾 CUIT DE "
         "EMISOR INVÁLIDO</h2><p class=\"text-xs text-slate-300 mb-3\">" +
         (n == 1 ? std::string("1 comprobante de este archivo tiene")
                 : con_miles(n) + " comprobantes de este archivo tienen") +
         " un CUIT de emisor cuyo dígito verificador no corresponde: ese CUIT no puede existir y "
         "ninguna lista puede marcarlo. Revíselos con el cliente." +
         mostrados +
         "</p><div class=\"overflow-x-auto\"><table class=\"w-full text-left text-xs\"><thead "
         "class=\"uppercase text-amber-400 border-b border-slate-700\"><tr>" +
         celda_encabezado("Fecha Factura", "text-left") +
         celda_encabezado("CUIT Emisor", "text-left") +
         celda_encabezado("Razón Social", "text-left") + celda_encabezado("Total", "text-right") +
         "</tr></thead><tbody>" + filas + "</tbody></table></div></section>";
}

std::string fila(const hallazgo& h) {
  // The colour depends only on es_nuevo, red for a new one and amber for the rest. The wording
  // inside the badge comes separately from h.deteccion.
  const char* badge_clase = h.es_nuevo ? "bg-red-600 text-white" : "bg-amber-500 text-slate-950";
  std::string f = "<tr class=\"bg-slate-800 border-b border-slate-700\">";
  // The cells must be added in the same order as the nine headings in pagina_tabla_hallazgos,
  // since nothing but position ties a value to its column. A column added or moved here has to
  // change there too.
  f += celda("font-semibold text-white break-words", escapar_html(h.cliente));
  f += celda("font-medium text-slate-300 whitespace-nowrap", escapar_html(h.fecha_factura));
  f += celda("font-mono font-bold text-red-400 whitespace-nowrap", escapar_html(h.cuit_emisor));
  f += celda("font-bold text-slate-200 break-words", escapar_html(h.razon_social));
  f += celda("font-mono text-right text-slate-300 whitespace-nowrap", formato_importe(h.imp_neto));
  f += celda("font-mono text-right text-red-400 font-bold whitespace-nowrap",
             formato_importe(h.imp_iva));
  f += celda("font-mono text-right font-bold text-amber-300 whitespace-nowrap",
             formato_importe(h.imp_total));
  f +=
      celda("text-center font-bold text-red-400 whitespace-nowrap", escapar_html(h.inclusion_apoc));
  f += celda("text-center", std::string("<span class=\"") + badge_clase +
                                " inline-block text-xs px-2 py-1 rounded-lg font-bold shadow\">" +
                                escapar_html(h.deteccion) + "</span>");
  f += "</tr>";
  return f;
}

}  // namespace

std::string frase_de_lectura(const lectura_del_archivo& leido) {
  // This test comes first because without an upload the counts describe no file: a zero below
  // would read as a file in which nothing was found.
  if (!leido.hubo_archivo)
    return "No se subió ningún archivo: se cruzaron los comprobantes ya guardados del cliente.";
  const std::string& o = leido.origen;
  // Joins the preposition with the origin in correct Spanish. rfind with position 0 can only match
  // at the start, so it works as a prefix test. An origin such as "el archivo X" loses its first 3
  // characters and becomes "del archivo X", "la hoja X" becomes "de la hoja X", and an empty one
  // falls back to "del archivo".
  const std::string de = o.empty()                ? "del archivo"
                         : o.rfind("el ", 0) == 0 ? "del " + o.substr(3)
                                                  : "de " + o;
  const std::size_t n = leido.comprobantes, m = leido.nuevos;
  std::string nuevos = m == 0   ? "ninguno nuevo: ya estaban guardados"
                       : m == 1 ? "1 nuevo"
                                : con_miles(m) + " nuevos";
  // With 1250 read and 3 new this ends in "1.250 (3 nuevos)." When n is 0 the parenthesis is
  // dropped; otherwise, m also being 0, the sentence would claim that the comprobantes were
  // already saved when none was read. The result is plain text, and the caller escapes it.
  return "Comprobantes leídos " + de + ": " + con_miles(n) + (n == 0 ? "" : " (" + nuevos + ")") +
         ".";
}

std::string frase_de_notacion_cientifica(std::size_t lineas) {
  // Zero gives an empty string rather than a sentence about 0 comprobantes. The pages still test
  // the count themselves, because they wrap the sentence in a paragraph that would otherwise be
  // left empty.
  if (lineas == 0) return "";
  return (lineas == 1 ? std::string("1 comprobante tiene")
                      : con_miles(lineas) + " comprobantes tienen") +
         " el CUIT en notación científica (Excel lo redondeó): exporte de nuevo el archivo sin "
         "abrirlo en Excel.";
}

std::vector<std::string> avisos_de_cortes(const cortes_de_ingreso& cortes) {
  // Collects at most three notices, in a fixed order: client, emitter names, dates. They are plain
  // text with no markup, so whoever puts them in HTML has to escape them, as parrafos_de_cortes
  // does.
  std::vector<std::string> avisos;
  if (cortes.cliente)
    avisos.push_back(
        "El nombre del cliente superaba los 1.000 caracteres y se guardó cortado (termina en "
        "«…»).");
  // The count is declared in the condition itself, so zero skips the notice. One and many have
  // separate full sentences because the noun, the verbs and the participle all change in number.
  // The date notice below follows the same pattern.
  if (std::size_t n = cortes.razones_sociales)
    avisos.push_back(n == 1 ? "1 nombre de emisor superaba los 1.000 caracteres y se guardó "
                              "cortado (termina en «…»)."
                            : con_miles(n) +
                                  " nombres de emisor superaban los 1.000 caracteres y se "
                                  "guardaron cortados (terminan en «…»).");
  if (std::size_t n = cortes.fechas)
    avisos.push_back(n == 1 ? "1 fecha de factura superaba los 1.000 caracteres y se guardó "
                              "cortada (termina en «…»)."
                            : con_miles(n) +
                                  " fechas de factura superaban los 1.000 caracteres y se "
                                  "guardaron cortadas (terminan en «…»).");
  return avisos;
}

// La tabla de hallazgos con su título (ya en HTML), su bajada y el enlace que los exporta.
std::string pagina_tabla_hallazgos(const std::string& titulo_html, const char* bajada,
                                   const std::string& enlace_exportar,
                                   const std::vector<hallazgo>& hallazgos,
                                   const std::string& avisos_html, const std::string& pie_html,
                                   const std::string& otros_botones_html) {
  // Assembles the table page from pieces that are already HTML. None of the string parameters is
  // escaped here, including bajada and enlace_exportar, so a caller must escape any run data it
  // puts in them. Only the rows are protected on the way, by fila, and they keep the order of
  // hallazgos. An empty list still gives a valid page, with headings and no rows.
  std::string filas_html;
  for (const auto& h : hallazgos) filas_html += fila(h);
  std::string c =
      "<div class=\"max-w-7xl mx-auto bg-slate-800 p-6 rounded-xl border border-slate-700 "
      "shadow-2xl\">"
      "<div class=\"flex justify-between items-center mb-4 border-b border-slate-700 pb-4\">"
      "<div><h1 class=\"text-2xl font-black text-red-500\">" +
      titulo_html + "</h1><p class=\"text-xs text-slate-400\">" + bajada + "</p>" + avisos_html +
      "</div><div class=\"flex shrink-0 gap-2\">" + otros_botones_html + "<a href=\"" +
      enlace_exportar +
      "\" class=\"shrink-0 whitespace-nowrap bg-emerald-600 text-white font-bold px-4 py-2 "
      "rounded-lg text-sm\">📊 Exportar a Excel</a></div></div>"
      "<div class=\"overflow-x-auto rounded-lg border border-slate-700 mb-6\">"
      "<table class=\"w-full text-left text-xs\">"
      "<thead class=\"bg-slate-900 uppercase text-xs text-amber-400 border-b "
      "border-slate-700\"><tr>" +
      celda_encabezado("Cliente", "text-left") + celda_encabezado("Fecha Factura", "text-left") +
      celda_encabezado("CUIT Emisor", "text-left") + celda_encabezado("Razón Social", "text-left") +
      celda_encabezado("Imp. Neto", "text-right") + celda_encabezado("IVA", "text-right") +
      celda_encabezado("Total", "text-right") +
      celda_encabezado("Publicación ARCA", "text-center") +
      celda_encabezado("Detalle Notificación", "text-center") + "</tr></thead><tbody>" +
      filas_html + "</tbody></table></div>" + pie_html +
      "<a href=\"/\" class=\"bg-slate-700 text-white px-6 py-2.5 rounded-lg font-bold "
      "text-sm\">⬅️ Volver al Inicio</a></div>";
  // The fragment in c has no page frame of its own; pagina_simple turns it into the response page.
  return aplicacion::pagina_simple(c);
}

std::string pagina_hallazgos(const std::string& cliente, const std::vector<hallazgo>& hallazgos,
                             const cortes_de_ingreso& cortes, const lectura_del_archivo& leido) {
  // This is the usual text: what was read, then any cuts. The branches below either replace it or
  // add to it.
  std::string avisos = parrafo_de_lectura(leido) + parrafos_de_cortes(cortes);
  // A file was uploaded but gave no comprobantes, so the findings can only come from what the
  // client had saved before, and the box says so. The assignment discards the text built above,
  // which is why the cut notices are appended again at the end of the box. The scientific notation
  // case is an else branch because lo_encontrado already prints that warning inside the box.
  if (leido.hubo_archivo && leido.comprobantes == 0)
    avisos =
        "<div class=\"border border-amber-500/50 rounded-lg p-3 my-2\" id=\"sin_comprobantes\">"
        "<p class=\"font-extrabold text-amber-400 mb-1\">⚠️ NO SE LEYÓ NINGÚN "
        "COMPROBANTE</p>" +
        lo_encontrado(leido) +
        "<p class=\"text-xs text-slate-400\">Estos hallazgos son de comprobantes ya guardados del "
        "cliente, que se cruzaron igual con el padrón.</p></div>" +
        parrafos_de_cortes(cortes);
  else if (leido.notacion_cientifica > 0)
    avisos += "<p class=\"text-xs font-bold text-amber-300 my-1\" id=\"notacion_cientifica\">" +
              escapar_html(frase_de_notacion_cientifica(leido.notacion_cientifica)) + "</p>";
  // cliente is escaped here because the title parameter is taken as finished HTML. The invalid
  // CUIT section travels as the page footer and so appears under the table; with no invalid CUITs
  // it is an empty string and adds nothing.
  return pagina_tabla_hallazgos("⚠️ ALERTA NOVEDADES ARCA - " + escapar_html(cliente),
                                "BRENVIA - COMPROBANTES QUE INGRESARON AL PADRÓN APOC",
                                "/exportar-excel", hallazgos, avisos,
                                seccion_cuits_invalidos(leido));
}

// Designated initializers must follow the order in which estilo_tarjeta declares its members, so a
// new field has to be inserted in its place and not simply at the end. The same holds for the
// other styles below.
const aplicacion::estilo_tarjeta ESTILO_SIN_NOVEDADES{
    .ancho = "max-w-3xl",
    .relleno = "p-8",
    .borde = "border-emerald-500/40",
    .centrada = true,
    .sombra = true,
    .clases_titulo = "text-3xl font-extrabold text-emerald-400 mb-2",
    .clases_enlace = "bg-amber-500 text-slate-950 font-bold px-6 py-2.5 rounded-lg text-sm"};

std::string pagina_sin_novedades(const std::string& cliente, const cortes_de_ingreso& cortes,
                                 const lectura_del_archivo& leido, std::size_t alertas_dadas) {
  // Picks one of three closing texts. The default says that all CUITs are clean, so it may stand
  // only when there are neither alerts already given nor invalid CUITs. The tests run from weaker
  // to stronger and each one overwrites the string, so alerts win when both conditions hold.
  std::string historial =
      "<p class=\"text-xs text-slate-400 mb-6\">Todos los CUITs de este período y del historial "
      "se encuentran limpios en el padrón de ARCA.</p>";
  // Con comprobantes de CUIT inválido tampoco: la sección de abajo los muestra.
  if (alertas_dadas == 0 && leido.cuits_invalidos > 0)
    historial =
        "<p class=\"text-xs text-slate-400 mb-6\">Ningún comprobante nuevo o pendiente de este "
        "cliente tiene su emisor en el padrón de ARCA.</p>";
  // With alerts already given, the emitters of older comprobantes are still in the padrón even
  // though nothing new turned up, so the text is limited to new or pending ones and links to the
  // rest. For instance, 2 alerts give "2 alertas ya informadas". The client name goes into the
  // query through codificar_porciento, not escapar_html: a name containing an ampersand would
  // otherwise be cut short at that character.
  if (alertas_dadas > 0)
    historial =
        "<p class=\"text-xs text-slate-400 mb-2\">Ningún comprobante nuevo o pendiente de este "
        "cliente tiene su emisor en el padrón de ARCA.</p>"
        "<p class=\"text-sm font-bold text-amber-300 mb-6\" id=\"alertas_dadas\">" +
        (alertas_dadas == 1
             ? std::string("Este cliente tiene 1 alerta ya informada")
             : "Este cliente tiene " + con_miles(alertas_dadas) + " alertas ya informadas") +
        " que siguen en el padrón: <a href=\"/alertas?cliente=" +
        aplicacion::codificar_porciento(cliente) +
        "\" class=\"underline text-amber-400\">📋 Ver alertas</a></p>";
  // Each element of the list is a finished HTML fragment, shown in this order. Fragments that do
  // not apply, such as the cuts or the notation warning, are empty strings, so the list keeps the
  // same shape in each case.
  return aplicacion::pagina_mensaje(
      ESTILO_SIN_NOVEDADES, "<div class=\"text-6xl mb-4\">🎉</div>", "¡SIN NOVEDADES APÓCRIFAS!",
      {"<p class=\"text-slate-300 font-semibold mb-2\">Se procesó con éxito la auditoría del "
       "cliente <strong class=\"text-amber-400\">" +
           escapar_html(cliente) + "</strong>.</p>",
       parrafo_de_lectura(leido), parrafos_de_cortes(cortes),
       leido.notacion_cientifica > 0
           ? "<p class=\"text-sm font-bold text-amber-300 mb-2\" id=\"notacion_cientifica\">" +
                 escapar_html(frase_de_notacion_cientifica(leido.notacion_cientifica)) + "</p>"
           : "",
       historial, seccion_cuits_invalidos(leido)},
      "⬅️ Volver al Inicio");
}

std::string pagina_sin_comprobantes(const std::string& cliente, const lectura_del_archivo& leido,
                                    const cortes_de_ingreso& cortes, bool padron_vacio) {
  // Amber instead of green, since the audit ended without findings but the file contributed
  // nothing. The caller should choose this page only when the cross with the saved comprobantes,
  // if there was a padrón, also found nothing, because the closing text states exactly that.
  const aplicacion::estilo_tarjeta e{
      .ancho = "max-w-3xl",
      .relleno = "p-8",
      .borde = "border-amber-500/50",
      .centrada = true,
      .sombra = true,
      .clases_titulo = "text-3xl font-extrabold text-amber-400 mb-2",
      .clases_enlace = "bg-amber-500 text-slate-950 font-bold px-6 py-2.5 rounded-lg text-sm"};
  // padron_vacio decides the last paragraph: with no padrón loaded, the page must not say that the
  // saved comprobantes were crossed and found absent from it. The notation warning is not added
  // here because lo_encontrado brings it.
  return aplicacion::pagina_mensaje(
      e, "", "⚠️ NO SE LEYÓ NINGÚN COMPROBANTE",
      {"<p class=\"text-slate-300 font-semibold mb-2\">El archivo subido para el cliente <strong "
       "class=\"text-amber-400\">" +
           escapar_html(cliente) +
           "</strong> no tiene ningún comprobante que se pueda leer: no se guardó nada de "
           "él.</p>",
       parrafo_de_lectura(leido), lo_encontrado(leido), parrafos_de_cortes(cortes),
       padron_vacio
           ? "<p class=\"text-xs text-slate-400 mb-6\">Tampoco hay ninguna base APOC "
             "cargada con qué cruzar los comprobantes ya guardados del cliente.</p>"
           : "<p class=\"text-xs text-slate-400 mb-6\">Los comprobantes ya guardados del "
             "cliente se cruzaron igual con el padrón: ninguno tiene su emisor en él.</p>"},
      "⬅️ Volver al Inicio");
}

std::string pagina_sin_base_apoc(const std::string& cliente, const cortes_de_ingreso& cortes,
                                 const lectura_del_archivo& leido) {
  // Meant for a run that saved its comprobantes but had no padrón to compare them with. The text
  // avoids any verdict on the emitters and says that the cross is still to come. The invalid CUIT
  // section is shown all the same, because a check digit can be verified without a padrón.
  aplicacion::estilo_tarjeta e{.ancho = "max-w-3xl",
                               .relleno = "p-8",
                               .borde = "border-amber-500/50",
                               .centrada = true,
                               .sombra = true,
                               .clases_titulo = "text-3xl font-extrabold text-amber-400 mb-2",
                               .clases_enlace =
                                   "bg-amber-500 text-slate-950 font-bold px-6 py-2.5 rounded-lg "
                                   "text-sm"};
  return aplicacion::pagina_mensaje(
      e, "", "⚠️ SIN BASE APOC CARGADA",
      {"<p class=\"text-slate-300 font-semibold mb-2\">Se procesó la auditoría del cliente "
       "<strong class=\"text-amber-400\">" +
           escapar_html(cliente) + "</strong>, pero no hay ninguna base APOC con qué cruzarla.</p>",
       parrafo_de_lectura(leido), parrafos_de_cortes(cortes),
       "<p class=\"text-xs text-slate-400 mb-6\">Los comprobantes quedaron guardados y se cruzarán "
       "en cuanto se cargue la base APOC.</p>",
       seccion_cuits_invalidos(leido)},
      "⬅️ Volver al Inicio");
}

// Takes the error as plain text and escapes it, since a message may quote file content or
// characters that HTML would interpret. The pre element keeps its line breaks, and overflow-x-auto
// lets long lines scroll inside the card.
std::string pagina_error_auditoria(const std::string& err_msg) {
  aplicacion::estilo_tarjeta e{
      .ancho = "max-w-3xl",
      .relleno = "p-6",
      .borde = "border-red-500/50",
      .centrada = false,
      .sombra = true,
      .clases_titulo = "text-2xl font-bold text-red-500 mb-2",
      .clases_enlace = "bg-slate-700 text-white px-6 py-2 rounded-lg font-bold"};
  return aplicacion::pagina_mensaje(
      e, "", "❌ ERROR AL PROCESAR",
      {"<pre class=\"bg-slate-950 text-red-400 p-4 rounded-lg text-xs overflow-x-auto mb-6\">" +
       escapar_html(err_msg) + "</pre>"},
      "⬅️ Volver a Cargar");
}

std::string pagina_guardado_sin_cruce(const std::string& cliente, const lectura_del_archivo& leido,
                                      const std::string& err_msg) {
  // Its fixed sentences promise two things: the comprobantes were saved, and none was marked as
  // informed. It is therefore valid only for a failure after the save and with no marks kept; an
  // error before the save belongs to pagina_error_auditoria, which makes no such promise.
  aplicacion::estilo_tarjeta e{.ancho = "max-w-3xl",
                               .relleno = "p-6",
                               .borde = "border-amber-500/50",
                               .centrada = false,
                               .sombra = true,
                               .clases_titulo = "text-2xl font-bold text-amber-400 mb-2",
                               .clases_enlace =
                                   "bg-slate-700 text-white px-6 py-2 rounded-lg "
                                   "font-bold"};
  // The order matters to the reader: first that the data is stored, then how much was read, then
  // the error, and last how to recover. Auditing the client again without a file is enough,
  // because the saved comprobantes are still pending and take part in the next cross.
  return aplicacion::pagina_mensaje(
      e, "", "⚠️ COMPROBANTES GUARDADOS, CRUCE SIN TERMINAR",
      {"<p class=\"text-slate-300 font-semibold mb-2\">Los comprobantes del cliente <strong "
       "class=\"text-amber-400\">" +
           escapar_html(cliente) +
           "</strong> quedaron guardados en el historial, pero la auditoría falló después, al "
           "cruzarlos con la base APOC:</p>",
       parrafo_de_lectura(leido),
       "<pre class=\"bg-slate-950 text-amber-300 p-4 rounded-lg text-xs overflow-x-auto mb-4\">" +
           escapar_html(err_msg) + "</pre>",
       "<p class=\"text-xs text-slate-400 mb-6\">No se marcó ningún comprobante como informado. "
       "Para ver sus alertas, vuelva a auditar al cliente sin archivo nuevo (el botón «Revisar» "
       "del panel 6 lo hace).</p>"},
      "⬅️ Volver al Inicio");
}

}  // namespace brenvia::auditoria
