// El pedido de fin (el de SIGTERM) con el diálogo de guardado abierto y, sobre él, su cuadro
// "¿reemplazar?": la ventana de verdad bajo una pantalla virtual, con los diálogos de GTK. El
// bucle de la ventana termina, el diálogo contesta que no se eligió nada y el archivo que ya
// estaba no se toca.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <optional>
#include <thread>

#include "comun/ayuda.h"
#include "plataforma/ventana.h"

namespace ventana = brenvia::plataforma::ventana;

namespace {

// Lo que hace el usuario, mirado desde el bucle de la ventana: elige un archivo que ya existe y
// acepta; cuando aparece el cuadro "¿reemplazar?", llega el pedido de fin desde otro hilo.
struct usuario {
  std::filesystem::path existente;
  bool aceptado = false;
  std::atomic<bool> fin_pedido = false;
  std::thread pedido_de_fin;
};

// Acepta el diálogo en una fuente propia: el cuadro "¿reemplazar?" corre su bucle dentro de ella, y
// mirar_dialogos sigue viendo lo que se abre.
gboolean aceptar(gpointer dialogo) {
  gtk_dialog_response(GTK_DIALOG(dialogo), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

gboolean mirar_dialogos(gpointer datos) {
  auto* u = static_cast<usuario*>(datos);
  GList* abiertas = gtk_window_list_toplevels();
  for (GList* i = abiertas; i; i = i->next) {
    auto* w = GTK_WIDGET(i->data);
    if (!gtk_widget_get_visible(w)) continue;
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && !u->aceptado) {
      auto* selector = GTK_FILE_CHOOSER(w);
      gtk_file_chooser_set_filename(selector, u->existente.c_str());
      gtk_file_chooser_set_current_name(selector, u->existente.filename().c_str());
      // El diálogo cambia de carpeta a su ritmo (con la máquina cargada, después de esta vuelta):
      // se acepta recién cuando ya tiene elegido el archivo que existe, o no preguntaría nada.
      gchar* elegido = gtk_file_chooser_get_filename(selector);
      u->aceptado = elegido && u->existente == std::filesystem::path(elegido);
      g_free(elegido);
      if (u->aceptado) g_idle_add(aceptar, w);
      break;
    }
    if (GTK_IS_MESSAGE_DIALOG(w) && u->aceptado && !u->fin_pedido) {
      u->fin_pedido = true;
      u->pedido_de_fin = std::thread([] { ventana::pedir_cierre(); });
    }
  }
  g_list_free(abiertas);
  return u->fin_pedido ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

TEST(CierreVentana, ElPedidoDeFinCierraElCuadroDeReemplazarYElDialogo) {
  ASSERT_TRUE(ventana::iniciar_toolkit()) << "sin pantalla";
  prueba::carpeta_temporal carpeta;
  usuario u{carpeta.ruta / "Backup_Brenvia.db"};
  prueba::escribir(u.existente, "lo de antes");
  ventana::crear_ventana("Brenvia prueba", {"about:blank", "about:blank"}, 800, 600);
  auto* v = ventana::ventanas().front();
  std::optional<std::filesystem::path> elegido = std::filesystem::path("sin respuesta");
  std::thread guardar([&] {
    elegido = ventana::dialogo_guardar(v, "Backup_Brenvia.db", {});
    // Si el diálogo volvió sin preguntar por reemplazar, nadie pidió el fin: se pide acá, para que
    // la prueba falle por lo que vio en vez de quedar esperando.
    if (!u.fin_pedido) ventana::pedir_cierre();
  });
  g_timeout_add(100, mirar_dialogos, &u);
  ventana::ejecutar_bucle();  // sin el arreglo, no vuelve nunca: el cuadro sigue abierto
  guardar.join();
  if (u.pedido_de_fin.joinable()) u.pedido_de_fin.join();
  EXPECT_TRUE(u.aceptado);
  EXPECT_TRUE(u.fin_pedido);
  EXPECT_FALSE(elegido.has_value());
  EXPECT_EQ(prueba::leer(u.existente), "lo de antes");
}
