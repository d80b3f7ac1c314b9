// A bare WebKitGTK host: one maximised window whose web view shows one address. The typing
// benchmark measures it beside the app with the same inputs, so what the app adds per
// keystroke shows on its own.
//
//   build/bench/bare_page URL
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

const char* address = nullptr;

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare page");
  // The app's own window size: the host repaints the whole window each frame, so the two must match.
  gtk_window_set_default_size(GTK_WINDOW(window), 1460, 960);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  address = argv[1];
  GtkApplication* app = gtk_application_new("io.brushwell.BenchBarePage", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  char* program[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, program);
  g_object_unref(app);
  return status;
}
