// Where events go for remote clients. It forwards nothing until remote access installs its
// publisher and a phone has signed in; with no phone it costs one atomic load. Calling it never
// fails and never blocks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tw::app {

class RemotePublisher {
 public:
  using Publish = std::function<void(std::string_view name, const nlohmann::json& payload)>;

  void install(Publish publish) {
    auto next = std::make_shared<const Publish>(std::move(publish));
    std::lock_guard lock(mutex_);
    publish_ = std::move(next);
  }

  // Remote access counts its signed-in phones here (+1 on sign-in, -1 when one goes).
  void sessions_changed(int delta) { sessions_.fetch_add(delta, std::memory_order_acq_rel); }

  void publish(std::string_view name, const nlohmann::json& payload) const {
    if (sessions_.load(std::memory_order_acquire) <= 0) return;
    std::shared_ptr<const Publish> current;
    {
      std::lock_guard lock(mutex_);
      current = publish_;
    }
    if (current && *current) (*current)(name, payload);
  }

 private:
  std::atomic<long> sessions_{0};
  mutable std::mutex mutex_;
  std::shared_ptr<const Publish> publish_;
};

}  // namespace tw::app
