#pragma once
// The application's own scheme and what may reach it: the rules the web views and the scheme
// handler apply, kept apart from GTK so they can be checked on their own.
#include <string>
#include <string_view>

namespace bw::shell {

inline constexpr const char kAppScheme[] = "brushwell";
inline constexpr const char kAppOrigin[] = "brushwell://app";
inline constexpr const char kBridgeHandlerName[] = "brushwell";

// A page of the application: brushwell://app/…
bool is_app_page(std::string_view uri);
// Whatever the scheme handler serves files for: the origin itself or one of its pages.
bool is_app_address(std::string_view uri);
std::string app_url(std::string_view path);
// The main window only ever shows the application's own pages (and the empty page).
bool main_view_may_show(std::string_view uri);
// A web address, which a link the user followed opens in the system browser.
bool is_web_address(std::string_view uri);

// The reason phrase sent with each status the scheme handler answers.
const char* http_reason_phrase(int status);

}  // namespace bw::shell
