/*
 * Reads and writes single rows of the configuracion table by key. Each function first asks the
 * connection for a shared session and, if there is one, hands the work to compartida; otherwise it
 * runs its own SQLite statement. The functions that receive a conexion leave confirming to the
 * caller, while aceptar_terminos_en_base opens its own and confirms in both branches.
 */
#include "almacen/configuracion.h"

#include "almacen/base_datos.h"
#include "almacen/compartida.h"

namespace brenvia::almacen {

namespace {

constexpr std::string_view CLAVE_TERMINOS = "terminos_aceptados";

}  // namespace

std::string leer_ultima_carga(conexion& cx) {
  if (auto* s = cx.sesion_compartida())
    return compartida::leer_configuracion(*s, CLAVE_ULTIMA_CARGA).value_or("");
  auto st = cx.preparar("SELECT valor FROM configuracion WHERE clave = ?");
  st.ligar(1, std::string_view(CLAVE_ULTIMA_CARGA));
  return st.paso() ? st.texto(0).value_or("") : std::string();
}

void anotar_ultima_carga(conexion& cx, std::string_view fecha) {
  if (auto* s = cx.sesion_compartida())
    return compartida::escribir_configuracion(*s, CLAVE_ULTIMA_CARGA, fecha, false);
  auto st = cx.preparar("INSERT OR REPLACE INTO configuracion (clave, valor) VALUES (?, ?)");
  st.ligar(1, std::string_view(CLAVE_ULTIMA_CARGA));
  st.ligar(2, fecha);
  st.paso();
}

bool terminos_aceptados(conexion& cx) {
  if (auto* s = cx.sesion_compartida())
    return compartida::leer_configuracion(*s, CLAVE_TERMINOS) == "1";
  // A NULL valor gives 0 AND NULL, which is 0, and with no row paso() is false: both count as not
  // accepted.
  auto st = cx.preparar(
      "SELECT typeof(valor) = 'text' AND valor = '1' FROM configuracion WHERE clave = ?");
  st.ligar(1, CLAVE_TERMINOS);
  return st.paso() && st.entero(0) == 1;
}

void asegurar_fila_terminos(conexion& cx) {
  if (auto* s = cx.sesion_compartida())
    return compartida::escribir_configuracion(*s, CLAVE_TERMINOS, "0", true);
  // OR IGNORE keeps an existing row, so a "1" already stored is not put back to "0".
  auto st = cx.preparar("INSERT OR IGNORE INTO configuracion (clave, valor) VALUES (?, '0')");
  st.ligar(1, CLAVE_TERMINOS);
  st.paso();
}

void aceptar_terminos_en_base() {
  conexion cx;
  if (auto* s = cx.sesion_compartida()) {
    compartida::cambiar_configuracion(*s, CLAVE_TERMINOS, "1");
    return cx.confirmar();
  }
  auto st = cx.preparar("UPDATE configuracion SET valor = ? WHERE clave = ?");
  st.ligar(1, std::string_view("1")).ligar(2, CLAVE_TERMINOS);
  st.paso();
  cx.confirmar();
}

}  // namespace brenvia::almacen
