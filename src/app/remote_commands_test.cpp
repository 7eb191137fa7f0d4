/*
 * Tests how remote clients reach the command table. The Dispatch fixture gives each test a fresh
 * database, a two-worker run time and a test shell. `remote()` runs `remote_dispatch` to
 * completion on that run time. `window()` sends the same call through the desktop's `Matcher` and
 * waits on a promise that the reply fills. Both results become an `Answer`, so the two paths can
 * be compared with `==`. One test also opens the real server and talks to it as a signed-in phone.
 */
#include "app/remote_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iostream>
#include <set>

#include "app/command_groups.h"
#include "app/registry.h"
#include "app/test_shell.h"
#include "fakes/fake_server.h"
#include "fakes/temp_dir.h"
#include "net/runtime.h"
#include "remote/test_support.h"
#include "store/db.h"

using nlohmann::json;
using namespace tw::app;

namespace {

// A reply flattened for comparison: `ok` tells a value apart from an error whose message is kept
// as a JSON string.
struct Answer {
  bool ok;
  json value;  // the reply, or the error text
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "err ") << a.value.dump(); }

// A failed Reply keeps only its message text, so two errors compare equal when their wording
// matches.
Answer of(const Reply& r) { return r ? Answer{true, *r} : Answer{false, r.error().message}; }
Answer ok(json v) { return {true, std::move(v)}; }
Answer err(std::string text) { return {false, std::move(text)}; }

struct Dispatch : ::testing::Test {
  tw::fakes::TempDir dir{"tw_remote_dispatch_"};
  tw::net::Runtime runtime{{.workers = 2, .blocking_threads = 1}};
  tw::app::testing::TestShell shell;
  State state{shell, runtime};

  // Each test gets its own database file in a fresh temporary folder.
  Dispatch() { state.db = *tw::store::Db::open(dir.file()); }

  Answer remote(const std::string& name, json args = json::object()) {
    return of(runtime.block_on(remote_dispatch(state, name, std::make_shared<const json>(std::move(args)))));
  }
  // When `Matcher` refuses the call, the reply callback never runs, so the early return avoids
  // waiting forever on the future.
  Answer window(const std::string& name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The reply is called once: with a value pointer on success, or with a null pointer and the
    // error text.
    tw::shell::Reply reply([promise](const json* v, std::string_view e) {
      promise->set_value(v ? ok(*v) : err(std::string(e)));
    });
    Matcher matcher(commands(), state);
    if (!matcher(tw::shell::Call{name, std::make_shared<const json>(std::move(args)), reply})) return err("no command");
    return future.get();
  }
};

// One name per line, blank lines skipped. A missing file yields an empty set, which the count
// assertion in the table test then catches.
std::set<std::string> listed_remote_names() {
  std::ifstream in(tw::fakes::fixtures_dir() + "/../remote_commands.txt");
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

}  // namespace

// Registered commands must be flagged remote exactly when listed. Listed names that are not
// registered yet are only printed, so they do not fail the test.
TEST(RemoteTable, ARegisteredCommandIsRemoteExactlyWhenListed) {
  const auto listed = listed_remote_names();
  ASSERT_EQ(listed.size(), 105u);
  std::set<std::string> registered;
  for (const auto& c : commands().all()) {
    registered.emplace(c.name);
    EXPECT_EQ(c.remote == Remote::yes, listed.contains(std::string(c.name))) << c.name;
  }
  std::string missing;
  for (const auto& name : listed)
    if (!registered.contains(name)) missing += " " + name;
  if (!missing.empty()) std::cout << "remote commands not built yet:" << missing << "\n";
}

TEST_F(Dispatch, NamesMatchExactly) {
  EXPECT_EQ(remote("ping"), ok("pong"));
  // Case, surrounding spaces, the empty name, a prefix and a window-only name each fail with the
  // name quoted back unchanged.
  for (const char* name : {"Ping", "ping ", " ping", "", "pi", "set_view"})
    EXPECT_EQ(remote(name), err("unknown command '" + std::string(name) + "'")) << name;
}

TEST_F(Dispatch, NativeOnlyCommandsAreUnknown) {
  // The hand-written names are checked even when a build has not registered them; every registered
  // command flagged `Remote::no` is added to them.
  std::set<std::string> names = {"analyzer_save", "data_info",     "data_wipe_current", "data_wipe_legacy",
                                 "debug_poll",    "debug_save_png", "open_url",         "remote_new_token",
                                 "remote_set",    "remote_status",  "set_view",         "update_check",
                                 "update_install"};
  for (const auto& c : commands().all())
    if (c.remote == Remote::no) names.emplace(c.name);
  for (const auto& name : names) EXPECT_EQ(remote(name), err("unknown command '" + name + "'")) << name;
}

