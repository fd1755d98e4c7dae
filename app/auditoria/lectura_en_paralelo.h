// La maquinaria de lectura en paralelo de la auditoría: el archivo subido, leído por trozos en
// otros hilos y entregado en su orden, y el historial del cliente, leído por tramos de ids en
// varias conexiones a la vez. La corrida (auditoria.cpp) solo consume lo que esto le entrega.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auditoria/conjunto_textos.h"
#include "auditoria/hallazgo.h"
#include "auditoria/lector_comprobantes.h"
#include "auditoria/padron_en_memoria.h"
#include "entrada/texto_subido.h"

namespace brenvia::almacen {
class conexion;
}

namespace brenvia::auditoria {

// La clave (emisor, fecha) de un comprobante como un solo texto sin ambigüedad, agregada al final
// de destino. Un emisor de once dígitos ASCII (casi todos) va en cinco bytes detrás de un byte 0:
// la clave de millones de comprobantes cortos cabe en la memoria. Cualquier otro emisor va como su
// largo en decimal, ":" y el emisor, que nunca empieza con el byte 0. La fecha va al final.
void agregar_clave(std::string& destino, std::string_view cuit, std::string_view fecha);

// Un comprobante pendiente del cliente cuyo emisor está en el padrón: su id y su emisor ya limpio.
struct pendiente {
  std::int64_t id;
  std::string cuit;
};

// Un comprobante del archivo con su emisor ya limpio.
struct fila_nueva {
  linea_comprobante c;
  std::string cuit;
};

// Claves (emisor, fecha) juntadas en otro hilo, una tras otra, con su hash ya calculado: quien
// las agrega al conjunto no hace más que ubicarlas.
struct claves_juntadas {
  std::string textos;
  std::vector<std::size_t> fines;  // dónde termina cada una
  std::vector<std::uint64_t> hashes;

  void agregar(std::string_view cuit, std::string_view fecha) {
    const std::size_t desde = textos.size();
    agregar_clave(textos, cuit, fecha);
    fines.push_back(textos.size());
    hashes.push_back(conjunto_textos::hash_de(std::string_view(textos).substr(desde)));
  }
  std::size_t cantidad() const { return fines.size(); }
  std::string_view clave(std::size_t i) const {
    const std::size_t desde = i ? fines[i - 1] : 0;
    return std::string_view(textos).substr(desde, fines[i] - desde);
  }
};

// Agrega las claves juntadas al conjunto y dice a f, para cada una (por su posición), si no estaba.
template <class al_agregar>
void agregar_juntadas(conjunto_textos& claves, const claves_juntadas& juntadas, al_agregar&& f) {
  // Cuántos casilleros del conjunto se piden por adelantado.
  constexpr std::size_t ANTICIPO = 8;
  const std::size_t n = juntadas.cantidad();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ANTICIPO < n) claves.anticipar(juntadas.hashes[i + ANTICIPO]);
    f(i, claves.agregar(juntadas.clave(i), juntadas.hashes[i]));
  }
}

// El padrón y el recorrido del historial del cliente: sus claves (emisor, fecha) y sus pendientes
// que están en el padrón, en orden de id.
struct padron_e_historial {
  padron apocs;
  conjunto_textos claves;
  std::vector<pendiente> pendientes;
};

// Lee el padrón y recorre una vez el historial del cliente; el conjunto de claves empieza con lugar
// para claves_iniciales. Se llama con la transacción de cx ya abierta. Un historial grande se lee
// por tramos de ids en varias conexiones a la vez, que empiezan mientras este hilo lee el padrón.
padron_e_historial leer_padron_e_historial(almacen::conexion& cx, const std::string& cliente,
                                           std::size_t claves_iniciales);

// Un trozo del archivo leído en otro hilo: sus comprobantes válidos en orden, con lo que la corrida
// necesita de cada uno ya calculado (la clave con su hash, y el emisor limpio), y dónde sigue el
// archivo.
struct trozo_leido {
  std::vector<fila_nueva> comprobantes;
  claves_juntadas claves;               // la de cada comprobante, en el mismo orden
  entrada::lineas::iterador siguiente;  // la primera línea que no se leyó
  // Para decir qué había cuando no hay comprobantes: las líneas que no son solo espacios, las
  // que en vez de un CUIT traen uno en notación científica, y la primera con texto.
  std::size_t lineas_con_texto = 0, notacion_cientifica = 0;
  std::optional<std::string> primera_linea;
  // Los comprobantes con el CUIT de emisor inválido: cuántos, y los primeros para mostrarlos.
  std::size_t cuits_invalidos = 0;
  std::vector<comprobante_cuit_invalido> con_cuit_invalido;
};

// Los trozos del archivo leídos en otros hilos, hasta EN_VUELO a la vez, y entregados en el orden
// del archivo. Cada tarea corta primero su trozo (barato) y avisa dónde empieza el siguiente, así
// la tarea siguiente lee el suyo mientras esta lee el propio. El lector no guarda estado.
class lectura_en_paralelo {
 public:
  lectura_en_paralelo(entrada::lineas::iterador desde, entrada::lineas::iterador fin) : fin_(fin) {
    std::promise<entrada::lineas::iterador> comienzo;
    comienzo.set_value(desde);
    proximo_ = comienzo.get_future().share();
    // El primer trozo es chico, para empezar pronto.
    lanzar(1024);
    while (en_vuelo_.size() < EN_VUELO) lanzar(LINEAS_POR_TROZO);
  }
  // El trozo siguiente, o nada si ya se entregó el último. Relanza la falla de su lectura.
  std::optional<trozo_leido> siguiente() {
    if (terminada_) return std::nullopt;
    trozo_leido t = en_vuelo_.front().get();
    en_vuelo_.pop_front();
    terminada_ = t.siguiente == fin_;
    if (!terminada_) lanzar(LINEAS_POR_TROZO);
    return t;
  }

 private:
  static constexpr std::size_t EN_VUELO = 4, LINEAS_POR_TROZO = 2048;

  void lanzar(std::size_t lineas);

  entrada::lineas::iterador fin_;
  std::shared_future<entrada::lineas::iterador> proximo_;
  // Al destruirse esperan a sus tareas: ninguna queda mirando el texto.
  std::deque<std::future<trozo_leido>> en_vuelo_;
  bool terminada_ = false;
};

}  // namespace brenvia::auditoria
