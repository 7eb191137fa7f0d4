#include "app/update_commands.h"

#include <mutex>

#include "app/context.h"
#include "app/restart.h"
#include "net/http_client.h"
#include "shell/process.h"
#include "shell/shell.h"
#include "update/build_settings.h"
#include "update/updater.h"

namespace tw::app::updates {

namespace {

// The process-wide updater; it lives until the process ends.
tw::Result<update::Updater*> updater(State& state) {
  static std::mutex mutex;
  static update::Updater* made = nullptr;
  std::lock_guard lock(mutex);
  if (made) return made;
  auto http = net::CurlHttpClient::create();
  if (!http) return std::unexpected(http.error());
  update::Hooks hooks;
  // "update-progress" is for the window only: not through the event sink.
  hooks.emit = [&shell = state.shell](std::string_view event, const nlohmann::json& payload) { shell.emit(event, payload); };
  hooks.restart = [&state] { return restart(state); };
  auto created = update::Updater::create(update::build_settings(kVersion, shell::executable_path()), std::move(*http),
                                         state.runtime, std::move(hooks));
  if (!created) return std::unexpected(created.error());
  made = created->release();
  return made;
}

}  // namespace

net::Task<Reply> check(State& state) {
  auto u = updater(state);
  if (!u) co_return std::unexpected(u.error());
  co_return co_await (*u)->check();
}

net::Task<Reply> install(State& state) {
  auto u = updater(state);
  if (!u) co_return tw::fail("check for an update first");  // no check can have found one
  co_return co_await (*u)->install();
}

}  // namespace tw::app::updates
