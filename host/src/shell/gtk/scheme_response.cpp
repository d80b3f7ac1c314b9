/*
 * Builds a WebKit response from a status, a body and a content type and finishes the request with
 * it. The body is copied once into a heap object that the GBytes owns, and the memory stream reads
 * from those bytes, so the caller's string need not outlive the call.
 */
#include "shell/gtk/scheme_response.hpp"

#include "shell/app_origin.hpp"

namespace bw::gtk {

namespace {

struct BytesOwner {
  std::string content;
};

void free_owned_string(gpointer data) { delete static_cast<BytesOwner*>(data); }

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& body,
                           const char* content_type, const std::string* content_policy) {
  auto* owner = new BytesOwner{body};
  GBytes* bytes = g_bytes_new_with_free_func(owner->content.data(), owner->content.size(), free_owned_string, owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, shell::http_reason_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  if (content_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references. The response holds the stream and the stream holds the
  // bytes, so free_owned_string runs once the last of them lets go.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_scheme_request_with_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish_scheme_request(request, status, text, "text/plain; charset=utf-8");
}

}  // namespace bw::gtk
