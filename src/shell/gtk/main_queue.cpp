#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace tw::shell::gtk {

MainQueue::~MainQueue() { close(); }

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;  // destroyed unlocked: a task's captures may post again
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  dropped.swap(tasks_);
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  if (source_) return;
  // One idle source per batch: tasks keep their order, and a batch posted from a task runs after it.
  source_ = g_idle_source_new();
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(&MainQueue::dispatch), this, nullptr);
  g_source_attach(source_, nullptr);
}

int MainQueue::dispatch(void* raw) {
  auto* self = static_cast<MainQueue*>(raw);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
    if (self->source_) g_source_unref(self->source_);
    self->source_ = nullptr;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace tw::shell::gtk
