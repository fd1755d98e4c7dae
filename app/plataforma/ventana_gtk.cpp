// Ventana de Brenvia sobre GTK 3 y WebKitGTK 4.1. WebKit muestra por sí mismo los cuadros de
// alerta y confirmación y el selector de archivos de los formularios; aquí se agregan el diálogo
// de guardado pedido desde otro hilo y las descargas (respuestas "attachment"), que se guardan
// donde el usuario elija y avisan al terminar si se guardaron o por qué no. Los textos propios de
// GTK y de WebKit salen en el idioma del usuario.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "plataforma/ventana.h"

namespace brenvia::plataforma::ventana {

struct ventana_principal {
  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
};

namespace {

bool toolkit_listo = false;
// Las crea el hilo principal y las leen los hilos del servicio (el diálogo de guardado).
std::mutex bloqueo_creadas;
std::vector<ventana_principal*> creadas;

// "Archivos Base Datos (*.db)" → etiqueta completa y patrón "*.db".
GtkFileFilter* filtro_de_texto(const std::string& texto) {
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, texto.c_str());
  auto abre = texto.rfind('(');
  auto cierra = texto.rfind(')');
  std::string patron = "*";
  if (abre != std::string::npos && cierra != std::string::npos && cierra > abre)
    patron = texto.substr(abre + 1, cierra - abre - 1);
  gtk_file_filter_add_pattern(f, patron == "*.*" ? "*" : patron.c_str());
  return f;
}

std::optional<std::string> correr_dialogo_guardar(GtkWindow* padre, const std::string& nombre,
                                                  const std::vector<std::string>& filtros) {
  GtkWidget* d =
      gtk_file_chooser_dialog_new("Guardar", padre, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancelar",
                                  GTK_RESPONSE_CANCEL, "_Guardar", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_current_name(fc, nombre.c_str());
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& f : filtros) gtk_file_chooser_add_filter(fc, filtro_de_texto(f));
  std::optional<std::string> elegido;
  if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* ruta = gtk_file_chooser_get_filename(fc)) {
      elegido = ruta;
      g_free(ruta);
    }
  }
  gtk_widget_destroy(d);
  return elegido;
}

gboolean sin_menu_contextual(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  return TRUE;
}

// El origen de la dirección de entrada ("http://127.0.0.1:8000/"): lo único adonde navega la
// ventana. La cookie de la clave vale para el host en cualquier puerto; fuera de este origen la
// ventana la mandaría a otro programa.
std::string origen_de(const std::string& direccion) {
  const auto esquema = direccion.find("://");
  if (esquema == std::string::npos) return direccion;
  const auto camino = direccion.find('/', esquema + 3);
  return camino == std::string::npos ? direccion + "/" : direccion.substr(0, camino + 1);
}

std::string origen_permitido;  // se fija al crear la primera ventana, en el hilo principal

bool fuera_del_servicio(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* accion =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* pedido = webkit_navigation_action_get_request(accion);
  const char* uri = pedido ? webkit_uri_request_get_uri(pedido) : nullptr;
  return !uri || std::string(uri).rfind(origen_permitido, 0) != 0;
}

// Las respuestas con Content-Disposition: attachment se descargan en vez de mostrarse; ninguna
// navegación sale del servicio y no se abren ventanas nuevas.
gboolean decidir_politica(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType tipo, gpointer) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
       fuera_del_servicio(WEBKIT_NAVIGATION_POLICY_DECISION(decision)))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* resp = webkit_response_policy_decision_get_response(r);
  SoupMessageHeaders* cab = webkit_uri_response_get_http_headers(resp);
  const char* disp = cab ? soup_message_headers_get_one(cab, "Content-Disposition") : nullptr;
  if (disp && g_ascii_strncasecmp(disp, "attachment", 10) == 0) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;
}

