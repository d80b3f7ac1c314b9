#pragma once
// The window a payment page is shown in. The page belongs to a payment provider, so the
// window keeps it to web addresses a user can check (shell/payment_page.hpp), names the
// page's host in its title, and lets it open no further windows and save no files.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell/window_shell.hpp"

namespace bw::gtk {

// A new window of `app` around `view` (a view without the bridge), titled and sized from
// `options`; the caller loads the page and shows the window.
GtkWindow* new_payment_window(GtkApplication* app, WebKitWebView* view, const shell::WindowOptions& options);

}  // namespace bw::gtk
