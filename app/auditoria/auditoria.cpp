// La corrida de auditoría. Las claves (emisor, fecha) del cliente se leen una sola vez a un
// conjunto en memoria dentro de la transacción de escritura (BEGIN IMMEDIATE), para que el costo
// sea lineal y ninguna eliminación confirme entre la lectura y las inserciones: el historial no
// tiene índice, y no puede tenerlo porque el archivo es también formato de intercambio.
#include "auditoria/auditoria.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "almacen/base_datos.h"
#include "aplicacion/servicio_web.h"
#include "auditoria/lector_comprobantes.h"
#include "auditoria/paginas_auditoria.h"
#include "entrada/texto_subido.h"

namespace brenvia::auditoria {

namespace {

std::mutex bloqueo_reporte;
reporte ultimo_reporte;

// El conjunto de claves (emisor, fecha) del cliente. Cada clave se guarda una vez, sin ambigüedad
// (largo del emisor, ":", emisor, fecha), en bloques que nunca se mueven, y el conjunto guarda
// vistas: cientos de miles de claves sin una reserva de memoria por clave.
class claves_cliente {
 public:
  explicit claves_cliente(std::size_t esperadas) { vistas_.reserve(esperadas); }
  // true si la clave no estaba (y queda agregada).
  bool agregar(std::string_view cuit, std::string_view fecha) {
    char largo[24];
    auto fin = std::to_chars(largo, largo + sizeof largo, cuit.size()).ptr;
    *fin++ = ':';
    std::size_t n = static_cast<std::size_t>(fin - largo) + cuit.size() + fecha.size();
    char* destino = reservar(n);
    std::memcpy(destino, largo, static_cast<std::size_t>(fin - largo));
    std::memcpy(destino + (fin - largo), cuit.data(), cuit.size());
    std::memcpy(destino + (fin - largo) + cuit.size(), fecha.data(), fecha.size());
    if (vistas_.insert(std::string_view(destino, n)).second) return true;
    usado_ -= n;  // ya estaba: se devuelve el lugar
    return false;
  }

