/* The drag source's counterpart: a small GTK 4 window that takes file drops as a file
 * manager or a chat would, and prints what it got. Usage: bw-drop-target
 * It prints "ready" once its window is shown, then for each drop one line per file:
 *   drop <size in bytes, or -1 when unreadable> <path>
 * and "drop-none" for a drop that carried no local file. On X11 it asks the window manager to
 * keep it above other windows, so a click in a maximised window does not cover it. */
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <glib/gstdio.h>
#include <stdio.h>

static gboolean on_drop(GtkDropTarget *target, const GValue *value, double x, double y, gpointer data) {
  (void)target, (void)x, (void)y, (void)data;
  int printed = 0;
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    GSList *files = gdk_file_list_get_files(g_value_get_boxed(value));
    for (GSList *item = files; item; item = item->next) {
      char *path = g_file_get_path(G_FILE(item->data));
      if (!path) continue;
      GStatBuf info;
      long long size = g_stat(path, &info) == 0 ? (long long)info.st_size : -1;
      printf("drop %lld %s\n", size, path);
      printed = 1;
      g_free(path);
    }
    g_slist_free(files);
  }
  if (!printed) printf("drop-none\n");
  fflush(stdout);
  return TRUE;
}

static void keep_above(GtkWidget *widget) {
  GdkDisplay *display = gtk_widget_get_display(widget);
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (!GDK_IS_X11_DISPLAY(display) || !surface) return;
  Display *xdisplay = gdk_x11_display_get_xdisplay(display);
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_surface_get_xid(surface);
  event.xclient.message_type = XInternAtom(xdisplay, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1; /* add */
  event.xclient.data.l[1] = (long)XInternAtom(xdisplay, "_NET_WM_STATE_ABOVE", False);
  event.xclient.data.l[3] = 1; /* a normal application */
  XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(xdisplay);
}

static void on_map(GtkWidget *widget, gpointer data) {
  (void)data;
  keep_above(widget);
  printf("ready\n");
  fflush(stdout);
}

static void on_activate(GtkApplication *app, gpointer data) {
  (void)data;
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bw-drop-target");
  gtk_window_set_default_size(GTK_WINDOW(window), 260, 200);
  GtkWidget *label = gtk_label_new("drop files here");
  GtkDropTarget *target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), NULL);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(target));
  gtk_window_set_child(GTK_WINDOW(window), label);
  g_signal_connect(window, "map", G_CALLBACK(on_map), NULL);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  (void)argc;
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  char *args[] = {argv[0], NULL};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
