// Where events go for remote clients. It forwards nothing until remote access installs its
// publisher and a phone has signed in; with no phone it costs one atomic load. Calling it never
// fails and never blocks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

class RemotePublisher {
 public:
  using Publish = std::function<void(std::string_view name, const nlohmann::json& payload)>;
  // Sends an event to the listed phones only (client keys "remote:<n>").
  using PublishTo =
      std::function<void(const std::vector<std::string>& clients, std::string_view name, const nlohmann::json& payload)>;

  void install(Publish publish, PublishTo publish_to = {}) {
    auto next = std::make_shared<const Routes>(Routes{std::move(publish), std::move(publish_to)});
    std::lock_guard lock(mutex_);
    routes_ = std::move(next);
  }

  // Remote access counts its signed-in phones here (+1 on sign-in, -1 when one goes).
  void sessions_changed(int delta) { sessions_.fetch_add(delta, std::memory_order_acq_rel); }

  void publish(std::string_view name, const nlohmann::json& payload) const {
    if (auto current = routes()) {
      if (current->publish) current->publish(name, payload);
    }
  }

  // To the listed phones; nothing when the list is empty. Without a route of its own the event
  // goes to no phone rather than to all of them.
  void publish_to(const std::vector<std::string>& clients, std::string_view name, const nlohmann::json& payload) const {
    if (clients.empty()) return;
    if (auto current = routes()) {
      if (current->publish_to) current->publish_to(clients, name, payload);
    }
  }

 private:
  struct Routes {
    Publish publish;
    PublishTo publish_to;
  };

  std::shared_ptr<const Routes> routes() const {
    if (sessions_.load(std::memory_order_acquire) <= 0) return nullptr;
    std::lock_guard lock(mutex_);
    return routes_;
  }

  std::atomic<long> sessions_{0};
  mutable std::mutex mutex_;
  std::shared_ptr<const Routes> routes_;
};

}  // namespace tw::app
