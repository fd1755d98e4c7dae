// La gramática de los importes se valida aquí a mano y solo después se convierte con from_chars,
// que redondea bien pero no acepta "+" ni "_", sí acepta "nan", y ante desbordes no da valor.
#include "auditoria/lector_comprobantes.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "entrada/texto_subido.h"

namespace brenvia::auditoria {

namespace {

bool es_digito_ascii(char c) { return c >= '0' && c <= '9'; }

// Lee una corrida de dígitos con "_" sueltos entre ellos; la agrega a destino sin los "_".
// Devuelve la cantidad de dígitos leídos; deja i en el primer carácter que no es de la corrida.
std::size_t leer_digitos(std::string_view s, std::size_t& i, std::string& destino) {
  std::size_t n = 0;
  while (i < s.size()) {
    if (es_digito_ascii(s[i])) {
      destino.push_back(s[i++]);
      ++n;
    } else if (s[i] == '_' && n > 0 && i + 1 < s.size() && es_digito_ascii(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return n;
}

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// El número de un texto ya limpio, o nullopt si no sigue la gramática. El texto normalizado para
// from_chars se arma en un búfer del hilo, que se reusa: se leen millones de campos.
std::optional<double> numero_de_texto(std::string_view s) {
  std::size_t i = 0;
  bool negativo = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativo = s[i++] == '-';
  std::string_view resto = s.substr(i);
  if (igual_sin_mayusculas(resto, "inf") || igual_sin_mayusculas(resto, "infinity"))
    return negativo ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();

  thread_local std::string normal;
  normal.clear();
  if (negativo) normal.push_back('-');
  const std::size_t inicio_entero = normal.size();
  std::size_t digitos = leer_digitos(s, i, normal);
  const std::size_t largo_entero = normal.size() - inicio_entero;
  if (largo_entero == 0) normal.push_back('0');
  std::size_t inicio_fraccion = normal.size(), largo_fraccion = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    normal.push_back('.');
    inicio_fraccion = normal.size();
    largo_fraccion = leer_digitos(s, i, normal);
    digitos += largo_fraccion;
    if (largo_fraccion == 0) normal.pop_back();
  }
  if (digitos == 0) return std::nullopt;
  bool exp_negativo = false;
  std::size_t inicio_exp = 0, largo_exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negativo = s[i++] == '-';
    normal += exp_negativo ? "e-" : "e";
    inicio_exp = normal.size();
    largo_exp = leer_digitos(s, i, normal);
    if (largo_exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  double valor = 0;
  auto r = std::from_chars(normal.data(), normal.data() + normal.size(), valor);
  if (r.ec == std::errc::result_out_of_range) {
    // Fuera de rango: infinito si la magnitud es enorme, 0 si es ínfima. La magnitud se decide por
    // la posición del primer dígito no nulo respecto del punto, más el exponente.
    std::string_view entero(normal.data() + inicio_entero, largo_entero);
    std::string_view fraccion(normal.data() + inicio_fraccion, largo_fraccion);
    std::string_view exponente(normal.data() + inicio_exp, largo_exp);
    auto primero = entero.find_first_not_of('0');
    long long posicion;
    if (primero != std::string_view::npos) {
      posicion = static_cast<long long>(entero.size() - primero);
    } else {
      auto f = fraccion.find_first_not_of('0');
      if (f == std::string_view::npos) return negativo ? -0.0 : 0.0;
      posicion = -static_cast<long long>(f);
    }
    long long exp = 0;
    for (char c : exponente) exp = std::min<long long>(exp * 10 + (c - '0'), 1LL << 40);
    long long magnitud = posicion + (exp_negativo ? -exp : exp);
    if (magnitud > 0)
      return negativo ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    return negativo ? -0.0 : 0.0;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return valor;
}

bool solo_digitos(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!entrada::es_digito_latin1(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

double leer_importe(std::string_view campo) {
  if (campo.empty()) return 0;
  thread_local std::string limpio;
  limpio.clear();
  for (char c : campo) {
    if (c == '$' || c == '.') continue;
    limpio.push_back(c == ',' ? '.' : c);
  }
  return numero_de_texto(entrada::recortar(limpio)).value_or(0.0);
}

std::optional<linea_comprobante> leer_linea_comprobante(std::string_view linea) {
  if (entrada::recortar(linea).empty()) return std::nullopt;
  auto campos = entrada::separar_campos(linea);
  std::size_t emisor = campos.size();
  std::optional<std::string> cuit;
  for (std::size_t p = 0; p < campos.size() && !cuit; ++p)
    if ((cuit = entrada::cuit_de_campo(campos[p]))) emisor = p;
  if (!cuit) return std::nullopt;

  linea_comprobante r;
  r.fecha_factura = entrada::latin1_a_utf8(entrada::recortar(campos[0]));
  r.cuit_emisor = entrada::latin1_a_utf8(*cuit);

  std::string_view razon = "PROVEEDOR";
  if (emisor + 1 < campos.size()) {
    auto candidato_rs = entrada::recortar(campos[emisor + 1]);
    if (!solo_digitos(candidato_rs))
      razon = candidato_rs;
    else if (emisor + 2 < campos.size())
      razon = entrada::recortar(campos[emisor + 2]);
  }
  r.razon_social_emisor = entrada::latin1_a_utf8(razon);

  double montos_num[3];
  std::size_t kept = 0;
  for (std::size_t k = campos.size(); k-- > 0 && kept < 3;) {
    double v = leer_importe(campos[k]);
    if (v > 0) montos_num[kept++] = v;
  }
  r.imp_total = kept > 0 ? montos_num[0] : 0;
  r.imp_iva = kept > 1 ? montos_num[1] : 0;
  r.imp_neto = kept > 2 ? montos_num[2] : r.imp_total - r.imp_iva;
  return r;
}

}  // namespace brenvia::auditoria
