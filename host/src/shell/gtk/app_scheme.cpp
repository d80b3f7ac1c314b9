// The application's scheme: the embedded user interface's files, for the main window alone.
#include "files/byte_run_path.hpp"
#include "resources/start_document.hpp"
#include "shell/app_origin.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/guarded.hpp"
#include "shell/gtk/scheme_response.hpp"

namespace bw::gtk {

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded(
      "serving the app scheme", [&] { static_cast<GtkApp*>(data)->serve(request); },
      [request] { finish_scheme_request_with_text(request, 500, "Internal Server Error"); });
}

void GtkApp::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (byte_runs_ && raw_path && files::is_byte_run_path(raw_path) && method && std::string_view(method) == "POST" &&
      shell::is_app_page(uri)) {
    receive_chunk(request, raw_path);
    return;
  }
  // The application's pages are the main window's alone: a page in any other window (a
  // payment provider's) gets nothing from this scheme.
  if (!main_view_ || webkit_uri_scheme_request_get_web_view(request) != main_view_) {
    finish_scheme_request_with_text(request, 403, "Forbidden");
    return;
  }
  const resources::EmbeddedFile* file = nullptr;
  if (shell::is_app_address(uri)) file = resources::find_embedded_file(resources_, raw_path ? raw_path : "/");
  if (!file) {
    finish_scheme_request_with_text(request, 404, "Not Found");
    return;
  }
  auto content = resources::decompress_embedded_file(*file);
  if (!content) {
    finish_scheme_request_with_text(request, 500, content.error());
    return;
  }
  if (start_data_ && std::string_view(file->path) == "/index.html") {
    if (auto data = start_data_()) *content = resources::with_start_data(*content, *data);
  }
  finish_scheme_request(request, 200, *content, file->content_type, &content_policy_);
}

}  // namespace bw::gtk
