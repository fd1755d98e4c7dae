// Armado de páginas. Todo texto de afuera llega aquí ya pasado por escapar_html.
#include "web/marco_pagina.h"

#include <charconv>
#include <cmath>

namespace brenvia::aplicacion {

namespace {

constexpr const char* CABECERA = "<!DOCTYPE html><html lang=\"es\"><head>";

// Las letras de las páginas: las del sistema, y los emoji de la fuente de emoji en color solo
// para los caracteres de emoji. La fuente de emoji también trae el espacio y las cifras (por los
// emoji de teclas), y si entra en la lista de familias sin ese límite el navegador la toma para
// ellos: cada espacio y cada cifra salen el doble de anchos.
constexpr const char* ESTILO_LETRAS =
    "<style>@font-face{font-family:\"Brenvia Emoji\";src:local(\"Noto Color Emoji\"),"
    "local(\"Apple Color Emoji\"),local(\"Segoe UI Emoji\");unicode-range:U+00A9,U+00AE,U+200D,"
    "U+203C,U+2049,U+20E3,U+2122,U+2139,U+2194-21AA,U+231A-23FF,U+24C2,U+25AA-27BF,U+2934-2935,"
    "U+2B05-2B55,U+3030,U+303D,U+3297,U+3299,U+FE0F,U+1F000-1FAFF}"
    ":root{--font-sans:ui-sans-serif,system-ui,sans-serif,\"Brenvia Emoji\"}</style>";

// Una lista con desplazamiento propio (la de novedades) muestra siempre su barra: sin ella, en
// las ventanas con barras que se esconden, el último renglón cortado por el borde parece el fin.
constexpr const char* ESTILO_DESPLAZAMIENTO =
    "<style>.lista-desplazable::-webkit-scrollbar{width:8px}"
    ".lista-desplazable::-webkit-scrollbar-track{background:#0f172a;border-radius:4px}"
    ".lista-desplazable::-webkit-scrollbar-thumb{background:#f59e0b80;border-radius:4px}</style>";

std::string script_estilos() {
  std::string s = "<script src=\"";
  s += URL_TAILWIND;
  s += "\" integrity=\"";
  s += INTEGRIDAD_TAILWIND;
  s += "\" crossorigin=\"anonymous\"></script>";
  s += ESTILO_LETRAS;
  s += ESTILO_DESPLAZAMIENTO;
  return s;
}

}  // namespace

std::string codificar_porciento(std::string_view texto) {
  static const char* HEX = "0123456789ABCDEF";
  std::string s;
  s.reserve(texto.size());
  for (unsigned char c : texto) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.') {
      s += static_cast<char>(c);
    } else {
      s += '%';
      s += HEX[c >> 4];
      s += HEX[c & 15];
    }
  }
  return s;
}

std::string formato_importe(std::optional<double> valor) {
  if (!valor || std::isnan(*valor)) return "—";
  if (std::isinf(*valor)) return *valor > 0 ? "$ ∞" : "$ -∞";
  // to_chars no depende del locale y redondea el valor binario exacto, al par en los empates.
  char crudo[400];
  auto r = std::to_chars(crudo, crudo + sizeof crudo, *valor, std::chars_format::fixed, 2);
  std::string_view texto(crudo, static_cast<std::size_t>(r.ptr - crudo));
  bool negativo = texto.front() == '-';
  if (negativo) texto.remove_prefix(1);
  auto punto = texto.find('.');
  std::string_view entero = texto.substr(0, punto);
  std::string s = negativo ? "$ -" : "$ ";
  for (std::size_t i = 0; i < entero.size(); ++i) {
    if (i > 0 && (entero.size() - i) % 3 == 0) s += ',';
    s += entero[i];
  }
  s += texto.substr(punto);
  return s;
}

std::string escapar_html(std::string_view texto) {
  std::string s;
  s.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      case '\'':
        s += "&#x27;";
        break;
      default:
        s.push_back(c);
    }
  }
  return s;
}

std::string pagina_simple(std::string_view contenido) {
  std::string s = CABECERA;
  s += script_estilos();
  s += "</head><body class=\"bg-slate-900 p-8 text-slate-100\">";
  s += contenido;
  s += "</body></html>";
  return s;
}

std::string pagina_titulada(std::string_view titulo, std::string_view script,
                            std::string_view contenido) {
  std::string s = CABECERA;
  s += "<meta charset=\"UTF-8\"><title>";
  s += titulo;
  s += "</title>";
  s += script_estilos();
  s += "<script>";
  s += script;
  s += "</script></head><body class=\"bg-slate-900 font-sans p-8 select-none text-slate-100\">";
  s += contenido;
  s += "</body></html>";
  return s;
}

std::string pagina_mensaje(const estilo_tarjeta& e, std::string_view linea_superior,
                           std::string_view titulo, const std::vector<std::string>& cuerpo,
                           std::string_view texto_enlace) {
  std::string s = "<div class=\"mx-auto bg-slate-800 rounded-xl border ";
  s += e.ancho;
  s += ' ';
  s += e.relleno;
  s += ' ';
  s += e.borde;
  if (e.centrada) s += " text-center";
  if (e.sombra) s += " shadow-2xl";
  s += "\">";
  s += linea_superior;
  s += "<h1 class=\"";
  s += e.clases_titulo;
  s += "\">";
  s += titulo;
  s += "</h1>";
  for (const auto& fragmento : cuerpo) s += fragmento;
  s += "<a href=\"/\" class=\"";
  s += e.clases_enlace;
  s += "\">";
  s += texto_enlace;
  s += "</a></div>";
  return pagina_simple(s);
}

std::string pagina_redireccion() {
  return pagina_simple("<script>window.location.href=\"/\";</script>");
}

}  // namespace brenvia::aplicacion
