// La corrida de auditoría. Las claves (emisor, fecha) del cliente se leen una sola vez a un
// conjunto en memoria dentro de la transacción de escritura, para que el costo
// sea lineal y ninguna eliminación confirme entre la lectura y las inserciones: el historial no
// tiene índice, y no puede tenerlo porque el archivo es también formato de intercambio. En ese
// mismo recorrido se juntan los pendientes del cliente cuyo emisor está en el padrón, y las filas
// recién insertadas que lo están se suman al final (sus id son mayores que todos los anteriores):
// un solo recorrido del historial por corrida. El padrón se lee ya con el bloqueo de escritura
// tomado: ninguna carga puede confirmar hasta nuestra confirmación, así que es el mismo que se
// leería justo después, y los pendientes que no están en él (casi todos) no se guardan. Una fila
// pendiente que otro borró después de la primera confirmación no se informa: su lectura por id ya
// no la encuentra.
//
// La memoria crece con los comprobantes, nunca con las líneas: el archivo se recorre línea a línea
// por trozos (unos pocos a la vez, cada uno en su hilo), y el conjunto de claves empieza chico y
// crece con lo que recibe. Esos lectores en paralelo, del archivo y del historial, viven en
// lectura_en_paralelo; aquí queda la corrida que consume lo que entregan.
#include "auditoria/auditoria.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "almacen/base_datos.h"
#include "almacen/historial.h"
#include "almacen/padron.h"
#include "auditoria/alertas.h"
#include "auditoria/conjunto_textos.h"
#include "auditoria/lector_comprobantes.h"
#include "auditoria/lectura_en_paralelo.h"
#include "auditoria/novedades.h"
#include "auditoria/padron_en_memoria.h"
#include "auditoria/paginas_auditoria.h"
#include "entrada/nombre_cliente.h"
#include "entrada/texto_subido.h"
#include "plataforma/sistema.h"
#include "web/servicio_web.h"

namespace brenvia::auditoria {

namespace {

// Quien se entera de cada guardado (ver al_guardar_comprobantes). Se fija al armar las rutas,
// antes de que el servicio atienda.
aviso_guardado& aviso_de_guardado() {
  static aviso_guardado aviso;
  return aviso;
}

// Las filas pendientes del cliente cuyo emisor está en el padrón, en orden de id.
std::vector<pendiente> leer_pendientes(almacen::conexion& cx, const std::string& cliente,
                                       const padron& apocs) {
  std::vector<pendiente> pendientes;
  almacen::recorrer_pendientes(cx, cliente,
                               [&](std::int64_t id, std::optional<std::string_view> cuit_emisor) {
                                 std::string cuit = entrada::limpiar_cuit_unicode(cuit_emisor);
                                 if (apocs.contiene(cuit))
                                   pendientes.push_back({id, std::move(cuit)});
                               });
  return pendientes;
}

// Junta los comprobantes nuevos en tandas de almacen::guardado_comprobantes y, al guardar cada
// una, suma a los pendientes los que están en el padrón: sus id son los recién dados.
class insercion_por_lotes {
 public:
  static constexpr std::size_t FILAS_POR_LOTE = almacen::guardado_comprobantes::FILAS_POR_TANDA;

  insercion_por_lotes(almacen::conexion& cx, const std::string& cliente, const std::string& sello,
                      const padron& apocs)
      : guardado_(cx, cliente, sello), apocs_(apocs) {
    lote_.reserve(FILAS_POR_LOTE);
    tanda_.reserve(FILAS_POR_LOTE);
  }
  // Agrega un comprobante con su emisor ya limpio; cuando el lote se llena lo inserta y suma a
  // pendientes los que están en el padrón.
  void agregar(fila_nueva f, std::vector<pendiente>& pendientes) {
    lote_.push_back(std::move(f));
    if (lote_.size() == FILAS_POR_LOTE) vaciar(pendientes);
  }
  void vaciar(std::vector<pendiente>& pendientes) {
    if (lote_.empty()) return;
    // Sin copias: el lote sigue vivo hasta después de la inserción.
    tanda_.clear();
    for (const auto& [c, cuit] : lote_)
      tanda_.push_back({c.fecha_factura, c.cuit_emisor, c.razon_social_emisor, c.imp_neto,
                        c.imp_iva, c.imp_total});
    const auto ids = guardado_.insertar(tanda_);
    for (std::size_t i = 0; i < lote_.size(); ++i)
      if (apocs_.contiene(lote_[i].cuit)) pendientes.push_back({ids[i], std::move(lote_[i].cuit)});
    lote_.clear();
  }

