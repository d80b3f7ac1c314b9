/*
 * Cuts WebKit's context menu down to editing entries and gives keyboard focus back after a menu or
 * dialog. When a menu is about to open, its items are reduced to plain entries, kept_menu_entries
 * decides which stay, and the handler removes the others from the live menu or suppresses it when
 * nothing is left.
 */
#include "shell/gtk/page_menus.hpp"

#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

namespace {

// An allow list: a stock action not named here, such as reload, falls to the default and is left
// out of the menu.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer) {
  bool editable = webkit_hit_test_result_context_is_editable(hit);
  bool selection = webkit_hit_test_result_context_is_selection(hit);
  GList* items = webkit_context_menu_get_items(menu);
  std::vector<MenuEntry> entries;
  // Runs parallel to `entries`, so kept[i] speaks of order[i]. Items are gathered before any is
  // removed, because removal changes the list being walked.
  std::vector<WebKitContextMenuItem*> order;
  for (GList* at = items; at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    entries.push_back(
        {webkit_context_menu_item_get_stock_action(item), webkit_context_menu_item_is_separator(item) != 0});
    order.push_back(item);
  }
  std::vector<bool> kept = kept_menu_entries(entries, editable, selection);
  bool any = false;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (kept[i])
      any = true;
    else
      webkit_context_menu_remove(menu, order[i]);
  }
  // TRUE: no menu at all.
  return any ? FALSE : TRUE;
}

void on_menu_dismissed(WebKitWebView* view, gpointer) { gtk_widget_grab_focus(GTK_WIDGET(view)); }

}  // namespace

// Editable wins over selection: a text field keeps the editing entries, selected text elsewhere
// keeps only Copy, and with neither nothing is kept.
std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries, bool editable, bool selection) {
  std::vector<bool> kept(entries.size(), false);
  if (!editable && !selection) return kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& entry = entries[i];
    if (entry.separator) continue;
    kept[i] = editable ? is_editing_action(entry.action) : entry.action == WEBKIT_CONTEXT_MENU_ACTION_COPY;
  }
  // A separator stays where it parts two groups that both kept something.
  bool before = false;
  // Index of the separator waiting for a kept entry after it; entries.size() means none waits. In
  // a text field, Cut, separator, Reload, separator, Paste sets it to 1, passes over the separator
  // at 3, and Paste then keeps 1, leaving Cut, separator, Paste. Leading and trailing separators
  // never get kept.
  std::size_t pending = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].separator) {
      if (before && pending == entries.size()) pending = i;
    } else if (kept[i]) {
      if (pending != entries.size()) kept[pending] = true;
      pending = entries.size();
      before = true;
    }
  }
  return kept;
}

void attach_page_menus(WebKitWebView* view) {
  // A menu that cannot be sorted is not shown.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer) {
                     return guarded(
                         "sorting a page menu", [&] { return on_context_menu(v, menu, hit, nullptr); }, gboolean{TRUE});
                   }),
                   nullptr);
  g_signal_connect(view, "context-menu-dismissed", G_CALLBACK(on_menu_dismissed), nullptr);
  // Text views directly inside the web view have a popup menu of their own, which the signal above
  // does not filter. Only children present at this call are reached.
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child)) gtk_widget_action_set_enabled(child, "menu.popup", FALSE);
  }
}

// Grabs the window's current focus widget again, or its child when none has focus; a null window
// is ignored.
void return_focus_to(GtkWindow* window) {
  if (!window) return;
  GtkWidget* target = gtk_root_get_focus(GTK_ROOT(window));
  if (!target) target = gtk_window_get_child(window);
  if (target) gtk_widget_grab_focus(target);
}

}  // namespace bw::gtk