TEST_F(Dispatch, ArgumentsThatAreNoObjectReadAsEmpty) {
  // Arguments that are not an object read as an empty object: `ping` ignores them, and `kv_get`
  // sees its missing key as null.
  for (const json& args : {json(nullptr), json::array({1, 2}), json("x"), json(5)}) {
    EXPECT_EQ(remote("ping", args), ok("pong")) << args.dump();
    EXPECT_EQ(remote("kv_get", args), err("bad argument 'key': invalid type: null, expected a string")) << args.dump();
  }
  // A null argument pointer behaves like empty arguments.
  EXPECT_EQ(of(runtime.block_on(remote_dispatch(state, "ping", nullptr))), ok("pong"));
  EXPECT_EQ(remote("kv_get", {{"key", 5}}), err("bad argument 'key': invalid type: integer `5`, expected a string"));
  EXPECT_EQ(remote("kv_set", {{"key", "ui:x"}, {"value", 1}}),
            err("bad argument 'value': invalid type: integer `1`, expected a string"));
}

TEST_F(Dispatch, RemoteClientsReachOnlyThePagesKeys) {
  (void)state.db->kv_set("remote", R"({"token":"secret-code-of-the-desktop-0000"})");
  (void)state.db->kv_set("UI:case", "upper");
  (void)state.db->kv_set("ui:abc", "1");
  (void)state.db->kv_set("ui:a_c", "2");
  // Remote key access is limited to keys beginning with the exact, case-sensitive prefix "ui:". A
  // list prefix that does not start with it is refused, even when it is a shorter prefix of "ui:"
  // or a LIKE wildcard.
  const std::string refused = "key not allowed remotely";
  EXPECT_EQ(remote("kv_get", {{"key", "remote"}}), err(refused));
  EXPECT_EQ(remote("kv_set", {{"key", "remote"}, {"value", "{}"}}), err(refused));
  EXPECT_EQ(remote("kv_del", {{"key", "remote"}}), err(refused));
  EXPECT_EQ(remote("kv_get", {{"key", "UI:case"}}), err(refused));
  for (const char* prefix : {"", "r", "u", "UI:", "%"}) EXPECT_EQ(remote("kv_list", {{"prefix", prefix}}), err(refused)) << prefix;
  // The refused set and delete left the stored value untouched.
  EXPECT_EQ(state.db->kv_get("remote"), R"({"token":"secret-code-of-the-desktop-0000"})");

  EXPECT_EQ(remote("kv_set", {{"key", "ui:state"}, {"value", "{\"a\":1}"}}), ok(nullptr));
  EXPECT_EQ(remote("kv_get", {{"key", "ui:state"}}), ok("{\"a\":1}"));
  EXPECT_EQ(remote("kv_get", {{"key", "ui:state"}}), window("kv_get", {{"key", "ui:state"}}));
  EXPECT_EQ(remote("kv_get", {{"key", "ui:none"}}), ok(nullptr));
  // LIKE would also give "UI:case" for "ui:" and "ui:abc" for "ui:a_"; a remote list does not.
  EXPECT_EQ(remote("kv_list", {{"prefix", "ui:a_"}}), ok(json::array({json::array({"ui:a_c", "2"})})));
  // Rows come back ordered by key: "ui:a_c" sorts before "ui:abc" because '_' (0x5F) is below 'a'
  // (0x61).
  EXPECT_EQ(remote("kv_list", {{"prefix", "ui:"}}),
            ok(json::array({json::array({"ui:a_c", "2"}), json::array({"ui:abc", "1"}),
                            json::array({"ui:state", "{\"a\":1}"})})));
  EXPECT_EQ(remote("kv_del", {{"key", "ui:state"}}), ok(nullptr));
  EXPECT_EQ(state.db->kv_get("ui:state"), std::nullopt);
  // The window keeps its full reach.
  EXPECT_EQ(window("kv_get", {{"key", "remote"}}), ok(R"({"token":"secret-code-of-the-desktop-0000"})"));
}

// Both paths must give identical replies, errors included.
TEST_F(Dispatch, RepliesEqualTheWindows) {
  for (const char* name : {"ping", "watchlist", "health", "alerts_list"})
    EXPECT_EQ(remote(name), window(name)) << name;
}

