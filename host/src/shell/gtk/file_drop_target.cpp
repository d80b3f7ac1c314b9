#include "shell/gtk/file_drop_target.hpp"

#include <cmath>

#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

using nlohmann::json;

namespace {

struct DropState {
  files::HandedPaths* handed;
  FileDropEmitter emit;
  // Motion arrives for every pointer move; the page only needs the points that differ.
  int last_x = -1;
  int last_y = -1;
};

json point(const char* phase, double x, double y) {
  return json{{"phase", phase}, {"x", std::lround(x)}, {"y", std::lround(y)}};
}

GdkDragAction on_enter(GtkDropTarget*, double x, double y, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->last_x = static_cast<int>(std::lround(x));
  state->last_y = static_cast<int>(std::lround(y));
  state->emit("file-drag", point("enter", x, y));
  return GDK_ACTION_COPY;
}

GdkDragAction on_motion(GtkDropTarget*, double x, double y, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  int ix = static_cast<int>(std::lround(x));
  int iy = static_cast<int>(std::lround(y));
  if (ix != state->last_x || iy != state->last_y) {
    state->last_x = ix;
    state->last_y = iy;
    state->emit("file-drag", point("motion", x, y));
  }
  return GDK_ACTION_COPY;
}

void on_leave(GtkDropTarget*, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->last_x = state->last_y = -1;
  state->emit("file-drag", json{{"phase", "leave"}});
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->last_x = state->last_y = -1;
  std::optional<std::string> path;
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value)));
    path = first_local_path(files);
    g_slist_free(files);
  }
  // A real drag from another application is the user handing the file over.
  if (path && state->handed) state->handed->add(*path);
  state->emit("file-drop",
              json{{"path", path ? json(*path) : json(nullptr)}, {"x", std::lround(x)}, {"y", std::lround(y)}});
  // Taken either way: a drop on the view never reaches the page as a navigation.
  return TRUE;
}

// A drag that started in this process (a work dragged out of the page and back in) is the
// page's own: it goes on to the web view's drop handling, and hands no file over.
gboolean on_accept(GtkDropTarget* target, GdkDrop* drop, gpointer) {
  g_signal_stop_emission_by_name(target, "accept");
  if (gdk_drop_get_drag(drop)) return FALSE;
  return gdk_content_formats_match(gtk_drop_target_get_formats(target), gdk_drop_get_formats(drop)) &&
         (gdk_drop_get_actions(drop) & gtk_drop_target_get_actions(target));
}

}  // namespace

std::optional<std::string> first_local_path(const GSList* files) {
  if (!files || !files->data) return std::nullopt;
  GFile* file = G_FILE(files->data);
  // Only file:// entries count; g_file_get_path would also map other schemes that a
  // virtual file system happens to mount.
  if (!g_file_has_uri_scheme(file, "file")) return std::nullopt;
  char* path = g_file_get_path(file);
  if (!path) return std::nullopt;
  std::string out(path);
  g_free(path);
  if (out.empty()) return std::nullopt;
  return out;
}

void attach_file_drop_target(GtkWidget* widget, files::HandedPaths* handed, FileDropEmitter emit) {
  // Only file lists (which GTK also reads from text/uri-list); other drags go on to WebKit's
  // own drop handling, so text dragged into a text box keeps working.
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto* state = new DropState{handed, std::move(emit)};
  g_signal_connect(target, "accept", G_CALLBACK(+[](GtkDropTarget* t, GdkDrop* drop, gpointer data) -> gboolean {
                     return guarded(
                         "a file drag", [&] { return on_accept(t, drop, data); }, FALSE);
                   }),
                   state);
  g_signal_connect(target, "enter", G_CALLBACK(+[](GtkDropTarget* t, double x, double y, gpointer data) {
                     return guarded(
                         "a file drag", [&] { return on_enter(t, x, y, data); }, GDK_ACTION_COPY);
                   }),
                   state);
  g_signal_connect(target, "motion", G_CALLBACK(+[](GtkDropTarget* t, double x, double y, gpointer data) {
                     return guarded(
                         "a file drag", [&] { return on_motion(t, x, y, data); }, GDK_ACTION_COPY);
                   }),
                   state);
  g_signal_connect(target, "leave", G_CALLBACK(+[](GtkDropTarget* t, gpointer data) {
                     guarded("a file drag", [&] { on_leave(t, data); });
                   }),
                   state);
  // Taken even when it fails: a drop on the view never reaches the page as a navigation.
  g_signal_connect(target, "drop",
                   G_CALLBACK(
                       +[](GtkDropTarget* t, const GValue* value, double x, double y, gpointer data) -> gboolean {
                         return guarded(
                             "a file drop", [&] { return on_drop(t, value, x, y, data); }, TRUE);
                       }),
                   state);
  g_object_set_data_full(G_OBJECT(target), "bw-drop-state", state,
                         [](gpointer data) { delete static_cast<DropState*>(data); });
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

}  // namespace bw::gtk
