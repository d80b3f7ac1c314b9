#pragma once
// Answers a request on the application's scheme.
#include <webkit/webkit.h>

#include <string>

namespace bw::gtk {

// A response with `status` (and its reason phrase), `body` and `content_type`; documents of
// the application also carry their content policy.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& body,
                           const char* content_type, const std::string* content_policy = nullptr);
// A short plain-text answer, as every refusal and every chunk's outcome is given.
void finish_scheme_request_with_text(WebKitURISchemeRequest* request, int status, const std::string& text);

}  // namespace bw::gtk