 private:
  almacen::guardado_comprobantes guardado_;
  const padron& apocs_;
  std::vector<fila_nueva> lote_;
  std::vector<almacen::comprobante_nuevo> tanda_;
};

// Guarda los comprobantes nuevos del archivo. Si el archivo tiene alguno, deja en apocs el padrón
// (leído en la misma transacción) y devuelve los pendientes del cliente que están en él (los de
// antes y los recién guardados, en orden de id), leídos en el mismo recorrido que las claves; si
// no, nada. Con solo_leer, la transacción empieza de lectura y pasa a escritura recién al primer
// comprobante nuevo: un archivo ya guardado entero no toma nunca el bloqueo de escritura, pero ese
// paso falla en el acto (por_bloqueo) si otro escritor está activo. Cuenta en cortes las fechas y
// razones sociales cortadas de los comprobantes que guarda, y en leido lo que leyó del archivo.
std::optional<std::vector<pendiente>> guardar_comprobantes(
    almacen::conexion& cx, const std::string& cliente, const entrada::lineas& lineas,
    const std::string& sello, std::optional<padron>& apocs, bool solo_leer,
    cortes_de_ingreso& cortes, lectura_del_archivo& leido) {
  std::optional<conjunto_textos> claves;
  std::optional<insercion_por_lotes> insertar;
  std::vector<pendiente> pendientes;
  // El conjunto empieza chico y crece con las claves que recibe, nunca según el largo del archivo.
  constexpr std::size_t CLAVES_INICIALES = 16384;
  // Las líneas se leen por trozos en otros hilos mientras este inserta: el orden del archivo se
  // respeta porque los trozos se consumen en orden.
  lectura_en_paralelo lectura(lineas.begin(), lineas.end());
  while (auto trozo = lectura.siguiente()) {
    const std::size_t n = trozo->comprobantes.size();
    leido.comprobantes += n;
    leido.lineas_con_texto += trozo->lineas_con_texto;
    leido.notacion_cientifica += trozo->notacion_cientifica;
    if (leido.primera_linea.empty() && trozo->primera_linea)
      leido.primera_linea = std::move(*trozo->primera_linea);
    leido.cuits_invalidos += trozo->cuits_invalidos;
    for (auto& ci : trozo->con_cuit_invalido)
      if (leido.con_cuit_invalido.size() < MAXIMO_CUITS_INVALIDOS_MOSTRADOS)
        leido.con_cuit_invalido.push_back(std::move(ci));
    if (n > 0 && !claves) {
      if (solo_leer)
        cx.comenzar_lectura();
      else
        cx.comenzar_escritura();
      // Otro puesto que audita a este cliente espera aquí: lo que se lee del historial ya tiene
      // lo que él guardó.
      almacen::reservar_cliente(cx, cliente);
      auto leido_antes = leer_padron_e_historial(cx, cliente, CLAVES_INICIALES);
      apocs = std::move(leido_antes.apocs);
      claves = std::move(leido_antes.claves);
      pendientes = std::move(leido_antes.pendientes);
      insertar.emplace(cx, cliente, sello, *apocs);
    }
    agregar_juntadas(*claves, trozo->claves, [&](std::size_t i, bool nueva) {
      if (!nueva) return;
      ++leido.nuevos;
      const linea_comprobante& c = trozo->comprobantes[i].c;
      cortes.fechas += c.fecha_cortada;
      cortes.razones_sociales += c.razon_social_cortada;
      insertar->agregar(std::move(trozo->comprobantes[i]), pendientes);
    });
  }
  if (!claves) return std::nullopt;
  insertar->vaciar(pendientes);
  return pendientes;
}

// guardar_comprobantes empezando de lectura; si otro escritor estaba activo cuando hizo falta
// escribir, nada quedó guardado y se empieza de nuevo esperándolo, con el bloqueo de escritura
// desde el principio.
std::optional<std::vector<pendiente>> guardar_con_reintento(
    almacen::conexion& cx, const std::string& cliente, const entrada::lineas& lineas,
    const std::string& sello, std::optional<padron>& apocs, cortes_de_ingreso& cortes,
    lectura_del_archivo& leido) {
  const lectura_del_archivo antes = leido;
  try {
    return guardar_comprobantes(cx, cliente, lineas, sello, apocs, true, cortes, leido);
  } catch (const almacen::error_base_datos& e) {
    if (!e.por_bloqueo()) throw;
    cx.descartar();
    apocs.reset();
    cortes = {};
    leido = antes;
    return guardar_comprobantes(cx, cliente, lineas, sello, apocs, false, cortes, leido);
  }
}

// guardar_con_reintento de las líneas del archivo; el texto descomprimido se libera al volver.
// La subida vacía (el botón "Revisar" del tablero) no es un archivo: no hay nada que leer.
std::optional<std::vector<pendiente>> guardar_archivo(
    almacen::conexion& cx, const std::string& cliente, std::string_view archivo,
    const std::string& sello, std::optional<padron>& apocs, cortes_de_ingreso& cortes,
    lectura_del_archivo& leido) {
  leido = {};
  leido.hubo_archivo = !archivo.empty();
  if (archivo.empty()) return std::nullopt;
  const auto texto = entrada::abrir_comprobantes_subidos(archivo);
  leido.origen = texto.origen();
  return guardar_con_reintento(cx, cliente, texto.lineas(), sello, apocs, cortes, leido);
}

// Los pendientes del cliente que están en el padrón, en orden de id: los que juntó el guardado o,
// si el archivo no traía comprobantes, leídos ahora (y el padrón con ellos). Solo id y emisor: el
// resto de las columnas se lee después, por id. Deja apocs leído.
std::vector<pendiente> pendientes_a_informar(almacen::conexion& cx, const std::string& cliente,
                                             std::optional<std::vector<pendiente>> guardados,
                                             std::optional<padron>& apocs) {
  if (!apocs) apocs = leer_padron(cx);
  return guardados ? std::move(*guardados) : leer_pendientes(cx, cliente, *apocs);
}

// Los id de esos pendientes, en el mismo orden.
std::vector<std::int64_t> ids_de(const std::vector<pendiente>& pendientes) {
  std::vector<std::int64_t> ids;
  ids.reserve(pendientes.size());
  for (const auto& p : pendientes) ids.push_back(p.id);
  return ids;
}

// Los hallazgos de esos pendientes (sus id en `ids`), en el mismo orden; una fila que otro borró
// se omite.
std::vector<hallazgo> leer_hallazgos(almacen::conexion& cx,
                                     const std::vector<pendiente>& pendientes,
                                     const std::vector<std::int64_t>& ids, const padron& apocs,
                                     const std::string& fecha_actual_sistema) {
  std::vector<hallazgo> hallazgos;
  hallazgos.reserve(pendientes.size());
  almacen::leer_por_id(cx, ids, [&](std::size_t i, almacen::comprobante_guardado fila) {
    const std::string& cuit = pendientes[i].cuit;
    hallazgo& h = hallazgos.emplace_back(hallazgo_de_fila(fila, cuit, apocs.inclusion_de(cuit)));
    const auto& fecha_aud = fila.fecha_auditoria;
    h.es_nuevo = fecha_aud && *fecha_aud == fecha_actual_sistema;
    h.deteccion = h.es_nuevo
                      ? "NUEVA ALERTA (" + *fecha_aud + ")"
                      : "CAMBIO DE ESTADO ARCA (Auditado orig: " + fecha_aud.value_or("") + ")";
  });
  return hallazgos;
}

// La página de una corrida: un archivo que no dio ningún comprobante se avisa antes que nada (sus
// hallazgos, si los pendientes de antes dieron alguno, van en la misma página); si no, los
// hallazgos, o por qué no hay.
std::string pagina_de_resultado(const std::string& cliente, const corrida_auditoria& corrida) {
  const auto& [hallazgos, cortes, leido] = corrida;
  const bool sin_comprobantes = leido.hubo_archivo && leido.comprobantes == 0;
  if (!hallazgos.empty()) return pagina_hallazgos(cliente, hallazgos, cortes, leido);
  if (sin_comprobantes) return pagina_sin_comprobantes(cliente, leido, cortes, padron_vacio());
  if (padron_vacio()) return pagina_sin_base_apoc(cliente, cortes, leido);
  return pagina_sin_novedades(cliente, cortes, leido, leer_alertas(cliente).size());
}

// correr_auditoria, que además deja en `guardado` lo leído del archivo en cuanto sus comprobantes
// quedaron confirmados: si después falla, quien llama sabe qué se guardó.
corrida_auditoria correr(const std::string& cliente, std::string_view archivo,
                         const std::string& fecha_actual_sistema,
                         const std::function<void()>& soltar_archivo,
                         std::optional<lectura_del_archivo>& guardado);

aplicacion::respuesta auditar(const aplicacion::peticion& p) {
  std::string etapa = "al normalizar el nombre del cliente";
  std::string cliente_guardado;
  std::optional<lectura_del_archivo> guardado;
  try {
    const auto [cliente, cliente_cortado] =
        entrada::normalizar_y_cortar_cliente(p.campo("cliente"));
    cliente_guardado = cliente;
    etapa = "al procesar la auditoría";
    // El archivo (hasta cientos de MiB) no hace falta después de guardarlo.
    auto corrida = correr(cliente, p.archivo("file"), sello_auditoria(), p.soltar_partes, guardado);
    guardado.reset();  // el cruce terminó: una falla de aquí en más no deja nada a medias
    corrida.cortes.cliente = cliente_cortado;
    pedir_revision_novedades();
    etapa = "al armar la página de resultados";
    reemplazar_ultimo_reporte({corrida.hallazgos, cliente, corrida.leido.con_cuit_invalido});
    return aplicacion::respuesta_pagina(pagina_de_resultado(cliente, corrida));
  } catch (const std::exception& e) {
    // La corrida pudo guardar comprobantes antes de fallar: el panel de novedades debe verlos.
    pedir_revision_novedades();
    if (guardado && guardado->nuevos > 0)
      return aplicacion::respuesta_pagina(
          pagina_guardado_sin_cruce(cliente_guardado, *guardado, texto_de_falla(e)));
    return aplicacion::respuesta_pagina(
        pagina_error_auditoria(texto_de_falla(e) + "\n(" + etapa + ")"));
  }
}

}  // namespace

// La falla para la página: su clase y el texto, con la frase en castellano antes del mensaje del
// motor cuando viene de la base.
std::string texto_de_falla(const std::exception& e) {
  if (auto* db = dynamic_cast<const almacen::error_base_datos*>(&e))
    return "Error de base de datos: " + almacen::mensaje_para_usuario(*db);
  if (dynamic_cast<const entrada::error_entrada*>(&e))
    return std::string("Error de archivo: ") + e.what();
  return std::string("Error: ") + e.what();
}

bool padron_vacio() {
  almacen::conexion cx;
  return !almacen::hay_padron(cx);
}

std::string sello_auditoria() { return plataforma::sello_hora_local("%d/%m/%Y %H:%M"); }

std::vector<hallazgo> ejecutar_auditoria(const std::string& cliente, std::string_view archivo,
                                         const std::string& fecha_actual_sistema,
                                         const std::function<void()>& soltar_archivo) {
  return correr_auditoria(cliente, archivo, fecha_actual_sistema, soltar_archivo).hallazgos;
}

corrida_auditoria correr_auditoria(const std::string& cliente, std::string_view archivo,
                                   const std::string& fecha_actual_sistema,
                                   const std::function<void()>& soltar_archivo) {
  std::optional<lectura_del_archivo> guardado;
  return correr(cliente, archivo, fecha_actual_sistema, soltar_archivo, guardado);
}

namespace {

corrida_auditoria correr(const std::string& cliente, std::string_view archivo,
                         const std::string& fecha_actual_sistema,
                         const std::function<void()>& soltar_archivo,
                         std::optional<lectura_del_archivo>& guardado) {
  almacen::conexion cx;
  std::optional<padron> apocs;
  cortes_de_ingreso cortes;
  lectura_del_archivo leido;
  auto guardados =
      guardar_archivo(cx, cliente, archivo, fecha_actual_sistema, apocs, cortes, leido);
  if (const auto& aviso = aviso_de_guardado()) aviso(cx, cliente);
  cx.confirmar();
  guardado = leido;
  if (soltar_archivo) soltar_archivo();

  std::vector<pendiente> ids_a_marcar_notificado =
      pendientes_a_informar(cx, cliente, std::move(guardados), apocs);
  // La segunda transacción, con el bloqueo de escritura desde antes de leer los detalles: lo que
  // se informa es exactamente lo que se marca, y cada lectura por id no toma ni suelta su propio
  // bloqueo del archivo. Se marca antes de armar los hallazgos: la actualización reescribe cada
  // fila entera, y así una fila enorme no está a la vez en la actualización y en un hallazgo.
  std::vector<std::int64_t> ids = ids_de(ids_a_marcar_notificado);
  if (!ids.empty()) {
    cx.comenzar_escritura();
    almacen::reservar_cliente(cx, cliente);
    almacen::marcar_notificados(cx, ids);
    // Lo que otro puesto marcó (e informó) en medio no se informa otra vez.
    if (ids.size() != ids_a_marcar_notificado.size())
      std::erase_if(ids_a_marcar_notificado, [&](const pendiente& p) {
        return !std::binary_search(ids.begin(), ids.end(), p.id);
      });
  }
  auto hallazgos = leer_hallazgos(cx, ids_a_marcar_notificado, ids, *apocs, fecha_actual_sistema);
  if (!ids_a_marcar_notificado.empty()) cx.confirmar();
  return {std::move(hallazgos), cortes, std::move(leido)};
}

}  // namespace

void al_guardar_comprobantes(aviso_guardado aviso) { aviso_de_guardado() = std::move(aviso); }

void registrar_ruta_auditoria() {
  aplicacion::registrar_ruta({.verbo = aplicacion::metodo::post,
                              .camino = "/auditar",
                              .campos = {"cliente"},
                              .archivos = {"file"},
                              .de_subida = true,
                              .manejador = auditar,
                              .tope_subida = entrada::TOPE_SUBIDA,
                              .rechazo_subida = [](const std::string& mensaje) {
                                return aplicacion::respuesta_pagina(
                                    pagina_error_auditoria(mensaje));
                              }});
}

}  // namespace brenvia::auditoria