// El diálogo de una descarga no corre dentro de la señal de WebKit (un bucle anidado allí deja a
// los diálogos siguientes cerrándose solos): la señal se atiende de forma asíncrona y el diálogo
// corre apenas vuelve el bucle principal.
struct pedido_descarga {
  WebKitDownload* descarga;
  std::string sugerido;
};

gboolean preguntar_destino(gpointer datos) {
  auto* p = static_cast<pedido_descarga*>(datos);
  const auto abiertas = ventanas();
  GtkWindow* padre = abiertas.empty() ? nullptr : GTK_WINDOW(abiertas.front()->ventana);
  auto ruta = correr_dialogo_guardar(padre, p->sugerido, {});
  if (ruta) {
    gchar* uri = g_filename_to_uri(ruta->c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(p->descarga, TRUE);
    webkit_download_set_destination(p->descarga, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(p->descarga);
  }
  g_object_unref(p->descarga);
  delete p;
  return G_SOURCE_REMOVE;
}

gboolean decidir_destino(WebKitDownload* descarga, gchar* sugerido, gpointer) {
  auto* p = new pedido_descarga{WEBKIT_DOWNLOAD(g_object_ref(descarga)),
                                sugerido ? sugerido : "descarga"};
  g_idle_add(preguntar_destino, p);
  return TRUE;
}

// Un aviso sobre la ventana que no detiene nada: corre en el bucle principal, se cierra con su
// botón y, como todo diálogo, al pedir el cierre (cancelar_dialogos).
void avisar(GtkMessageType tipo, const std::string& primario, const std::string& detalle) {
  const auto abiertas = ventanas();
  GtkWindow* padre = abiertas.empty() ? nullptr : GTK_WINDOW(abiertas.front()->ventana);
  GtkWidget* d = gtk_message_dialog_new(padre, GTK_DIALOG_DESTROY_WITH_PARENT, tipo,
                                        GTK_BUTTONS_CLOSE, "%s", primario.c_str());
  if (!detalle.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", detalle.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Brenvia");
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
}

// La ruta de destino de la descarga, para mostrarla (en UTF-8); vacía si aún no tiene.
std::string ruta_de_destino(WebKitDownload* descarga) {
  const char* uri = webkit_download_get_destination(descarga);
  gchar* ruta = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  if (!ruta) return uri ? uri : "";
  gchar* visible = g_filename_display_name(ruta);
  std::string texto = visible;
  g_free(visible);
  g_free(ruta);
  return texto;
}

// Las descargas de la ventana son los libros de Excel de los hallazgos; otra cosa se nombra
// como archivo.
bool es_libro(const std::string& ruta) {
  return ruta.size() >= 5 && g_ascii_strcasecmp(ruta.c_str() + ruta.size() - 5, ".xlsx") == 0;
}

// El motivo en castellano según la clase de falla, con el texto de WebKit detrás, tal cual: ese
// lo escribe su proceso de red, que no toma el idioma del entorno y habla inglés.
std::string motivo_de(const GError* error) {
  std::string motivo = "La descarga falló.";
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
    motivo = "No se pudo escribir el archivo en ese lugar.";
  else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK))
    motivo = "Se cortó la conexión con el servicio durante la descarga.";
  if (error && error->message && *error->message)
    motivo += std::string(" (") + error->message + ")";
  return motivo;
}

// WebKit emite "failed" (con el motivo) antes de "finished", que llega también tras una falla:
// la marca en la descarga evita el aviso de guardado. Cancelar el diálogo cancela la descarga,
// y eso no es una falla que avisar.
constexpr const char* MARCA_FALLIDA = "brenvia-fallida";

void descarga_fallida(WebKitDownload* descarga, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(descarga), MARCA_FALLIDA, GINT_TO_POINTER(1));
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    return;
  const std::string ruta = ruta_de_destino(descarga);
  std::string primario =
      es_libro(ruta) ? "No se pudo guardar el libro" : "No se pudo guardar el archivo";
  if (!ruta.empty()) primario += " en " + ruta;
  avisar(GTK_MESSAGE_ERROR, primario, motivo_de(error));
}

