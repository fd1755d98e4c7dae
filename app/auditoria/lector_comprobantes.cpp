// La gramática de los importes se valida aquí a mano, recorriendo el campo sin copiarlo, y solo
// después se convierte con from_chars, que redondea bien pero no acepta "+" ni "_", sí acepta
// "nan", y ante desbordes no da valor. A from_chars le llega un texto de largo acotado: las
// cifras significativas, a lo sumo MAX_CIFRAS (de las que sobran basta saber si alguna no es
// cero), y la posición del punto como exponente. Así un campo enorme no pide memoria.
#include "auditoria/lector_comprobantes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "entrada/texto_subido.h"

namespace brenvia::auditoria {

namespace {

bool es_digito_ascii(int c) { return c >= '0' && c <= '9'; }

// El texto limpio de un campo, recorrido sin copiarlo: sin "$" ni ".", con "," como ".", y sin
// los espacios de los extremos. Ninguno de los bytes quitados es espacio, así que recortar el
// texto limpio es recortar el campo sin contar esos bytes.
class texto_limpio {
 public:
  texto_limpio(std::string_view campo, entrada::codificacion cod) {
    auto quitable = [](char c) { return c == '$' || c == '.'; };
    while (!campo.empty()) {
      if (quitable(campo.front()))
        campo.remove_prefix(1);
      else if (std::size_t n = entrada::espacio_al_inicio(campo, cod))
        campo.remove_prefix(n);
      else
        break;
    }
    while (!campo.empty()) {
      if (quitable(campo.back()))
        campo.remove_suffix(1);
      else if (std::size_t n = entrada::espacio_al_final(campo, cod))
        campo.remove_suffix(n);
      else
        break;
    }
    p_ = campo.data();
    fin_ = campo.data() + campo.size();
  }
  // El carácter actual (sin consumirlo), o -1 al terminar.
  int ver() {
    while (p_ < fin_ && (*p_ == '$' || *p_ == '.')) ++p_;
    if (p_ == fin_) return -1;
    return *p_ == ',' ? '.' : static_cast<unsigned char>(*p_);
  }
  // El carácter que sigue al actual, o -1.
  int ver_siguiente() const {
    texto_limpio resto = *this;
    if (resto.ver() == -1) return -1;
    resto.pasar();
    return resto.ver();
  }
  // Consume el carácter actual; solo después de un ver() que no dio -1.
  void pasar() { ++p_; }

