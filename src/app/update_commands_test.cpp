/*
 * Drives the update commands through the command matcher against a fake update host, and checks
 * the replies for both kinds of build: with a built-in update key and without one.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/registry.h"
#include "app/test_shell.h"
#include "base/endpoints.h"
#include "fakes/fake_server.h"
#include "json/json.h"
#include "net/runtime.h"
#include "update/build_settings.h"

using nlohmann::json;
using namespace tw::app;

namespace {

// Turns the callback reply into a blocking result: the reply fills the promise with true and the
// value or false and the error text, and future.get waits for it even when the command runs on a
// worker.
std::pair<bool, json> call(State& state, const std::string& name) {
  auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
  auto future = promise->get_future();
  tw::shell::Reply reply([promise](const json* v, std::string_view e) {
    promise->set_value(v ? std::pair{true, *v} : std::pair{false, json(std::string(e))});
  });
  Matcher matcher(commands(), state);
  EXPECT_TRUE(matcher(tw::shell::Call{name, std::make_shared<const json>(json::object()), reply}));
  return future.get();
}

}  // namespace

// The commands reach the updater with this build's settings, and the update host can be pointed
// at a fake.
TEST(UpdateCommands, CheckAndInstallAreWiredToTheBuildsUpdater) {
  tw::fakes::FakeServer server;
  server.route("GET", "/downloads/latest.json", tw::fakes::HttpReply::status_only(204));
  ASSERT_TRUE(tw::base::set_endpoints(json{{"update", server.base_url()}}.dump()));
  tw::net::Runtime runtime{{.workers = 2, .blocking_threads = 1}};
  tw::app::testing::TestShell shell;
  State state(shell, runtime);

  auto checked = call(state, "update_check");
  if (tw::update::built_in_public_key().empty()) {
    EXPECT_EQ(checked, std::pair(false, json("updates are not set up in this build: it has no update key")));
    EXPECT_EQ(server.requests().size(), 0u);
  } else {
    EXPECT_EQ(checked, std::pair(true, json{{"available", false}, {"current", "0.2.2"}}));
  }
  EXPECT_EQ(call(state, "update_install"), std::pair(false, json("check for an update first")));
  // Clears the endpoint override so later tests do not reach the fake server.
  ASSERT_TRUE(tw::base::set_endpoints(""));
}
