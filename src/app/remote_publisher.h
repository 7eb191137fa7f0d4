// Where events go for remote clients. It forwards nothing until remote access installs its
// publisher; calling it never fails and never blocks.
#pragma once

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

  void publish(std::string_view name, const nlohmann::json& payload) const {
    std::shared_ptr<const Publish> current;
    {
      std::lock_guard lock(mutex_);
      current = publish_;
    }
    if (current && *current) (*current)(name, payload);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Publish> publish_;
};

}  // namespace tw::app
