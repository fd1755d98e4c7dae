// La lista de clientes en memoria. Su invariante: mientras `valida`, la lista es la que daría la
// consulta del tablero sobre el archivo `ruta` en el estado cuya huella (contador de cambios,
// tamaño e identidad del archivo) es `visto`.
//
// Un llenado lee la lista y la huella dentro de una misma transacción de lectura y la deja en su
// lugar antes de cerrarla: mientras dura ningún escritor confirma, así que lo leído es el estado de
// esa huella, y toda confirmación posterior avisa con `antes` del mismo contador y archivo. Los
// avisos llegan en el orden de las confirmaciones (cada uno corre con el archivo todavía tomado),
// así que basta mirar si `antes` es de ese contador y archivo (su tamaño pudo crecer ya dentro de
// la escritura): si lo es, se aplica el cambio; si no, algo cambió sin avisar (otro programa) y la
// lista deja de valer. Lo mismo si la visita encuentra otra huella: otro archivo puesto en lugar
// del de la lista con el mismo contador tiene otra identidad o, copiado encima, otro tamaño.
#include "tablero/lista_clientes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "almacen/base_datos.h"
#include "almacen/configuracion.h"
#include "almacen/historial.h"

namespace brenvia::tablero {

namespace fs = std::filesystem;

namespace {

// Cuánto espera una visita que encontró otro contador el aviso de una confirmación recién hecha
// (llega apenas después del COMMIT) antes de llenar la lista de nuevo.
constexpr auto ESPERA_AVISO = std::chrono::milliseconds(20);

// Lo que una auditoría o una eliminación dice de su confirmación.
struct cambio_cliente {
  bool guardado;  // si no, eliminado
  std::string cliente;
};

// Para buscar un std::string por string_view sin copiarlo.
struct hash_texto {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using mapa_grupos = std::unordered_map<std::string, std::string, hash_texto, std::equal_to<>>;

// La lista leída de la base.
struct lista_leida {
  // UPPER(cliente) -> el menor cliente guardado con esa clave (orden de bytes, el del motor).
  mapa_grupos grupos;
  // El historial guarda clientes que no son texto, o el archivo no está en UTF-8 (otro programa
  // lo hizo así): el orden del motor ya no es el de los bytes, la lista viene de la consulta misma
  // y cualquier cambio de clientes la manda a llenar de nuevo.
  bool de_consulta = false;
  std::shared_ptr<const std::vector<std::string>> orden =
      std::make_shared<const std::vector<std::string>>();
};

struct estado_lista {
  fs::path ruta;
  bool valida = false;
  bool llenando = false;
  almacen::huella_archivo visto;
  bool terminos = false;  // leído en la última visita que miró el archivo
  lista_leida lista;
};

// El valor del proceso, bajo `bloqueo`. Nunca se destruye: el hilo del primer llenado puede no
// haberse esperado.
struct compartido {
  std::mutex bloqueo;
  std::condition_variable cambio;
  estado_lista e;
};

compartido& comun() {
  static auto* c = new compartido;
  return *c;
}

bool vigente(const estado_lista& e, const fs::path& ruta) { return e.valida && e.ruta == ruta; }

datos_tablero copia(const estado_lista& e) { return {e.terminos, e.lista.orden}; }

std::shared_ptr<const std::vector<std::string>> ordenar(const mapa_grupos& grupos) {
  std::vector<std::pair<std::string_view, std::string_view>> pares;  // (menor, clave)
  pares.reserve(grupos.size());
  for (const auto& [clave, menor] : grupos) pares.emplace_back(menor, clave);
  std::sort(pares.begin(), pares.end());
  auto orden = std::make_shared<std::vector<std::string>>();
  orden->reserve(pares.size());
  for (const auto& par : pares) orden->emplace_back(par.second);
  return orden;
}

void aplicar(lista_leida& lista, const cambio_cliente& cambio) {
  if (cambio.cliente.empty()) return;  // el cliente vacío no se lista
  if (cambio.guardado) {
    auto [grupo, nuevo] =
        lista.grupos.try_emplace(mayusculas_ascii(cambio.cliente), cambio.cliente);
    if (!nuevo && !(cambio.cliente < grupo->second)) return;
    grupo->second = cambio.cliente;
  } else if (lista.grupos.erase(cambio.cliente) == 0) {
    return;
  }
  lista.orden = ordenar(lista.grupos);
}

// El aviso de una confirmación de este programa.
void al_confirmar(const fs::path& ruta, const almacen::huella_archivo& antes,
                  const almacen::huella_archivo& despues, const cambio_cliente* cambio) {
  auto& c = comun();
  std::lock_guard g(c.bloqueo);
  auto& e = c.e;
  if (!vigente(e, ruta) || e.visto == despues) return;
  const bool mismo_estado =
      e.visto.contador == antes.contador && e.visto.identidad == antes.identidad;
  if (!mismo_estado || (cambio && e.lista.de_consulta)) {
    e.valida = false;
  } else {
    if (cambio) aplicar(e.lista, *cambio);
    e.visto = despues;
  }
  c.cambio.notify_all();
}

// Un recorrido del historial: el menor cliente de cada grupo. nullopt si el orden del motor no es
// el de los bytes (ver almacen::recorrer_clientes). Cada valor distinto se mira una sola vez.
std::optional<mapa_grupos> recorrer_historial(almacen::conexion& cx) {
  mapa_grupos grupos;
  std::unordered_set<std::string, hash_texto, std::equal_to<>> vistos;
  std::string anterior;
  const bool en_orden = almacen::recorrer_clientes(cx, [&](std::string_view valor) {
    if (valor == anterior) return;
    anterior.assign(valor);
    if (valor.empty() || vistos.contains(valor)) return;
    vistos.emplace(valor);
    auto [grupo, nuevo] = grupos.try_emplace(mayusculas_ascii(valor), valor);
    if (!nuevo && valor < grupo->second) grupo->second.assign(valor);
  });
  if (!en_orden) return std::nullopt;
  return grupos;
}

lista_leida leer_lista(almacen::conexion& cx) {
  lista_leida lista;
  if (auto grupos = recorrer_historial(cx)) {
    lista.grupos = std::move(*grupos);
    lista.orden = ordenar(lista.grupos);
    return lista;
  }
  lista.de_consulta = true;
  lista.orden = std::make_shared<std::vector<std::string>>(almacen::clientes_agrupados(cx));
  return lista;
}

// Una lectura del archivo con la guarda del programa y el bloqueo compartido del motor tomados:
// mientras vive ninguna confirmación llega al archivo, y lo que lee es el estado de `huella`.
struct lectura_fija {
  std::unique_ptr<almacen::conexion> cx;
  almacen::huella_archivo huella;
  bool terminos = false;
};

// La lectura fija del archivo; sin esperar, nullptr si el archivo está tomado por un escritor o
// por una restauración.
std::unique_ptr<lectura_fija> fijar(const fs::path& ruta, bool esperar) {
  auto cx = almacen::conexion::para_mirar(ruta, esperar);
  if (!cx) return nullptr;
  try {
    cx->comenzar_lectura();
    auto lectura = std::make_unique<lectura_fija>();
    lectura->terminos = almacen::terminos_aceptados(*cx);  // la primera lectura toma el bloqueo
    lectura->huella = cx->huella();
    lectura->cx = std::move(cx);
    return lectura;
  } catch (const almacen::error_base_datos& e) {
    if (!esperar && e.por_bloqueo()) return nullptr;
    throw;
  }
}

// Llena la lista con lo que ve la lectura (o una nueva que espera) y la deja vigente antes de
// soltar el archivo. Quien llama ya marcó `llenando`; al terminar, bien o mal, se desmarca.
datos_tablero llenar(const fs::path& ruta, std::unique_ptr<lectura_fija> lectura) {
  auto& c = comun();
  try {
    if (!lectura) lectura = fijar(ruta, true);
    lista_leida lista = leer_lista(*lectura->cx);
    std::lock_guard g(c.bloqueo);
    c.e = {.ruta = ruta,
           .valida = true,
           .llenando = false,
           .visto = lectura->huella,
           .terminos = lectura->terminos,
           .lista = std::move(lista)};
    c.cambio.notify_all();
    return copia(c.e);
  } catch (...) {
    std::lock_guard g(c.bloqueo);
    c.e.llenando = false;
    c.cambio.notify_all();
    throw;
  }
}

}  // namespace

std::string mayusculas_ascii(std::string_view texto) {
  std::string s(texto);
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

std::function<void()> iniciar_lista_clientes() {
  almacen::observar_confirmaciones(
      [](const fs::path& ruta, const almacen::huella_archivo& antes,
         const almacen::huella_archivo& despues) { al_confirmar(ruta, antes, despues, nullptr); });
  const fs::path ruta = almacen::DB_NAME();
  std::error_code ec;
  if (ruta.empty() || !fs::exists(ruta, ec)) return {};
  {
    auto& c = comun();
    std::lock_guard g(c.bloqueo);
    if (c.e.llenando) return {};
    c.e.llenando = true;
  }
  return [ruta] {
    try {
      llenar(ruta, nullptr);
    } catch (const std::exception&) {
      // La próxima visita vuelve a intentarlo y muestra la falla.
    }
  };
}

datos_tablero leer_datos_tablero() {
  const fs::path ruta = almacen::DB_NAME();
  auto& c = comun();
  for (;;) {
    std::unique_lock g(c.bloqueo);
    c.cambio.wait(g, [&] { return !c.e.llenando; });
    if (!vigente(c.e, ruta)) {
      c.e.llenando = true;
      g.unlock();
      return llenar(ruta, nullptr);
    }
    g.unlock();
    auto lectura = fijar(ruta, false);
    if (!lectura) {
      g.lock();
      if (vigente(c.e, ruta) && c.e.terminos) return copia(c.e);
      g.unlock();
      lectura = fijar(ruta, true);
    }
    g.lock();
    c.cambio.wait_for(g, ESPERA_AVISO,
                      [&] { return !vigente(c.e, ruta) || c.e.visto == lectura->huella; });
    if (vigente(c.e, ruta) && c.e.visto == lectura->huella) {
      c.e.terminos = lectura->terminos;
      return copia(c.e);
    }
    if (c.e.llenando) {
      g.unlock();
      continue;  // otra visita ya llena: se suelta el archivo y se la espera
    }
    c.e.llenando = true;
    g.unlock();
    return llenar(ruta, std::move(lectura));
  }
}

void avisar_cliente_guardado(almacen::conexion& cx, std::string cliente) {
  cx.avisar_al_confirmar(
      [cambio = cambio_cliente{true, std::move(cliente)}](
          const fs::path& ruta, const almacen::huella_archivo& antes,
          const almacen::huella_archivo& despues) { al_confirmar(ruta, antes, despues, &cambio); });
}

void avisar_cliente_eliminado(almacen::conexion& cx, std::string cliente) {
  cx.avisar_al_confirmar(
      [cambio = cambio_cliente{false, std::move(cliente)}](
          const fs::path& ruta, const almacen::huella_archivo& antes,
          const almacen::huella_archivo& despues) { al_confirmar(ruta, antes, despues, &cambio); });
}

// La lista deja de valer ya; el llenado nuevo (leer el historial entero) va en otro hilo, fuera de
// la respuesta de la restauración: la visita siguiente al tablero lo espera si no terminó.
void avisar_base_reemplazada() {
  auto& c = comun();
  {
    std::lock_guard g(c.bloqueo);
    c.e.valida = false;
    c.cambio.notify_all();
  }
  std::thread([] {
    try {
      leer_datos_tablero();
    } catch (const std::exception&) {
      // La próxima visita vuelve a intentarlo y muestra la falla.
    }
  }).detach();
}

}  // namespace brenvia::tablero
