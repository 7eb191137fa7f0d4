// System notifications through the desktop's notification service (libnotify). Showing one is
// handed to a thread of its own, so callers never wait on the session bus.
#pragma once

#include <memory>
#include <string>

namespace tw::shell {

class Notifier {
 public:
  explicit Notifier(std::string app_name);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queues one notification. Failures (no desktop session, service refused) are logged at debug.
  void show(std::string title, std::string body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::shell
