// The byte-run chunk endpoint: POST /byte-run/<reference>/<offset> on the application's
// scheme, its body read off the main thread and handed to the byte runs.
#include <cstring>
#include <memory>

#include "files/byte_run_path.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/guarded.hpp"
#include "shell/gtk/scheme_response.hpp"

namespace bw::gtk {

namespace {

using HeldRequest = std::shared_ptr<WebKitURISchemeRequest>;
using BodyDone = std::function<void(Result<std::string>)>;

// How often runs whose page has stopped sending are looked for.
constexpr guint kByteRunExpirySeconds = 5;

// Reads a chunk request's body off the main thread (GIO reads a stream that cannot be
// polled on its own workers) and hands the bytes back on the main thread.
void read_chunk_body(const HeldRequest& request, std::size_t limit, BodyDone done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request.get());
  if (!stream) return done(std::string());
  struct Reading {
    std::string buffer;
    BodyDone done;
    HeldRequest request;
  };
  auto* reading = new Reading{std::string(limit + 1, '\0'), std::move(done), request};
  g_input_stream_read_all_async(
      stream, reading->buffer.data(), reading->buffer.size(), G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
        gsize count = 0;
        GError* error = nullptr;
        g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &count, &error);
        g_object_unref(source);
        guarded("taking a byte chunk", [&] {
          if (error) {
            std::string text = error->message;
            g_clear_error(&error);
            return reading->done(fail(text));
          }
          reading->buffer.resize(count);
          reading->done(std::move(reading->buffer));
        });
        g_clear_error(&error);
      },
      reading);
}

}  // namespace

void GtkApp::set_byte_runs(files::ByteRuns* runs) {
  byte_runs_ = runs;
  // A page that stops sending mid-run is not waited for: its call fails and its file goes.
  g_timeout_add_seconds(
      kByteRunExpirySeconds,
      +[](gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        guarded("expiring byte runs", [app] {
          if (app->byte_runs_ && !app->byte_runs_->empty()) app->byte_runs_->expire_idle();
        });
        return G_SOURCE_CONTINUE;
      },
      this);
}

void GtkApp::receive_chunk(WebKitURISchemeRequest* request, const std::string& path) {
  auto address = files::parse_byte_run_path(path);
  if (!address) return finish_scheme_request_with_text(request, 400, files::kByteRunUnknown);
  files::ChunkRequest chunk;
  chunk.reference = std::move(address->reference);
  chunk.offset = address->offset;
  chunk.from_main_view = webkit_uri_scheme_request_get_web_view(request) == main_view_ && bridge_allowed();
  // Decided on what the page declared, before the body is touched: WebKit cannot hand over
  // some bodies (a Blob's ends the process), and the page's own sender never posts one.
  if (chunk.from_main_view) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    if (!type || std::strcmp(type, files::kByteRunContentType) != 0)
      return finish_scheme_request_with_text(request, 415, files::kByteRunBadRequest);
  }
  HeldRequest held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref);
  byte_runs_->receive(
      chunk, [held](std::size_t limit, BodyDone done) { read_chunk_body(held, limit, std::move(done)); },
      [held](int status, const std::string& text) { finish_scheme_request_with_text(held.get(), status, text); });
}

}  // namespace bw::gtk