TEST_F(Dispatch, TheSettingsCommandsDecodeTheirArguments) {
  // Remote settings must be initialized before `remote_set` can run.
  ASSERT_TRUE(init_remote(state));
  // Arguments are decoded before the command runs. 65536, -1 and 80.5 fail as u16, and `enabled`
  // is required. Port 1023 decodes but then fails the 1024..65535 range check.
  EXPECT_EQ(window("remote_set", {{"enabled", true}, {"port", 65536}}),
            err("invalid args `port` for command `remote_set`: invalid value: integer `65536`, expected u16"));
  EXPECT_EQ(window("remote_set", {{"port", 9000}}),
            err("invalid args `enabled` for command `remote_set`: command remote_set missing required key enabled"));
  EXPECT_EQ(window("remote_set", {{"enabled", "yes"}}),
            err("invalid args `enabled` for command `remote_set`: invalid type: string \"yes\", expected a boolean"));
  EXPECT_EQ(window("remote_set", {{"enabled", false}, {"port", 1023}}), err("choose a port between 1024 and 65535"));
  EXPECT_EQ(window("remote_set", {{"enabled", false}, {"port", -1}}),
            err("invalid args `port` for command `remote_set`: invalid value: integer `-1`, expected u16"));
  EXPECT_EQ(window("remote_set", {{"enabled", false}, {"port", 80.5}}),
            err("invalid args `port` for command `remote_set`: invalid type: floating point `80.5`, expected u16"));
  // A null port leaves the port at 8787. The camel-case key given here comes back in snake case.
  Answer off = window("remote_set", {{"enabled", false}, {"port", nullptr}, {"tailscaleOnly", true}});
  ASSERT_TRUE(off.ok) << off.value;
  EXPECT_EQ(off.value["tailscale_only"], true);
  EXPECT_EQ(off.value["port"], 8787);
  // `remote_status` reports the same settings object that `remote_set` returned.
  EXPECT_EQ(window("remote_status"), off);
  Answer fresh = window("remote_new_token");
  // Each `remote_new_token` call issues a token different from the current one.
  EXPECT_NE(fresh.value["token"], off.value["token"]);
}

TEST_F(Dispatch, APhoneSignedInStillReachesNothingNativeOnly) {
  ::setenv("TARNWICK_REMOTE_BIND", "127.0.0.1", 1);
  ASSERT_TRUE(init_remote(state));
  ::unsetenv("TARNWICK_REMOTE_BIND");
  const uint16_t port = tw::remote::testing::free_port();
  Answer on = window("remote_set", {{"enabled", true}, {"port", port}});
  ASSERT_TRUE(on.ok) << on.value;
  tw::remote::testing::Phone phone;
  // 101 is the HTTP Switching Protocols status: the upgrade to a message socket succeeded.
  ASSERT_EQ(phone.open(port), 101);
  ASSERT_TRUE(phone.sign_in(on.value["token"].get<std::string>()));
  int id = 0;
  // The arguments would be valid for several of these commands, so an "unknown command" answer
  // shows that the name alone was refused.
  for (const char* name : {"data_wipe_current", "update_install", "open_url", "remote_set", "remote_new_token", "data_info"}) {
    phone.send(json{{"id", ++id}, {"cmd", name}, {"args", {{"enabled", false}, {"url", "https://x.test"}}}}.dump());
    EXPECT_EQ(phone.read_json(), (json{{"error", "unknown command '" + std::string(name) + "'"}, {"id", id}, {"ok", false}}));
  }
  phone.send(json{{"id", ++id}, {"cmd", "kv_get"}, {"args", {{"key", "remote"}}}}.dump());
  EXPECT_EQ(phone.read_json(), (json{{"error", "key not allowed remotely"}, {"id", id}, {"ok", false}}));
  // `set_view` is reachable remotely, but it fails here because no hub was started in this
  // fixture.
  phone.send(json{{"id", ++id}, {"cmd", "set_view"}, {"args", {{"view", nullptr}}}}.dump());
  EXPECT_EQ(phone.read_json(), (json{{"error", "the market hub is not running"}, {"id", id}, {"ok", false}}));
  phone.send(json{{"id", ++id}, {"cmd", "ping"}}.dump());
  EXPECT_EQ(phone.read_json(), (json{{"id", id}, {"ok", true}, {"value", "pong"}}));
  // The phone that signed in counts as one client.
  EXPECT_EQ(window("remote_status").value["clients"], 1);
  EXPECT_EQ(window("remote_status").value["enabled"], true);
  // Turning remote access on must not restart the application.
  for (const auto& call : shell.log()) EXPECT_EQ(call.find("restart"), std::string::npos) << call;
  // The remote server is closed while the phone and the run time still exist, before the test body
  // ends.
  state.remote_access.reset();
}

TEST(PhoneFolder, APhoneIsToldTheReadersFolderRelativeToTheDataFolder) {
  struct Case {
    std::string folder, shown;
  };
  const std::vector<Case> cases = {
      {"/home/ann/.tarnwick/unlock_docs", "unlock_docs"},
      {"/home/ann/.tarnwick/a/b/", "a/b"},
      {"/home/ann/.tarnwick", "."},
      {"/home/ann/.tarnwick/../secret/docs", "docs"},  // outside: its own name only
      {"/srv/reader", "reader"},
      {"", ""},
  };
  // A folder inside the data folder is shown relative to it, with any trailing slash dropped. The
  // data folder itself shows as ".". A folder outside it, including one reached through "..",
  // shows only its own name, and an empty path stays empty.
  for (const auto& c : cases) EXPECT_EQ(phone_folder("/home/ann/.tarnwick", c.folder), c.shown) << c.folder;
}
