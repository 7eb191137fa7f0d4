// The table of commands and the matcher the shell hands every page call to.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "app/command.h"

namespace tw::shell {
struct Call;
}

namespace tw::app {

class Registry {
 public:
  // Names are unique and 3 to 24 characters long; a main-thread command has a synchronous handler.
  // A table that breaks this is a programming error and stops the process at start.
  explicit Registry(std::vector<Command> commands);

  // Exact, case-sensitive look-up; null when there is no such command.
  const Command* find(std::string_view name) const;
  std::span<const Command> all() const { return commands_; }

 private:
  std::vector<Command> commands_;  // sorted by name
};

// Every command of the application (commands.cpp).
const Registry& commands();

// Runs one command as a task: reads its arguments in `style`, runs its handler (on the blocking
// pool for Runs::blocking), and turns an exception that escaped into an error text. For the
// window's matcher and the remote dispatcher alike.
net::Task<Reply> run_command(const Command& command, State& state, std::shared_ptr<const nlohmann::json> args,
                             base::ArgStyle style);

// The shell's command handler: false when the name is not a command; otherwise the call is
// answered by the command (at once for main-thread commands, later for the others).
class Matcher {
 public:
  Matcher(const Registry& registry, State& state) : registry_(registry), state_(state) {}
  bool operator()(const shell::Call& call) const;

 private:
  const Registry& registry_;
  State& state_;
};

}  // namespace tw::app