void descarga_terminada(WebKitDownload* descarga, gpointer) {
  if (g_object_get_data(G_OBJECT(descarga), MARCA_FALLIDA)) return;
  const std::string ruta = ruta_de_destino(descarga);
  avisar(GTK_MESSAGE_INFO,
         std::string(es_libro(ruta) ? "Libro" : "Archivo") + " guardado en " + ruta, "");
}

void descarga_iniciada(WebKitWebContext*, WebKitDownload* descarga, gpointer) {
  g_signal_connect(descarga, "decide-destination", G_CALLBACK(decidir_destino), nullptr);
  g_signal_connect(descarga, "failed", G_CALLBACK(descarga_fallida), nullptr);
  g_signal_connect(descarga, "finished", G_CALLBACK(descarga_terminada), nullptr);
}

// El contexto de las ventanas: efímero, así que cookies (la de la clave incluida), historial,
// caché y almacenamiento de las páginas viven solo en memoria y nada queda en disco.
WebKitWebContext* contexto_efimero() {
  static WebKitWebContext* contexto = [] {
    WebKitWebsiteDataManager* datos = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(datos);
    g_object_unref(datos);
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(c, "download-started", G_CALLBACK(descarga_iniciada), nullptr);
    return c;
  }();
  return contexto;
}

bool es_localidad_c(const char* nombre) {
  return !nombre || std::strcmp(nombre, "C") == 0 || std::strcmp(nombre, "POSIX") == 0;
}

// El idioma que el entorno pide para los mensajes, en la forma de LANGUAGE ("es_AR", "es:en"):
// LANGUAGE si está, si no la localidad de LC_ALL, LC_MESSAGES o LANG (la primera que haya) sin
// su codificación ni su variante. Vacío si el entorno pide "C" o no pide nada.
std::string idioma_pedido() {
  const char* lenguaje = std::getenv("LANGUAGE");
  if (lenguaje && *lenguaje) return lenguaje;
  const char* localidad = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* valor = std::getenv(variable);
    if (valor && *valor) {
      localidad = valor;
      break;
    }
  }
  if (es_localidad_c(localidad) || std::strncmp(localidad, "C.", 2) == 0) return "";
  std::string idioma = localidad;
  return idioma.substr(0, idioma.find_first_of(".@"));
}

// El arranque pone el locale del entorno con los números en "C". Si el entorno nombra una
// localidad que el sistema no tiene generada (es_AR.UTF-8 sin su entrada en /usr/lib/locale),
// setlocale la rechaza entera y todo queda en "C", donde gettext no mira LANGUAGE: GTK y WebKit
// hablarían inglés aunque sus traducciones estén instaladas (gtk30 y WebKitGTK-4.1, en
// /usr/share/locale/es). Entonces los mensajes y los caracteres pasan a C.UTF-8, que siempre
// está, con el idioma pedido en LANGUAGE; LC_NUMERIC no se toca. El proceso de WebKit que dibuja
// la página (el botón «Elegir archivo», p. ej.) hereda el entorno y hace su propio
// setlocale(LC_ALL, ""): el entorno pasa a LC_ALL=C.UTF-8 para que tampoco quede en "C". Corre
// antes de que haya otros hilos, que podrían leer el entorno mientras cambia.
void tomar_idioma_del_usuario() {
  if (!es_localidad_c(std::setlocale(LC_MESSAGES, nullptr))) return;
  const std::string idioma = idioma_pedido();
  if (idioma.empty() || !std::setlocale(LC_MESSAGES, "C.UTF-8")) return;
  if (es_localidad_c(std::setlocale(LC_CTYPE, nullptr))) std::setlocale(LC_CTYPE, "C.UTF-8");
  g_setenv("LANGUAGE", idioma.c_str(), TRUE);
  g_setenv("LC_ALL", "C.UTF-8", TRUE);
}

}  // namespace

