// Memory that start-up, saves and relays freed goes back to the system once the main window
// stands still.
#include "common/heap_trim.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

namespace {

// How often the heap is checked for freed memory to give back.
constexpr guint kHeapTrimSeconds = 2;

}  // namespace

void GtkApp::trim_heap_when_idle() {
  // Each frame of the window takes and frees buffers of several MiB, reused from the heap
  // while it draws; trimming then would only hand them back to be taken again. The check is
  // cheap, and a trim happens only when enough lies free, so an idle window is trimmed once.
  GtkWindow* main = find_window(shell::kMainWindowLabel);
  if (!main) return;
  g_signal_connect(main, "realize", G_CALLBACK(+[](GtkWidget* window, gpointer self) noexcept {
                     GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
                     g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer app) noexcept {
                                        static_cast<GtkApp*>(app)->last_frame_us_ = g_get_monotonic_time();
                                      }),
                                      self);
                   }),
                   this);
  g_timeout_add_seconds(
      kHeapTrimSeconds,
      +[](gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        guarded("trimming the heap", [app] {
          // Not during a save either: its workers allocate the whole time, and a trim beside them
          // holds the loop.
          bool saving = app->byte_runs_ && !app->byte_runs_->empty();
          if (!saving && g_get_monotonic_time() - app->last_frame_us_ >= gint64{kHeapTrimSeconds} * G_USEC_PER_SEC)
            trim_free_heap();
        });
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace bw::gtk
