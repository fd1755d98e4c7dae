// libxlsxwriter 1.1.4 solo escribe a un archivo: se le da el archivo de trabajo de la plataforma
// (en Linux uno anónimo en memoria, con una carpeta en memoria para sus temporales; en Windows
// uno en %TEMP% que se borra enseguida), y después se leen esos bytes. Los números los escribe
// con "%.16G", así que el locale numérico debe ser "C".
#include "auditoria/exportacion_excel.h"

#include <unicode/uchar.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "entrada/texto_subido.h"
#include "plataforma/sistema.h"
#include "web/adjunto.h"
#include "web/marco_pagina.h"
#include "web/servicio_web.h"

namespace brenvia::auditoria {

namespace {

void verificar(lxw_error e) {
  if (e != LXW_NO_ERROR)
    throw std::runtime_error(std::string("no se pudo escribir el libro: ") + lxw_strerror(e));
}

bool es_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// true si en i empieza un escape del formato, "_xHHHH_".
bool empieza_escape(std::string_view s, std::size_t i) {
  return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && es_hex(s[i + 2]) &&
         es_hex(s[i + 3]) && es_hex(s[i + 4]) && es_hex(s[i + 5]) && s[i + 6] == '_';
}

constexpr std::size_t MAXIMO_CELDA = 32767;  // caracteres de una celda de texto

// El texto tal como se guarda en la celda para que quien lo lea vea el del hallazgo: los
// controles (salvo tabulación y saltos) y los bytes que no son UTF-8 pasan a U+FFFD; el retorno
// de carro va como "_x000D_" (un lector de XML lo convertiría en salto de línea); el "_" que
// empieza un "_xHHHH_" literal va como "_x005F_", para que no se lea como escape. Se corta al
// llegar al máximo de caracteres de una celda, sin partir un escape.
std::string texto_de_celda(const std::string& texto) {
  std::string celda;
  std::size_t caracteres = 0;
  entrada::por_caracter_utf8(texto, [&](UChar32 c, std::string_view bytes) {
    const std::size_t i = static_cast<std::size_t>(bytes.data() - texto.data());
    std::string_view pieza = bytes;
    std::size_t largo = 1;
    if (c == '\r') {
      pieza = "_x000D_", largo = 7;
    } else if (c < 0 || (u_charType(c) == U_CONTROL_CHAR && c != '\t' && c != '\n')) {
      pieza = "\xEF\xBF\xBD";
    } else if (empieza_escape(texto, i)) {
      pieza = "_x005F_", largo = 7;
    }
    if (caracteres + largo > MAXIMO_CELDA) return false;
    celda += pieza;
    caracteres += largo;
    return true;
  });
  return celda;
}

void escribir_texto(lxw_worksheet* hoja, lxw_row_t fila, lxw_col_t col, const std::string& t) {
  // Un texto vacío no escribe celda: queda en blanco, como corresponde.
  verificar(worksheet_write_string(hoja, fila, col, texto_de_celda(t).c_str(), nullptr));
}

void escribir_importe(lxw_worksheet* hoja, lxw_row_t fila, lxw_col_t col, std::optional<double> v,
                      lxw_format* formato) {
  if (!v) return;
  if (std::isfinite(*v)) {
    verificar(worksheet_write_number(hoja, fila, col, *v, formato));
  } else {
    const char* t = std::isnan(*v) ? "NaN" : (*v > 0 ? "∞" : "-∞");
    verificar(worksheet_write_string(hoja, fila, col, t, nullptr));
  }
}

// El aspecto del libro: importes con separador de miles y dos decimales, y un encabezado en
// negrita con fondo, fijo al desplazarse y con autofiltro.
struct aspecto {
  lxw_format* importe;
  lxw_format* encabezado;
};

aspecto crear_aspecto(lxw_workbook* libro) {
  aspecto a{workbook_add_format(libro), workbook_add_format(libro)};
  format_set_num_format(a.importe, "#,##0.00");
  format_set_bold(a.encabezado);
  format_set_bg_color(a.encabezado, 0xD9E1F2);
  return a;
}

std::size_t caracteres(const std::string& s) {
  std::size_t n = 0;
  entrada::por_caracter_utf8(s, [&](UChar32, std::string_view) { return ++n < 1000; });
  return n;
}

// Los caracteres con que se ve un importe con el formato "#,##0.00".
std::size_t caracteres_importe(std::optional<double> v) {
  if (!v) return 0;
  if (!std::isfinite(*v)) return 3;
  char texto[400];
  const int largo = std::snprintf(texto, sizeof texto, "%.2f", std::fabs(*v));
  const std::size_t enteros = largo > 3 ? static_cast<std::size_t>(largo - 3) : 1;
  return enteros + (enteros - 1) / 3 + 3 + (*v < 0 ? 1 : 0);
}

// Una tabla escrita en una hoja fila por fila, con el aspecto de todas las del libro: el
// encabezado fijo al desplazarse y el autofiltro sobre toda la tabla, cada columna del ancho de su
// contenido más largo, encabezado incluido (entre 10 y 60 caracteres), y cómo se imprime. Las
// filas se escriben a medida que llegan, sin copiarlas: los anchos se van llevando.
class tabla_en_hoja {
 public:
  tabla_en_hoja(lxw_worksheet* hoja, const aspecto& a, const std::vector<std::string>& encabezados)
      : hoja_(hoja), a_(a), anchos_(encabezados.size()) {
    for (lxw_col_t c = 0; c < columnas(); ++c) {
      verificar(worksheet_write_string(hoja_, 0, c, encabezados[c].c_str(), a_.encabezado));
      anchos_[c] = caracteres(encabezados[c]);
    }
  }
  lxw_col_t columnas() const { return static_cast<lxw_col_t>(anchos_.size()); }

