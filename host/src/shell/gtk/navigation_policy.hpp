#pragma once
// What the main window's view may load: only the application's own pages.
#include <webkit/webkit.h>

namespace bw::gtk {

void attach_main_navigation_policy(WebKitWebView* view);

}  // namespace bw::gtk
