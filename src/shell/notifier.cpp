/*
 * Shows desktop notifications from a worker thread started on first use: show appends a title and
 * body under the mutex and wakes the worker, which pops them one at a time and calls libnotify
 * outside the lock. The destructor sets stopping, discards whatever is still queued and joins the
 * worker.
 */
#include "shell/notifier.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"

namespace tw::shell {

namespace {

constexpr std::string_view kTarget = "tarnwick::shell";

bool has_session_bus() {
  // A non-empty bus address, or a bus socket in the runtime directory, counts as a session; it is
  // checked before each notification, so one that appears later is used.
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

struct Notifier::Impl {
  std::string app_name;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, std::string>> queue;
  bool stopping = false;
  std::thread thread;

  void loop() {
    bool ready = false;
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        std::unique_lock lock(mutex);
        // Wakes on stop or work; the destructor empties the queue when it stops, so an empty queue
        // here means stop.
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) break;
        next = std::move(queue.front());
        queue.pop_front();
      }
      if (!has_session_bus()) {
        TW_LOG_DEBUG(kTarget, "no desktop session: notification '{}' not shown", next.first);
        continue;
      }
      // notify_init is retried for each notification until it succeeds, and notify_uninit runs at
      // exit only if it did.
      if (!ready) ready = notify_init(app_name.c_str());
      if (!ready) {
        TW_LOG_DEBUG(kTarget, "notification service unavailable: '{}' not shown", next.first);
        continue;
      }
      NotifyNotification* n = notify_notification_new(next.first.c_str(), next.second.c_str(), nullptr);
      GError* error = nullptr;
      if (!notify_notification_show(n, &error)) {
        TW_LOG_DEBUG(kTarget, "notification '{}' not shown: {}", next.first, error ? error->message : "unknown error");
        if (error) g_error_free(error);
      }
      g_object_unref(G_OBJECT(n));
    }
    if (ready) notify_uninit();
  }
};

Notifier::Notifier(std::string app_name) : impl_(std::make_unique<Impl>()) { impl_->app_name = std::move(app_name); }

Notifier::~Notifier() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->queue.clear();
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Notifier::show(std::string title, std::string body) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  impl_->queue.emplace_back(std::move(title), std::move(body));
  // The first show starts the single worker under the lock; the thread uses this, and the
  // destructor joins it before impl_ is freed.
  if (!impl_->thread.joinable()) impl_->thread = std::thread([this] { impl_->loop(); });
  impl_->wake.notify_one();
}

}  // namespace tw::shell