  // Las celdas de la fila actual.
  void texto(lxw_col_t c, const std::string& t) {
    escribir_texto(hoja_, fila_, c, t);
    ensanchar(c, caracteres(t));
  }
  void importe(lxw_col_t c, std::optional<double> v) {
    escribir_importe(hoja_, fila_, c, v, a_.importe);
    ensanchar(c, caracteres_importe(v));
  }
  void cantidad(lxw_col_t c, double n) {
    verificar(worksheet_write_number(hoja_, fila_, c, n, nullptr));
    ensanchar(c, std::to_string(static_cast<long long>(n)).size());
  }
  void pasar_a_la_siguiente() { ++fila_; }

  // Los anchos, el encabezado fijo, el autofiltro y la impresión, una vez escritas las filas.
  void terminar() {
    for (lxw_col_t c = 0; c < columnas(); ++c)
      verificar(worksheet_set_column(
          hoja_, c, c, std::clamp<double>(static_cast<double>(anchos_[c] + 2), 10, 60), nullptr));
    worksheet_freeze_panes(hoja_, 1, 0);
    if (columnas() > 0) verificar(worksheet_autofilter(hoja_, 0, 0, fila_ - 1, columnas() - 1));
    // Impresa, la tabla va apaisada, en una página de ancho (las que haga falta de largo) y con el
    // encabezado en cada página: si no, las nueve columnas de los hallazgos salían en tres páginas
    // verticales.
    worksheet_set_landscape(hoja_);
    worksheet_fit_to_pages(hoja_, 1, 0);
    verificar(worksheet_repeat_rows(hoja_, 0, 0));
  }