 private:
  const char* p_;
  const char* fin_;
};

// Lee una corrida de dígitos con "_" sueltos entre ellos, entregando cada dígito a f. Devuelve
// cuántos dígitos leyó; deja el texto en el primer carácter que no es de la corrida.
template <class F>
std::size_t leer_digitos(texto_limpio& s, F&& f) {
  std::size_t n = 0;
  while (true) {
    int c = s.ver();
    if (es_digito_ascii(c)) {
      f(static_cast<char>(c));
      s.pasar();
      ++n;
    } else if (c == '_' && n > 0 && es_digito_ascii(s.ver_siguiente())) {
      s.pasar();
    } else {
      return n;
    }
  }
}

// true si lo que queda del texto es "inf" o "infinity", sin distinguir mayúsculas.
bool es_infinito(texto_limpio s) {
  char palabra[9];
  std::size_t n = 0;
  for (int c; n < sizeof palabra && (c = s.ver()) != -1; s.pasar())
    palabra[n++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (s.ver() != -1) return false;
  std::string_view p(palabra, n);
  return p == "inf" || p == "infinity";
}

// Las cifras significativas de la mantisa: el valor es 0,c1c2c3... por 10 a la punto.
struct cifras {
  static constexpr std::size_t MAX_CIFRAS = 800;
  char c[MAX_CIFRAS];
  std::size_t n = 0;
  bool sobran = false;  // alguna cifra que no entró no es cero
  long long punto = 0;

  void agregar(char d) {
    if (n < MAX_CIFRAS)
      c[n++] = d;
    else if (d != '0')
      sobran = true;
  }
  void entera(char d) {
    if (n == 0 && d == '0') return;
    agregar(d);
    ++punto;
  }
  void fraccionaria(char d) {
    if (n == 0 && d == '0') {
      --punto;
      return;
    }
    agregar(d);
  }
};

double infinito(bool negativo) {
  return negativo ? -std::numeric_limits<double>::infinity()
                  : std::numeric_limits<double>::infinity();
}

// El double más cercano a signo 0,cifras por 10 a la magnitud.
double convertir(bool negativo, cifras& m, long long magnitud) {
  if (m.n == 0) return negativo ? -0.0 : 0.0;
  // Fuera de estas magnitudes ningún double se acerca: infinito o cero.
  if (magnitud > 400) return infinito(negativo);
  if (magnitud < -400) return negativo ? -0.0 : 0.0;
  if (!m.sobran)
    while (m.c[m.n - 1] == '0') --m.n;
  char texto[cifras::MAX_CIFRAS + 32];
  char* p = texto;
  if (negativo) *p++ = '-';
  *p++ = '0';
  *p++ = '.';
  for (std::size_t i = 0; i < m.n; ++i) *p++ = m.c[i];
  // Una cifra más que no es cero: el valor queda del mismo lado de cualquier punto medio entre
  // dos double, así que el redondeo es el del número entero.
  if (m.sobran) *p++ = '1';
  *p++ = 'e';
  p = std::to_chars(p, texto + sizeof texto, magnitud).ptr;
  double valor = 0;
  auto r = std::from_chars(texto, p, valor);
  if (r.ec == std::errc::result_out_of_range)
    return magnitud > 0 ? infinito(negativo) : (negativo ? -0.0 : 0.0);
  return valor;
}

// El número de un campo según la gramática, o nullopt si no la sigue.
std::optional<double> numero_de_campo(std::string_view campo, entrada::codificacion cod) {
  texto_limpio s(campo, cod);
  bool negativo = false;
  if (int c = s.ver(); c == '+' || c == '-') {
    negativo = c == '-';
    s.pasar();
  }
  if (int c = s.ver(); (c == 'i' || c == 'I') && es_infinito(s)) return infinito(negativo);

  cifras m;
  std::size_t digitos = leer_digitos(s, [&m](char d) { m.entera(d); });
  if (s.ver() == '.') {
    s.pasar();
    digitos += leer_digitos(s, [&m](char d) { m.fraccionaria(d); });
  }
  if (digitos == 0) return std::nullopt;
  long long exponente = 0;
  if (int c = s.ver(); c == 'e' || c == 'E') {
    s.pasar();
    bool exp_negativo = false;
    if (int signo = s.ver(); signo == '+' || signo == '-') {
      exp_negativo = signo == '-';
      s.pasar();
    }
    auto sumar = [&exponente](char d) {
      exponente = std::min<long long>(exponente * 10 + (d - '0'), 1LL << 40);
    };
    if (leer_digitos(s, sumar) == 0) return std::nullopt;
    if (exp_negativo) exponente = -exponente;
  }
  if (s.ver() != -1) return std::nullopt;
  return convertir(negativo, m, m.punto + exponente);
}

// El texto del campo en UTF-8, cortado si pasa del tope (y entonces lo marca en cortado).
entrada::texto_utf8 texto_acotado(std::string_view campo, entrada::codificacion cod,
                                  bool& cortado) {
  if (auto corto = entrada::cortar_si_largo(campo, cod)) {
    cortado = true;
    return entrada::texto_utf8(std::move(*corto));
  }
  return entrada::texto_utf8(campo, cod);
}

// true si el campo, ya recortado, es d[,d…]E[+]10 (con "," o "." decimal, y quizás entre
// comillas).
bool es_cuit_en_notacion_cientifica(std::string_view f) {
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
  std::size_t i = 0;
  if (i == f.size() || f[i] < '1' || f[i] > '9') return false;
  ++i;
  if (i < f.size() && (f[i] == ',' || f[i] == '.')) {
    const std::size_t desde = ++i;
    while (i < f.size() && es_digito_ascii(f[i])) ++i;
    if (i == desde) return false;
  }
  if (i == f.size() || (f[i] != 'e' && f[i] != 'E')) return false;
  ++i;
  if (i < f.size() && f[i] == '+') ++i;
  return f.substr(i) == "10";
}

}  // namespace

bool tiene_cuit_en_notacion_cientifica(std::string_view linea, entrada::codificacion cod) {
  for (auto campo : entrada::campos(linea, entrada::separador_de_comprobantes(linea)))
    if (es_cuit_en_notacion_cientifica(entrada::recortar(campo, cod))) return true;
  return false;
}

double leer_importe(std::string_view campo, entrada::codificacion cod) {
  return numero_de_campo(campo, cod).value_or(0.0);
}

std::optional<linea_comprobante> leer_linea_comprobante(std::string_view linea,
                                                        entrada::codificacion cod) {
  // Un CUIT son once caracteres dígito, de un byte o más: una línea más corta no tiene ninguno.
  if (linea.size() < 11) return std::nullopt;
  const char separador = entrada::separador_de_comprobantes(linea);
  const entrada::campos campos(linea, separador);
  auto campo = campos.begin();
  const std::string_view primero = *campo;
  std::optional<std::string> cuit;
  for (; campo != campos.end(); ++campo)
    if ((cuit = entrada::cuit_de_campo(*campo, cod))) break;
  if (!cuit) return std::nullopt;

  linea_comprobante r;
  r.fecha_factura = texto_acotado(entrada::recortar(primero, cod), cod, r.fecha_cortada);
  r.cuit_emisor = entrada::texto_utf8(entrada::a_utf8(*cuit, cod));

  std::string_view razon = "PROVEEDOR";
  if (++campo != campos.end()) {
    auto candidato_rs = entrada::recortar(*campo, cod);
    if (!entrada::solo_digitos(candidato_rs, cod))
      razon = candidato_rs;
    else if (++campo != campos.end())
      razon = entrada::recortar(*campo, cod);
  }
  r.razon_social_emisor = texto_acotado(razon, cod, r.razon_social_cortada);

  // Los importes: los campos desde el último hacia el primero.
  double montos_num[3];
  std::size_t kept = 0;
  for (std::size_t fin = linea.size(); kept < 3;) {
    const std::size_t sep = fin == 0 ? std::string_view::npos : linea.rfind(separador, fin - 1);
    const std::size_t inicio = sep == std::string_view::npos ? 0 : sep + 1;
    double v = leer_importe(linea.substr(inicio, fin - inicio), cod);
    if (v > 0) montos_num[kept++] = v;
    if (sep == std::string_view::npos) break;
    fin = sep;
  }
  r.imp_total = kept > 0 ? montos_num[0] : 0;
  r.imp_iva = kept > 1 ? montos_num[1] : 0;
  r.imp_neto = kept > 2 ? montos_num[2] : r.imp_total - r.imp_iva;
  return r;
}

}  // namespace brenvia::auditoria
