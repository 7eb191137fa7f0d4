// Hands work to the GTK (main) thread from any thread: tasks run on the default GLib main context,
// one at a time, in the order they were posted.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

typedef struct _GSource GSource;

namespace tw::shell::gtk {

class MainQueue {
 public:
  MainQueue() = default;
  // Tasks that have not run by then are dropped. Destroy on the main thread.
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Thread-safe, never waits. Dropped once closed.
  void post(std::function<void()> task);
  // Drops the waiting tasks and every later one.
  void close();

 private:
  static int dispatch(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  GSource* source_ = nullptr;  // attached while tasks wait
  bool closed_ = false;
};

}  // namespace tw::shell::gtk