 private:
  void ensanchar(lxw_col_t c, std::size_t caracteres) {
    anchos_[c] = std::max(anchos_[c], caracteres);
  }
  lxw_worksheet* hoja_;
  aspecto a_;
  std::vector<std::size_t> anchos_;
  lxw_row_t fila_ = 1;
};

const std::vector<std::string> ENCABEZADOS = {
    "Cliente", "Fecha Factura", "CUIT Emisor",    "Razón Social",         "Imp. Neto",
    "IVA",     "Total",         "Inclusión APOC", "Detección en Programa"};

// La hoja de hallazgos: el encabezado y una fila por hallazgo.
void escribir_hoja(lxw_worksheet* hoja, const std::vector<hallazgo>& hallazgos, const aspecto& a) {
  tabla_en_hoja t(hoja, a, ENCABEZADOS);
  for (const auto& h : hallazgos) {
    t.texto(0, h.cliente);
    t.texto(1, h.fecha_factura);
    t.texto(2, h.cuit_emisor);
    t.texto(3, h.razon_social);
    t.importe(4, h.imp_neto);
    t.importe(5, h.imp_iva);
    t.importe(6, h.imp_total);
    t.texto(7, h.inclusion_apoc);
    t.texto(8, h.deteccion);
    t.pasar_a_la_siguiente();
  }
  t.terminar();
}

// Una tabla simple, con el mismo aspecto. Una fila con menos celdas que columnas deja vacías las
// que faltan.
void escribir_tabla(lxw_worksheet* hoja, const tabla_libro& tabla, const aspecto& a) {
  tabla_en_hoja t(hoja, a, tabla.encabezados);
  for (const auto& celdas : tabla.filas) {
    for (lxw_col_t c = 0; c < t.columnas() && c < celdas.size(); ++c) {
      const auto& celda = celdas[c];
      if (celda.es == celda_libro::clase::importe)
        t.importe(c, celda.numero);
      else if (celda.es == celda_libro::clase::cantidad)
        t.cantidad(c, celda.numero.value_or(0));
      else
        t.texto(c, celda.texto);
    }
    t.pasar_a_la_siguiente();
  }
  t.terminar();
}

// Los comprobantes con el CUIT de emisor inválido como tabla.
tabla_libro tabla_cuits_invalidos(const std::vector<comprobante_cuit_invalido>& cs) {
  tabla_libro t{{"Fecha Factura", "CUIT Emisor", "Razón Social", "Total"}, {}};
  for (const auto& c : cs)
    t.filas.push_back({{c.fecha_factura},
                       {c.cuit_emisor},
                       {c.razon_social},
                       {.texto = "", .numero = c.imp_total, .es = celda_libro::clase::importe}});
  return t;
}

// Arma un libro en el archivo de trabajo: llenar agrega sus hojas. Devuelve sus bytes.
template <class llenador>
std::string armar_libro(llenador&& llenar) {
  const plataforma::archivo_de_trabajo archivo;
  std::string temporales = archivo.carpeta_temporales();
  lxw_workbook_options opciones{};
  if (!temporales.empty()) opciones.tmpdir = temporales.data();
  lxw_workbook* libro = workbook_new_opt(archivo.ruta().c_str(), &opciones);
  if (!libro) throw std::runtime_error("no se pudo crear el libro");
  try {
    const aspecto a = crear_aspecto(libro);
    llenar(
        [&](const std::string& nombre) {
          lxw_worksheet* hoja = workbook_add_worksheet(libro, nombre.c_str());
          if (!hoja) throw std::runtime_error("no se pudo crear la hoja del libro");
          return hoja;
        },
        a);
  } catch (...) {
    workbook_close(libro);
    throw;
  }
  verificar(workbook_close(libro));
  return archivo.leer();
}

// Lo más que se toma del nombre del cliente para el nombre de un archivo.
constexpr std::size_t MAXIMO_CLIENTE_EN_ARCHIVO = 100;

// "{prefijo}{cliente}.xlsx" con a lo sumo MAXIMO_CLIENTE_EN_ARCHIVO caracteres del cliente.
std::string nombre_de_descarga(std::string_view cliente, std::string_view prefijo) {
  std::string nombre(prefijo);
  std::size_t tomados = 0;
  entrada::por_caracter_utf8(cliente, [&](UChar32, std::string_view bytes) {
    if (tomados++ == MAXIMO_CLIENTE_EN_ARCHIVO) return false;
    nombre += bytes;
    return true;
  });
  return nombre + ".xlsx";
}

aplicacion::respuesta exportar_excel(const aplicacion::peticion&) {
  return descarga_libro(leer_ultimo_reporte(), "Reporte_APOC_");
}

}  // namespace

std::string nombre_hoja(const std::string& cliente) {
  std::string nombre = "APOC ";
  int tomados = 0;
  entrada::por_caracter_utf8(cliente, [&](UChar32 c, std::string_view bytes) {
    if (tomados++ == 10) return false;
    bool prohibido =
        c < 0x20 || c == 0x7F ||
        std::string_view("[]:*?/\\").find(static_cast<char>(c)) != std::string_view::npos;
    if (c < 0 || (c < 0x80 && prohibido))
      nombre += '_';
    else
      nombre += bytes;
    return true;
  });
  if (nombre.back() == '\'') nombre.back() = '_';
  return nombre;
}

std::string disposicion_descarga(const std::string& cliente, const std::string& prefijo) {
  return aplicacion::disposicion_adjunto(nombre_de_descarga(cliente, prefijo));
}

aplicacion::respuesta descarga_libro(const reporte& r, const std::string& prefijo) {
  if (r.hallazgos.empty())
    return aplicacion::respuesta_json(
        {{"status", "error"}, {"msj", "No hay datos para exportar."}});
  aplicacion::respuesta res;
  res.tipo = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  res.cuerpo = libro_xlsx(r);
  res.cabeceras.emplace_back("Content-Disposition", disposicion_descarga(r.cliente, prefijo));
  res.por_partes = true;
  return res;
}

std::string libro_xlsx(const reporte& r) {
  return armar_libro([&](auto&& hoja_nueva, const aspecto& a) {
    escribir_hoja(hoja_nueva(nombre_hoja(r.cliente)), r.hallazgos, a);
    if (!r.cuits_invalidos.empty())
      escribir_tabla(hoja_nueva("CUIT inválido"), tabla_cuits_invalidos(r.cuits_invalidos), a);
  });
}

std::string libro_lote_xlsx(const tabla_libro& resumen, const std::vector<hallazgo>& hallazgos) {
  return armar_libro([&](auto&& hoja_nueva, const aspecto& a) {
    escribir_tabla(hoja_nueva("Resumen"), resumen, a);
    escribir_hoja(hoja_nueva("Hallazgos"), hallazgos, a);
  });
}

void registrar_ruta_exportacion() {
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::get,
                              .camino = "/exportar-excel",
                              .sensible = true,
                              .manejador = exportar_excel});
}

}  // namespace brenvia::auditoria