 private:
  char* reservar(std::size_t n) {
    constexpr std::size_t BLOQUE = 1 << 20;
    if (bloques_.empty() || usado_ + n > capacidad_) {
      capacidad_ = std::max(BLOQUE, n);
      bloques_.push_back(std::make_unique<char[]>(capacidad_));
      usado_ = 0;
    }
    char* p = bloques_.back().get() + usado_;
    usado_ += n;
    return p;
  }
  std::vector<std::unique_ptr<char[]>> bloques_;
  std::size_t usado_ = 0, capacidad_ = 0;
  std::unordered_set<std::string_view> vistas_;
};

void leer_claves_del_cliente(almacen::conexion& cx, const std::string& cliente,
                             claves_cliente& claves) {
  auto st = cx.preparar(
      "SELECT cuit_emisor, fecha_factura FROM comprobantes_historicos WHERE cliente = ?");
  st.ligar(1, cliente);
  while (st.paso())
    if (!st.es_nulo(0) && !st.es_nulo(1)) claves.agregar(st.vista(0), st.vista(1));
}

void guardar_comprobantes(almacen::conexion& cx, const std::string& cliente,
                          const std::vector<std::string_view>& lineas, const std::string& sello) {
  std::optional<claves_cliente> claves;
  std::optional<almacen::sentencia> insertar;
  for (const auto& linea : lineas) {
    auto c = leer_linea_comprobante(linea);
    if (!c) continue;
    if (!claves) {
      cx.comenzar_escritura();
      claves.emplace(lineas.size() * 2);
      leer_claves_del_cliente(cx, cliente, *claves);
      insertar.emplace(cx.preparar(
          "INSERT INTO comprobantes_historicos (cliente, fecha_factura, cuit_emisor, "
          "razon_social_emisor, imp_neto, imp_iva, imp_total, fecha_auditoria, notificado) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)"));
    }
    if (!claves->agregar(c->cuit_emisor, c->fecha_factura)) continue;
    insertar->ligar(1, cliente).ligar(2, c->fecha_factura).ligar(3, c->cuit_emisor);
    insertar->ligar(4, c->razon_social_emisor).ligar(5, c->imp_neto).ligar(6, c->imp_iva);
    insertar->ligar(7, c->imp_total).ligar(8, sello);
    insertar->paso();
    insertar->reiniciar();
  }
}

std::unordered_map<std::string, std::string> leer_apocs(almacen::conexion& cx) {
  std::unordered_map<std::string, std::string> apocs;
  apocs.reserve(65536);
  auto st = cx.preparar("SELECT cuit, fecha_inclusion FROM base_apoc");
  while (st.paso())
    if (auto cuit = st.texto(0)) apocs.emplace(std::move(*cuit), st.texto(1).value_or(""));
  return apocs;
}

std::string clase_de_falla(const std::exception& e) {
  if (dynamic_cast<const almacen::error_base_datos*>(&e)) return "Error de base de datos";
  if (dynamic_cast<const entrada::error_entrada*>(&e)) return "Error de archivo";
  return "Error";
}

aplicacion::respuesta auditar(const aplicacion::peticion& p) {
  std::string etapa = "al normalizar el nombre del cliente";
  try {
    const std::string cliente = normalizar_cliente(p.campo("cliente"));
    etapa = "al procesar la auditoría";
    auto hallazgos = ejecutar_auditoria(cliente, p.archivo("file"), sello_auditoria());
    etapa = "al armar la página de resultados";
    reemplazar_ultimo_reporte({hallazgos, cliente});
    return aplicacion::respuesta_pagina(hallazgos.empty() ? pagina_sin_novedades(cliente)
                                                          : pagina_hallazgos(cliente, hallazgos));
  } catch (const std::exception& e) {
    return aplicacion::respuesta_pagina(
        pagina_error_auditoria(clase_de_falla(e) + ": " + e.what() + "\n(" + etapa + ")"));
  }
}

}  // namespace

reporte leer_ultimo_reporte() {
  std::lock_guard l(bloqueo_reporte);
  return ultimo_reporte;
}

void reemplazar_ultimo_reporte(reporte r) {
  std::lock_guard l(bloqueo_reporte);
  ultimo_reporte = std::move(r);
}

std::string normalizar_cliente(std::string_view cliente) {
  return entrada::mayusculas_unicode(entrada::recortar_unicode(cliente));
}

std::string sello_auditoria() {
  std::time_t ahora = std::time(nullptr);
  std::tm local{};
  localtime_r(&ahora, &local);
  char texto[32];
  std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M", &local);
  return texto;
}

std::vector<hallazgo> ejecutar_auditoria(const std::string& cliente, std::string_view archivo,
                                         const std::string& fecha_actual_sistema) {
  std::string descomprimido;
  auto lineas = entrada::abrir_texto_subido_vistas(archivo, descomprimido);
  almacen::conexion cx;
  guardar_comprobantes(cx, cliente, lineas, fecha_actual_sistema);
  cx.confirmar();
  lineas = {};
  descomprimido = {};

  const auto apocs = leer_apocs(cx);
  std::vector<hallazgo> hallazgos;
  std::vector<std::int64_t> ids_a_marcar_notificado;
  {
    auto st = cx.preparar(
        "SELECT id, fecha_factura, cuit_emisor, razon_social_emisor, imp_neto, imp_iva, "
        "imp_total, fecha_auditoria FROM comprobantes_historicos "
        "WHERE cliente = ? AND notificado = 0 ORDER BY id");
    st.ligar(1, cliente);
    while (st.paso()) {
      auto cuit = entrada::limpiar_cuit_unicode(st.es_nulo(2) ? std::nullopt
                                                               : std::optional(st.vista(2)));
      auto en_lista = apocs.find(cuit);
      if (en_lista == apocs.end()) continue;
      ids_a_marcar_notificado.push_back(st.entero(0));
      hallazgo h;
      h.cliente = cliente;
      h.fecha_factura = st.texto(1).value_or("");
      h.cuit_emisor = cuit;
      h.razon_social = st.texto(3).value_or("");
      h.imp_neto = st.real(4);
      h.imp_iva = st.real(5);
      h.imp_total = st.real(6);
      h.inclusion_apoc = en_lista->second;
      auto fecha_aud = st.texto(7);
      h.es_nuevo = fecha_aud && *fecha_aud == fecha_actual_sistema;
      h.deteccion = h.es_nuevo ? "NUEVA ALERTA (" + *fecha_aud + ")"
                               : "CAMBIO DE ESTADO ARCA (Auditado orig: " +
                                     fecha_aud.value_or("") + ")";
      hallazgos.push_back(std::move(h));
    }
  }
  if (!ids_a_marcar_notificado.empty()) {
    auto marcar = cx.preparar("UPDATE comprobantes_historicos SET notificado = 1 WHERE id = ?");
    for (auto id : ids_a_marcar_notificado) {
      marcar.ligar(1, id);
      marcar.paso();
      marcar.reiniciar();
    }
    cx.confirmar();
  }
  return hallazgos;
}

void registrar_ruta_auditoria() {
  aplicacion::registrar_ruta(
      {aplicacion::metodo::post, "/auditar", {"cliente"}, {"file"}, true, false, auditar});
}

}  // namespace brenvia::auditoria
