#include "shell/gtk/glib_executor.hpp"

#include <memory>

#include "common/shutdown.hpp"
#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

namespace {

using Task = std::function<void()>;

// Both runners are entered from GLib: a task that throws is reported and dropped instead of
// ending the process.
void run_guarded(const Task& task) { guarded("a background task", task); }

void run_pool_task(gpointer data, gpointer) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  if (!shutting_down()) run_guarded(*task);
}

gboolean run_idle_task(gpointer data) {
  // Answers that arrive once the application is ending have nobody left to read them.
  if (!shutting_down()) run_guarded(*static_cast<Task*>(data));
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

GlibExecutor::GlibExecutor() {
  // Uploads and downloads wait on the network, not the processor: allow several at once.
  pool_ = g_thread_pool_new(run_pool_task, nullptr, 8, FALSE, nullptr);
}

GlibExecutor::~GlibExecutor() { shut_down(); }

void GlibExecutor::shut_down() {
  if (!pool_) return;
  begin_shutdown();
  // Not `immediate`: queued tasks are still handed to run_pool_task, which frees them unrun.
  g_thread_pool_free(pool_, FALSE, TRUE);
  pool_ = nullptr;
}

void GlibExecutor::run_in_background(std::function<void()> task) {
  if (!pool_ || shutting_down()) return;
  g_thread_pool_push(pool_, new Task(std::move(task)), nullptr);
}

void GlibExecutor::run_on_main(std::function<void()> task) {
  if (shutting_down()) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new Task(std::move(task)), free_task);
}

bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limit.count()) * 1000;
  // A steady tick wakes the loop, so the limit holds while nothing else happens.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

}  // namespace bw::gtk