bool iniciar_toolkit() {
  // El locale lo fija el arranque (con números en "C"); GTK no debe cambiarlo.
  gtk_disable_setlocale();
  tomar_idioma_del_usuario();
  toolkit_listo = gtk_init_check(nullptr, nullptr);
  return toolkit_listo;
}

void crear_ventana(const std::string& titulo, const direcciones_entrada& direcciones, int ancho,
                   int alto) {
  const std::string& direccion = direcciones.ventana;
  auto* v = new ventana_principal;
  v->ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v->ventana), titulo.c_str());
  gtk_window_set_default_size(GTK_WINDOW(v->ventana), ancho, alto);

  if (origen_permitido.empty()) origen_permitido = origen_de(direccion);
  WebKitWebContext* contexto = contexto_efimero();
  v->vista = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(contexto));
  WebKitSettings* ajustes = webkit_web_view_get_settings(v->vista);
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  g_signal_connect(v->vista, "context-menu", G_CALLBACK(sin_menu_contextual), nullptr);
  g_signal_connect(v->vista, "decide-policy", G_CALLBACK(decidir_politica), nullptr);

  gtk_container_add(GTK_CONTAINER(v->ventana), GTK_WIDGET(v->vista));
  g_signal_connect(v->ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(v->vista, direccion.c_str());
  std::lock_guard l(bloqueo_creadas);
  creadas.push_back(v);
}

void ejecutar_bucle() {
  for (auto* v : ventanas()) gtk_widget_show_all(v->ventana);
  gtk_main();
}

std::vector<ventana_principal*> ventanas() {
  std::lock_guard l(bloqueo_creadas);
  return toolkit_listo ? creadas : decltype(creadas){};
}

namespace {

struct pedido_dialogo {
  GtkWindow* padre;
  std::string nombre;
  std::vector<std::string> filtros;
  std::promise<std::optional<std::filesystem::path>> respuesta;
};

gboolean atender_pedido_dialogo(gpointer datos) {
  auto* p = static_cast<pedido_dialogo*>(datos);
  // GTK da nombres de archivo en la codificación del sistema de archivos, que aquí es la de las
  // rutas: se pasan tal cual.
  auto elegido = correr_dialogo_guardar(p->padre, p->nombre, p->filtros);
  p->respuesta.set_value(elegido ? std::optional<std::filesystem::path>(*elegido) : std::nullopt);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::filesystem::path> dialogo_guardar(ventana_principal* v,
                                                     const std::string& nombre_sugerido,
                                                     const std::vector<std::string>& filtros) {
  if (!toolkit_listo || !v) return std::nullopt;
  pedido_dialogo p{GTK_WINDOW(v->ventana), nombre_sugerido, filtros, {}};
  auto futuro = p.respuesta.get_future();
  g_idle_add(atender_pedido_dialogo, &p);
  return futuro.get();
}

namespace {

// Cada diálogo abierto (el de guardado, el cuadro "¿reemplazar?" que abre sobre él, un cuadro de
// error) corre su propio bucle anidado: hasta que no se cierran, el bucle principal no termina. Se
// los contesta como si el usuario cancelara (nunca "reemplazar"), del más nuevo al más viejo.
void cancelar_dialogos() {
  GList* abiertas = gtk_window_list_toplevels();
  for (GList* i = abiertas; i; i = i->next)
    if (GTK_IS_DIALOG(i->data)) gtk_dialog_response(GTK_DIALOG(i->data), GTK_RESPONSE_CANCEL);
  g_list_free(abiertas);
}

gboolean salir_del_bucle(gpointer) {
  cancelar_dialogos();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

void pedir_cierre() {
  if (toolkit_listo) g_idle_add(salir_del_bucle, nullptr);
}

void mostrar_error(const std::string& mensaje) {
  if (!toolkit_listo) return;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                        GTK_BUTTONS_CLOSE, "%s", mensaje.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Brenvia");
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

}  // namespace brenvia::plataforma::ventana
