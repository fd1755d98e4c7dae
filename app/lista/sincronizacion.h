// Sincronización del padrón APOC con ARCA: la descarga por HTTPS, la tarea que deja su resultado
// en el texto de estado compartido (lista/estado_sincro.h) y las rutas de estado, actualización y
// carga manual.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lista/estado_sincro.h"

namespace brenvia::lista {

// Dirección de descarga por omisión.
inline constexpr const char* URL_BASE_APOC =
    "https://servicioscf.afip.gob.ar/facturacion/facturasapocrifas/DownloadFile.aspx";

// Tope del cuerpo de la descarga, ya decodificado, en bytes.
inline constexpr std::uint64_t TOPE_DESCARGA = 256ull << 20;

// Ajustes de la descarga. BRENVIA_URL_APOC reemplaza la dirección; BRENVIA_CA_APOC nombra un
// archivo de autoridades de certificación que reemplaza a las del sistema para esta descarga.
struct ajustes_descarga {
  std::string url = URL_BASE_APOC;
  std::string certificados;                   // vacío: las del sistema
  long espera_s = 25;                         // para conectar y, otra vez, sin recibir datos
  std::chrono::seconds duracion_maxima{600};  // la descarga entera, datos incluidos
  std::uint64_t tope_bytes = TOPE_DESCARGA;   // del cuerpo decodificado
  std::chrono::milliseconds pausa_inicial{1000};
};

// Los ajustes del programa, leídos del entorno la primera vez.
ajustes_descarga ajustes_programa();
void fijar_ajustes_programa(const ajustes_descarga& a);

struct resultado_descarga {
  bool hubo_respuesta = false;  // false: no llegó una respuesta completa
  long estado = 0;              // estado HTTP de la respuesta final
  std::string cuerpo;           // cuerpo decodificado
  // Sin respuesta: por qué, en UTF-8, una frase en castellano y, entre paréntesis, el texto de
  // curl cuando lo hay ("no se pudo verificar el certificado del servidor (SSL certificate
  // problem: ...)").
  std::string motivo;
};

// Un GET a la dirección con el certificado del servidor verificado, siguiendo redirecciones y
// deshaciendo la codificación del contenido. La revocación del certificado se comprueba en lo
// posible (Schannel, en Windows): un servidor de revocación que no responde, o una autoridad sin
// datos de revocación (como las que crean los proxys que inspeccionan y los antivirus), no es una
// falla; un certificado que figura revocado sí. Un cuerpo vale entero solo si su encuadre lo dice
// (largo anunciado, trozos, HTTP/2, o hasta el cierre con un cierre TLS limpio); si no, no hubo
// respuesta. Se corta (sin respuesta) cuando el cuerpo decodificado pasa de tope_bytes, cuando
// toda la descarga pasa de duracion_maxima o cuando no llegan datos en espera_s segundos. La
// primera llamada prepara el cliente HTTP del proceso. Nunca lanza: toda falla de transferencia
// da hubo_respuesta = false, con su motivo.
resultado_descarga descargar_lista(const ajustes_descarga& a);

// La tarea de sincronización completa con esos ajustes; nunca falla, todo termina en estado_sincro.
// Mientras llega la lista, el estado dice cuánto va: "Descargando padrón de ARCA… 3,2 MB" (MiB del
// cuerpo ya decodificado, con una decimal, cada vez que cambia la decimal).
// Sin respuesta: "Modo Offline (Base Local activa): " y el motivo de la descarga (o "... vacía):"
// si base_apoc no tiene filas), motivo que también va en una línea de la consola y del registro.
// Si la respuesta no se pudo cargar: "Modo Offline (Base Local activa)" (o "... vacía)"), sin más.
// Una respuesta 200 que no es la lista (procesar_descarga_apoc) deja la tabla como estaba: "Base
// Local activa (ARCA respondió sin la base)" o "... vacía ...".
void sincronizar(const ajustes_descarga& a);
// La tarea con los ajustes del programa (al arrancar, y en GET /actualizar-arca). Al terminar,
// avisa que el padrón pudo cambiar.
void auto_actualizar_arca_al_arrancar();

// Lo que se llama cada vez que el padrón pudo cambiar: al terminar cada sincronización y tras
// cada carga manual buena. Lo fija quien arma el programa (el módulo no sabe quién escucha).
void al_cargar_padron(std::function<void()> aviso);

// GET /estado-arca, GET /actualizar-arca, POST /cargar-base-manual.
void registrar_rutas_sincronizacion();

}  // namespace brenvia::lista
