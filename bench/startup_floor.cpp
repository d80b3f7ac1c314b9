// The start-up and memory floor: the least a GTK 4 + WebKitGTK 6.0 app can do, one maximised
// window whose web view loads one static page. The page reports itself rendered by requesting
// `{report_url}/ready`, the same kind of signal the benchmark reads from the real app.
// Given a page address as well, the view loads that page instead: the benchmark hands it the
// app's settled first screen as static markup, the least this engine needs to show that screen.
//
//   build/bench/startup_floor http://127.0.0.1:PORT [PAGE_URL]
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace {

std::string report_url;
std::string page_url;

std::string page() {
  return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Floor</title>"
         "<style>body{font-family:sans-serif;margin:48px}</style></head><body>"
         "<h1>Brushwell floor</h1><p>One static page in one web view.</p>"
         "<script>fetch('" +
         report_url + "/ready', {mode: 'no-cors'});</script></body></html>";
}

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  if (page_url.empty())
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page().c_str(), "http://floor.invalid/");
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url.c_str());
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    g_printerr("usage: %s REPORT_URL [PAGE_URL]\n", argv[0]);
    return 2;
  }
  report_url = argv[1];
  if (argc == 3) page_url = argv[2];
  GtkApplication* app = gtk_application_new("io.brushwell.BenchFloor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  char* program[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, program);
  g_object_unref(app);
  return status;
}
