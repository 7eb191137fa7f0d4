// One running copy per user and application identifier, agreed over an abstract Unix socket. The
// running copy answers a later copy with a short text (the browser shell: its page address); only
// a peer of the same user is answered or believed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tw::shell {

class SingleInstance {
 public:
  // Runs on the listener's thread for every later copy; returns what that copy is told.
  using Answer = std::function<std::string()>;

  struct Claim {
    std::unique_ptr<SingleInstance> owner;  // set when this is the one copy (or no check was possible)
    std::optional<std::string> running;     // set when another copy runs: its answer
  };

  static Claim claim(std::string_view identifier, Answer answer);
  ~SingleInstance();

 private:
  SingleInstance(int fd, Answer answer);
  void serve();

  int fd_;
  Answer answer_;
  std::thread thread_;
};

}  // namespace tw::shell
