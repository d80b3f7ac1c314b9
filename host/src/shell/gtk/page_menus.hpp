#pragma once
// The host's own menus over the main page. The page has its own menus (a work's delete
// confirmation) and keyboard answers for the context-menu keys; the host adds only the
// editing menu of a text box, and the keyboard focus comes back to the page whenever one
// of the host's menus closes.
#include <webkit/webkit.h>

#include <vector>

namespace bw::gtk {

struct MenuEntry {
  WebKitContextMenuAction action;
  bool separator;
};

// Which of WebKit's proposed entries stay, given what lies under the pointer: over a text
// box its editing entries, over selected text only "Copy", elsewhere none (no menu at all).
// Navigation (back, reload), link, media and inspector entries never stay; separators stay
// only between two kept entries.
std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries, bool editable, bool selection);

// Connects the menu policy to `view` and turns off the edit menu of the text widget WebKit
// translates key bindings with: on GTK 4 its Shift+F10 and Menu bindings open that widget's
// own menu at the view's corner, editing nothing the user sees, and when it closes the
// focus stays with the hidden widget.
void attach_page_menus(WebKitWebView* view);

// Gives the keyboard focus back to what had it in `window` (else its content) once a
// dialog of the host that covered the window has closed.
void return_focus_to(GtkWindow* window);

}  // namespace bw::gtk
