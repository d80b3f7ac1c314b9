#include "shell/gtk/glib_executor.hpp"

#include <memory>

namespace bw::gtk {

namespace {

using Task = std::function<void()>;

void run_pool_task(gpointer data, gpointer) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  (*task)();
}

gboolean run_idle_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

GlibExecutor::GlibExecutor() {
  // Uploads and downloads wait on the network, not the processor: allow several at once.
  pool_ = g_thread_pool_new(run_pool_task, nullptr, 8, FALSE, nullptr);
}

GlibExecutor::~GlibExecutor() {
  if (pool_) g_thread_pool_free(pool_, TRUE, FALSE);
}

void GlibExecutor::run_in_background(std::function<void()> task) {
  g_thread_pool_push(pool_, new Task(std::move(task)), nullptr);
}

void GlibExecutor::run_on_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new Task(std::move(task)), free_task);
}

}  // namespace bw::gtk
