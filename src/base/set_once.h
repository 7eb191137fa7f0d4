// A value handed over once and read from any thread: the first setting stays, later ones are
// ignored. Whoever owns the rest of a module's state owns one; a test makes a fresh one.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace tw::base {

template <class T>
class SetOnce {
 public:
  // True when this call set the value; false when one was set before (it stays).
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }

  // The value, once set.
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace tw::base
