/* A small window that other programs' drops can be tested against, the way a file manager
 * offers a file: a GTK 4 drag source. Usage:
 *   bw-drag-source --file PATH | --uri URI | --text TEXT
 * It prints "ready" on standard output once its window is shown, and "drag-end" when a drag
 * it started has ended. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

/* Set by main before the application runs. They point into argv, so nothing frees them, and null
   means the option was not given. */
static const char *opt_file, *opt_uri, *opt_text;

/* Builds what a starting drag offers; the caller takes over the returned provider. File comes
   before URI and URI before text, so `--text a --file /tmp/b` offers only the file. */
static GdkContentProvider *on_prepare(GtkDragSource *source, double x, double y, gpointer data) {
  (void)source, (void)x, (void)y, (void)data;
  if (opt_file) {
    GFile *file = g_file_new_for_path(opt_file);
    GSList *list = g_slist_prepend(NULL, file);
    GdkFileList *files = gdk_file_list_new_from_list(list);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    /* The value now owns the file list, so unsetting it frees the list once the provider has its
       own copy. The list node and our file reference are released separately. */
    g_value_take_boxed(&value, files);
    GdkContentProvider *provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    g_slist_free(list);
    g_object_unref(file);
    return provider;
  }
  if (opt_uri) {
    /* Each line of text/uri-list ends in CR LF. The GBytes takes over the string, and strlen keeps
       the closing NUL out of the data. */
    char *list = g_strdup_printf("%s\r\n", opt_uri);
    GBytes *bytes = g_bytes_new_take(list, strlen(list));
    GdkContentProvider *provider = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
    g_bytes_unref(bytes);
    return provider;
  }
  return gdk_content_provider_new_typed(G_TYPE_STRING, opt_text ? opt_text : "");
}

static void on_drag_end(GtkDragSource *source, GdkDrag *drag, gboolean delete_data, gpointer data) {
  (void)source, (void)drag, (void)delete_data, (void)data;
  printf("drag-end\n");
  fflush(stdout);
}

static void on_map(GtkWidget *widget, gpointer data) {
  (void)widget, (void)data;
  printf("ready\n");
  /* Output to a pipe is block-buffered, so a waiting reader would not see the line without this
     flush. */
  fflush(stdout);
}

static void on_activate(GtkApplication *app, gpointer data) {
  (void)data;
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bw-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 220, 140);
  GtkWidget *label = gtk_label_new(opt_file ? opt_file : opt_uri ? opt_uri : "text");
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  GtkDragSource *source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(on_prepare), NULL);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), NULL);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), label);
  g_signal_connect(window, "map", G_CALLBACK(on_map), NULL);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  /* Reads option and value in pairs: a last option without a value is ignored, and a repeated one
     keeps its last value. */
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--file") == 0) opt_file = argv[i + 1];
    else if (strcmp(argv[i], "--uri") == 0) opt_uri = argv[i + 1];
    else if (strcmp(argv[i], "--text") == 0) opt_text = argv[i + 1];
  }
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  /* Only the program name is passed on, because GApplication would reject the options read above
     as unknown. */
  char *args[] = {argv[0], NULL};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
