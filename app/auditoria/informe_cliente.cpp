// La página del informe lleva su propio estilo, claro y pensado para el papel: no usa el script
// de estilos del programa (oscuro, de pantalla), así lo que se imprime no depende de él.
#include "auditoria/informe_cliente.h"

#include "auditoria/paginas_auditoria.h"
#include "web/marco_pagina.h"

namespace brenvia::auditoria {

namespace {

using aplicacion::escapar_html;
using aplicacion::formato_importe;

// The page's only style sheet, so its selectors must match the class names written below: "num"
// and "cuit" from fila, "totales" from tabla, "datos", "explicacion" and "acciones" from
// pagina_informe. table-header-group is what repeats the column headings on each printed sheet,
// and break-inside keeps a row from being split between two. In print the buttons vanish and the
// body padding drops to zero, leaving the @page margins alone.
constexpr const char* ESTILO_INFORME =
    "<style>@page{size:A4;margin:14mm 12mm}"
    "body{margin:0;padding:24px;background:#fff;color:#0f172a;"
    "font-family:ui-sans-serif,system-ui,sans-serif;font-size:11pt;line-height:1.4}"
    "h1{font-size:18pt;margin:0 0 8px}"
    ".datos p{margin:2px 0}.explicacion{margin:12px 0 16px;color:#334155}"
    "table{width:100%;border-collapse:collapse;font-size:9pt}"
    "thead{display:table-header-group}tr{break-inside:avoid}"
    "th{background:#e2e8f0;text-align:left;padding:5px 6px;border-bottom:2px solid #0f172a}"
    "td{padding:4px 6px;border-bottom:1px solid #cbd5e1;vertical-align:top}"
    ".num{text-align:right;white-space:nowrap}.cuit{font-family:ui-monospace,monospace;"
    "white-space:nowrap}.totales{margin-top:12px;font-weight:bold}"
    ".acciones{margin-bottom:16px}.acciones button,.acciones a{font:inherit;font-weight:bold;"
    "padding:6px 14px;border-radius:6px;border:1px solid #0f172a;background:#f59e0b;"
    "color:#0f172a;text-decoration:none;margin-right:8px;cursor:pointer}"
    ".acciones a{background:#e2e8f0}"
    "@media print{.acciones{display:none}body{padding:0}}</style>";

// "AAAA-MM-DD HH:MM" como "dd/mm/aaaa HH:MM"; otro texto, tal cual.
std::string fecha_legible(const std::string& sello) {
  // Only the length and three separators are checked, not the digits. The length test must come
  // first, because it makes the fixed indexes valid for short or empty text.
  if (sello.size() != 16 || sello[4] != '-' || sello[7] != '-' || sello[10] != ' ') return sello;
  // "2024-03-05 14:30" gives "05", "03" and "2024", then " 14:30": the last piece starts at the
  // space, so none is added.
  return sello.substr(8, 2) + "/" + sello.substr(5, 2) + "/" + sello.substr(0, 4) +
         sello.substr(10);
}

// Inserts html verbatim, so callers must escape any stored text first. An empty clase omits the
// class attribute; a null one is not allowed, since it is dereferenced.
std::string celda(const char* clase, const std::string& html) {
  return std::string("<td") + (*clase ? std::string(" class=\"") + clase + "\"" : "") + ">" + html +
         "</td>";
}

// The seven cells must keep the order of the headings in tabla, since nothing else ties a value to
// its column.
std::string fila(const hallazgo& h) {
  return "<tr>" + celda("", escapar_html(h.fecha_factura)) +
         celda("cuit", escapar_html(h.cuit_emisor)) + celda("", escapar_html(h.razon_social)) +
         celda("num", formato_importe(h.imp_neto)) + celda("num", formato_importe(h.imp_iva)) +
         celda("num", formato_importe(h.imp_total)) + celda("", escapar_html(h.inclusion_apoc)) +
         "</tr>";
}

// La suma de los importes que hay (uno ausente no suma).
double suma(const std::vector<hallazgo>& hs, std::optional<double> hallazgo::*campo) {
  // Starting from zero means an empty list, or a column with every amount absent, totals 0.
  // Amounts of 100, absent and 50 give 150.
  double s = 0;
  for (const auto& h : hs)
    if (h.*campo) s += *(h.*campo);
  return s;
}

// With no findings it returns a sentence instead, so the page then has neither a table nor the
// "totales" element.
std::string tabla(const std::vector<hallazgo>& observados) {
  if (observados.empty())
    return "<p><strong>No hay comprobantes observados:</strong> ningún comprobante informado de "
           "este cliente tiene hoy su emisor en el padrón APOC.</p>";
  std::string filas;
  for (const auto& h : observados) filas += fila(h);
  const std::size_t n = observados.size();
  // The count includes rows whose amounts are absent. Each total adds its own column, so Total is
  // not computed from Neto plus IVA and may differ from them.
  return "<table><thead><tr><th>Fecha Factura</th><th>CUIT Emisor</th><th>Razón Social</th>"
         "<th class=\"num\">Imp. Neto</th><th class=\"num\">IVA</th><th class=\"num\">Total</th>"
         "<th>Inclusión APOC</th></tr></thead><tbody>" +
         filas + "</tbody></table><p class=\"totales\" id=\"totales\">Totales (" +
         std::to_string(n) + (n == 1 ? " comprobante" : " comprobantes") + "): Neto " +
         formato_importe(suma(observados, &hallazgo::imp_neto)) + " · IVA " +
         formato_importe(suma(observados, &hallazgo::imp_iva)) + " · Total " +
         formato_importe(suma(observados, &hallazgo::imp_total)) + "</p>";
}

}  // namespace

std::string pagina_informe(const datos_informe& d) {
  // Escaped once for the title and the body. The link back encodes the raw d.cliente instead: from
  // this copy, a name like "A&B" would carry "&amp;" into the query.
  const std::string cliente = escapar_html(d.cliente);
  // The date is rearranged before escaping because fecha_legible relies on exact positions and
  // returns unrecognised text unchanged, which still needs escaping.
  const std::string frescura =
      d.padron_actualizado.empty()
          ? std::string("Base APOC sin fecha de actualización conocida")
          : "Base APOC actualizada el " + escapar_html(fecha_legible(d.padron_actualizado));
  return "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"UTF-8\"><title>Informe de "
         "comprobantes observados - " +
         cliente + "</title>" + ESTILO_INFORME +
         "</head><body><div class=\"acciones\"><button type=\"button\" "
         "onclick=\"window.print()\">Imprimir</button><a href=\"/alertas?cliente=" +
         aplicacion::codificar_porciento(d.cliente) +
         "\">⬅️ Volver a las alertas</a></div>"
         "<h1>Informe de comprobantes observados</h1><div class=\"datos\"><p>Cliente: "
         "<strong id=\"informe_cliente\">" +
         cliente + "</strong></p><p>Fecha: " + escapar_html(d.fecha) + "</p><p id=\"frescura\">" +
         frescura +
         "</p></div><p class=\"explicacion\">La base APOC es la lista pública de ARCA de "
         "contribuyentes cuyas facturas se consideran apócrifas: comprobantes que no respaldan "
         "operaciones reales. Los comprobantes de esta lista fueron emitidos por contribuyentes "
         "que hoy figuran en ella, y su crédito fiscal o su gasto pueden ser impugnados. "
         "Revíselos con el estudio antes de su próxima declaración jurada.</p>" +
         tabla(d.observados) + "</body></html>";
}

}  // namespace brenvia::auditoria
