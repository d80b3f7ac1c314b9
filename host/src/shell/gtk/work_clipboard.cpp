/*
 * Copies a picture to the clipboard in two steps. copy_picture starts an asynchronous read of the
 * file and parks the request in a heap object; on_loaded takes that object back, has
 * picture_content decode the bytes and build the provider, and then hands it to the clipboard. The
 * outcome is reported through the callback, so failures of the read or the decoder arrive there
 * and not as a return value.
 */
#include "shell/gtk/work_clipboard.hpp"

#include <memory>
#include <string>

#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

namespace {

constexpr const char kNoWindow[] = "the main window is gone: nothing to copy into";

// Consumes the error: it is freed here and must not be used afterwards.
std::string error_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

GdkContentProvider* file_list_provider(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GSList* list = g_slist_prepend(nullptr, file);
  GdkFileList* files = gdk_file_list_new_from_list(list);
  g_slist_free(list);
  g_object_unref(file);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  // The value takes over the file list, so unsetting it below frees the list; the provider has its
  // own copy by then.
  g_value_take_boxed(&value, files);
  GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
  g_value_unset(&value);
  return provider;
}

struct Copy {
  shell::ClipboardPicture picture;
  std::function<GtkWindow*()> window;
  std::function<void(Result<void>)> done;
};

void on_loaded(GObject* source, GAsyncResult* result, gpointer data) {
  // Taking ownership first frees the request on every way out, early returns included.
  std::unique_ptr<Copy> copy(static_cast<Copy*>(data));
  guarded("copying a picture", [&] {
    GError* error = nullptr;
    GBytes* bytes = g_file_load_bytes_finish(G_FILE(source), result, nullptr, &error);
    if (!bytes) return copy->done(fail(error_text(error, "the work's file could not be read")));
    auto content = picture_content(copy->picture, bytes);
    g_bytes_unref(bytes);
    if (!content) return copy->done(content.failure());
    // Asked for only after the read, because the window may have closed in the meantime.
    GtkWindow* window = copy->window();
    if (!window) {
      g_object_unref(*content);
      return copy->done(fail(kNoWindow));
    }
    GdkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(window));
    gdk_clipboard_set_content(clipboard, *content);
    // The clipboard keeps its own reference, so the one from picture_content is dropped here.
    g_object_unref(*content);
    copy->done({});
  });
}

}  // namespace

Result<GdkContentProvider*> picture_content(const shell::ClipboardPicture& picture, GBytes* bytes) {
  GError* error = nullptr;
  GdkTexture* texture = gdk_texture_new_from_bytes(bytes, &error);
  if (!texture) return fail("the work's bytes are not a picture that can be decoded: " + error_text(error, "unknown"));
  // The first provider that offers a type serves it: the picture's own bytes come before
  // GTK's re-encoding of the texture, so a target asking for that type gets the original.
  GdkContentProvider* parts[3];
  // A JPEG gives three parts; a PNG gives two, as the texture is already offered as PNG.
  std::size_t count = 0;
  if (picture.media_type != "image/png")
    parts[count++] = gdk_content_provider_new_for_bytes(picture.media_type.c_str(), bytes);
  parts[count++] = gdk_content_provider_new_typed(GDK_TYPE_TEXTURE, texture);
  parts[count++] = file_list_provider(picture.path);
  g_object_unref(texture);
  // The union takes the parts' references.
  return gdk_content_provider_new_union(parts, count);
}

void GtkPictureClipboard::copy_picture(const shell::ClipboardPicture& picture, std::function<void(Result<void>)> done) {
  GFile* file = g_file_new_for_path(picture.path.c_str());
  // The running read holds its own reference to the file, and the request is freed in on_loaded.
  g_file_load_bytes_async(file, nullptr, on_loaded, new Copy{picture, window_, std::move(done)});
  g_object_unref(file);
}

}  // namespace bw::gtk
