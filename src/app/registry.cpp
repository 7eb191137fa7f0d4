/*
 * Holds the command table and runs its commands. The constructor sorts the table and aborts the
 * process on a broken entry, and find uses binary search over the sorted names. run_command picks
 * how a handler runs: awaited when asynchronous, on the blocking pool for Runs::blocking, or
 * inline otherwise. It turns escaped std::exception errors into error replies. Matcher answers
 * main-thread commands at once and spawns a task for the rest.
 */
#include "app/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "json/json.h"
#include "net/runtime.h"
#include "shell/shell.h"

namespace tw::app {

namespace {

[[noreturn]] void bad_table(std::string_view name, const char* why) {
  std::fprintf(stderr, "command table: %.*s %s\n", static_cast<int>(name.size()), name.data(), why);
  std::abort();
}

void answer(const shell::Reply& reply, const Reply& result) {
  if (result) reply.resolve(*result);
  else reply.reject(result.error().message);
}

Reply call_sync(const SyncBody& body, State& state, const nlohmann::json& args, base::ArgStyle style) {
  try {
    return body(state, args, style);
  } catch (const std::exception& e) {
    return tw::fail(std::string("command failed: ") + e.what());
  }
}

}  // namespace

Registry::Registry(std::vector<Command> commands) : commands_(std::move(commands)) {
  // Sorting first puts duplicate names next to each other, so the check against the previous entry
  // finds every repeat.
  std::sort(commands_.begin(), commands_.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  for (size_t i = 0; i < commands_.size(); ++i) {
    const Command& c = commands_[i];
    if (c.name.size() < 3 || c.name.size() > 24) bad_table(c.name, "is not 3 to 24 characters long");
    if (i > 0 && commands_[i - 1].name == c.name) bad_table(c.name, "is declared twice");
    if (c.runs == Runs::main_thread && !std::holds_alternative<SyncBody>(c.body))
      bad_table(c.name, "runs on the main thread but its handler is asynchronous");
    // The remote dispatcher runs commands on the run time's workers, never on the main thread.
    if (c.runs == Runs::main_thread && c.remote == Remote::yes) bad_table(c.name, "runs on the main thread but remote clients may call it");
  }
}

const Command* Registry::find(std::string_view name) const {
  // Rejects lengths no table entry can have before searching.
  if (name.size() < 3 || name.size() > 24) return nullptr;
  auto it = std::lower_bound(commands_.begin(), commands_.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  return it != commands_.end() && it->name == name ? &*it : nullptr;
}

// The shared_ptr args is a parameter, so it lives in the coroutine frame until the task ends,
// including while the blocking lambda reads *args by reference.
net::Task<Reply> run_command(const Command& command, State& state, std::shared_ptr<const nlohmann::json> args,
                             base::ArgStyle style) {
  if (const auto* async = std::get_if<AsyncBody>(&command.body)) {
    try {
      co_return co_await (*async)(state, std::move(args), style);
    } catch (const std::exception& e) {
      co_return tw::fail(std::string("command failed: ") + e.what());
    }
  }
  const auto& body = std::get<SyncBody>(command.body);
  if (command.runs == Runs::blocking)
    co_return co_await state.runtime.blocking([&] { return call_sync(body, state, *args, style); });
  // Non-blocking synchronous handlers run on whatever thread resumes this task.
  co_return call_sync(body, state, *args, style);
}

bool Matcher::operator()(const shell::Call& call) const {
  const Command* command = registry_.find(call.name);
  if (!command) return false;
  // Main-thread handlers run here on the caller's thread with window argument style, and their
  // reply is sent before returning.
  if (command->runs == Runs::main_thread) {
    answer(call.reply, call_sync(std::get<SyncBody>(command->body), state_, *call.args, base::ArgStyle::window));
    return true;
  }
  // The coroutine lambda captures nothing and takes its inputs as parameters. The Call is copied
  // into the task's frame, so the reply handle outlives this operator() call.
  state_.runtime.spawn([](const Command& c, State& state, shell::Call call) -> net::Task<void> {
    answer(call.reply, co_await run_command(c, state, call.args, base::ArgStyle::window));
  }(*command, state_, call));
  return true;
}

}  // namespace tw::app
