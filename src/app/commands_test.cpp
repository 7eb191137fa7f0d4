/*
 * Tests the command table and the Matcher that dispatches calls: which commands remote clients may
 * reach, the exact argument error texts, the thread each kind of command runs on, the bounding of
 * log_js lines, and the key-value commands over a real database. MatcherFixture builds a run time
 * with two workers and one blocking thread, a test shell and a State over them; its call turns the
 * Matcher's callback reply into a waited answer. KvFixture adds a fresh temporary folder and opens
 * a database in it only when a test calls open.
 */
#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/page_commands.h"
#include "app/registry.h"
#include "app/test_shell.h"
#include "json/json.h"
#include "net/runtime.h"
#include "shell/shell.h"
#include "store/db.h"

using nlohmann::json;
using namespace tw::app;
using tw::app::testing::TestShell;

namespace {

// ok tells a reply from an error text; the defaulted comparison lets EXPECT_EQ compare whole
// answers, with std::nullopt standing for a name that is not a command.
struct Answer {
  bool ok;
  json value;  // the reply, or the error text
  bool operator==(const Answer&) const = default;
};

Answer ok(json v) { return {true, std::move(v)}; }
Answer err(std::string text) { return {false, std::move(text)}; }

struct MatcherFixture : ::testing::Test {
  tw::net::Runtime runtime{{.workers = 2, .blocking_threads = 1}};
  TestShell shell;
  State state{shell, runtime};

  // Sends one call through a matcher over `registry`; nothing when it is not a command.
  std::optional<Answer> call(const Registry& registry, const std::string& name, json args = json::object()) {
    // The reply may be given on a worker or blocking thread after call has moved on, so the
    // callback holds the promise through a shared_ptr and the test waits on its future.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    tw::shell::Reply reply([promise](const json* v, std::string_view e) {
      promise->set_value(v ? ok(*v) : err(std::string(e)));
    });
    Matcher matcher(registry, state);
    // A false return means the Matcher did not take the name, so no reply will come; returning
    // before future.get keeps such a test from waiting forever.
    if (!matcher(tw::shell::Call{name, std::make_shared<const json>(std::move(args)), reply})) return std::nullopt;
    return future.get();
  }
};

}  // namespace

// Walks the full table: no command runs on the main thread, the data-folder and update commands
// exist but stay local, and the listed everyday commands are open to remote clients.
TEST(Commands, RemoteClientsReachNoDataFolderOrUpdateCommand) {
  std::set<std::string> names, remote;
  for (const auto& c : commands().all()) {
    names.emplace(c.name);
    if (c.remote == Remote::yes) remote.emplace(c.name);
    EXPECT_NE(c.runs, Runs::main_thread) << c.name;
  }
  for (const char* n : {"data_info", "data_wipe_current", "data_wipe_legacy", "update_check", "update_install"}) {
    EXPECT_TRUE(names.contains(n)) << n;
    EXPECT_FALSE(remote.contains(n)) << n;
  }
  for (const char* n : {"kv_get", "kv_set", "ping", "log_js", "add_symbol", "remove_symbol", "watchlist",
                        "health", "get_settings", "set_settings"}) {
    EXPECT_TRUE(remote.contains(n)) << n;
  }
}

// Names match exactly: a longer name, another case, a prefix and a 25-character name are all not
// commands.
TEST_F(MatcherFixture, PingAnswersAndNearNamesAreNotCommands) {
  EXPECT_EQ(call(commands(), "ping"), ok("pong"));
  EXPECT_EQ(call(commands(), "pingx"), std::nullopt);
  EXPECT_EQ(call(commands(), "PING"), std::nullopt);
  EXPECT_EQ(call(commands(), "pi"), std::nullopt);
  EXPECT_EQ(call(commands(), std::string(25, 'p')), std::nullopt);
}

// The reply is null and stderr gets "[js:level] msg". A wrong type and a missing key each give a
// text naming the key and the command; with level valid and msg absent the error names msg.
TEST_F(MatcherFixture, LogJsWritesOneLineToStandardError) {
  ::testing::internal::CaptureStderr();
  auto answer = call(commands(), "log_js", {{"level", "error"}, {"msg", "boom"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[js:error] boom\n");
  EXPECT_EQ(answer, ok(nullptr));
  EXPECT_EQ(call(commands(), "log_js", {{"level", 5}, {"msg", "x"}}),
            err("invalid args `level` for command `log_js`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(call(commands(), "log_js", {{"level", "warn"}}),
            err("invalid args `msg` for command `log_js`: command log_js missing required key msg"));
}

// Line breaks and control characters are escaped so one call stays one line, and the bound allows
// up to four output characters per kept byte. Worked cut: 4,095 'a' then a three-byte euro sign
// would cross 4,096 bytes, so the whole sign is dropped and 4,095 'a' remain; 4,096 'b' then 'c'
// keeps exactly the 4,096 'b'.
TEST_F(MatcherFixture, LogJsKeepsOneCallOnOneBoundedLine) {
  // 10 kB of page text with line breaks and other control characters.
  std::string msg;
  while (msg.size() < 10'000) msg += "line\n\tnext\r\x1b[31m";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(commands(), "log_js", {{"level", "error\nfake"}, {"msg", msg}}), ok(nullptr));
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(out.starts_with("[js:error\\nfake] line\\n\\tnext\\r\\x1b[31mline")) << out.substr(0, 80);
  EXPECT_LT(out.size(), 4096u * 4 + 64);
  // A message is cut at 4,096 bytes, never inside a UTF-8 sequence.
  const std::string euros = std::string(4095, 'a') + "\xe2\x82\xac";
  EXPECT_EQ(page::js_log_line("e", euros), "[js:e] " + std::string(4095, 'a') + "\n");
  EXPECT_EQ(page::js_log_line("e", std::string(4096, 'b') + "c"), "[js:e] " + std::string(4096, 'b') + "\n");
}

// Each chart and data command is remote, including get_stats from the statistics group, while the
// two debug commands stay local.
TEST(Commands, TheChartAndDataCommandsAreDeclared) {
  for (const char* n : {"candles", "load_history", "footprint", "footprint_signals", "footprint_signals_live",
                        "tick_candles", "buffer_info", "big_trades", "liquidations", "oi_series", "funding_series",
                        "symbol_meta", "symbol_metas", "list_markets", "market_caps", "cvd", "tpo", "tpo_range",
                        "profile", "session_profiles", "bar_stats", "positioning_series", "funding_curve", "get_stats"}) {
    const Command* c = commands().find(n);
    ASSERT_NE(c, nullptr) << n;
    EXPECT_EQ(c->remote, Remote::yes) << n;
  }
  for (const char* n : {"debug_poll", "debug_save_png"}) {
    const Command* c = commands().find(n);
    ASSERT_NE(c, nullptr) << n;
    EXPECT_EQ(c->remote, Remote::no) << n;
  }
}

// With only a symbol, footprint fails on tfMin, the next key, before any hub check; 5.5 is refused
// as not an i64. market_caps answers an empty object with no hub.
TEST_F(MatcherFixture, ChartCommandsReadTheirArgumentsBeforeAnythingRuns) {
  EXPECT_EQ(call(commands(), "footprint", {{"symbol", "BTCUSDT"}}),
            err("invalid args `tfMin` for command `footprint`: command footprint missing required key tfMin"));
  EXPECT_EQ(call(commands(), "footprint", {{"symbol", "BTCUSDT"}, {"tfMin", 5.5}}),
            err("invalid args `tfMin` for command `footprint`: invalid type: floating point `5.5`, expected i64"));
  EXPECT_EQ(call(commands(), "debug_poll"), ok(nullptr));
  EXPECT_EQ(call(commands(), "debug_save_png", {{"name", "x"}, {"b64", ""}}), err("debug only"));
  // Without a hub (before start) the market caps are still an object.
  EXPECT_EQ(call(commands(), "market_caps"), ok(json::object()));
}

// A registry of its own: a handler's error reaches the page as its text, a refused argument keeps
// the handler from running (ran stays 0), a null optional becomes -1 on the blocking thread, and a
// coroutine gives 65535 + 1 = 65536 while a mask of -1 is refused as not a u32.
TEST_F(MatcherFixture, HandlerErrorsAndArgumentRefusalsReachThePage) {
  int ran = 0;
  std::thread::id ran_on;
  Registry registry({
      command("footprint", Runs::worker, Remote::yes, args<std::string>("symbol"),
              [](State&, std::string) -> Reply { return tw::fail("invalid symbol"); }),
      command("open_url", Runs::main_thread, Remote::no, args<std::string>("url"),
              [&](State&, std::string url) -> Reply {
                ++ran;
                ran_on = std::this_thread::get_id();
                return url;
              }),
      command("slow_one", Runs::blocking, Remote::yes, args<std::optional<int64_t>>("n"),
              [](State&, std::optional<int64_t> n) -> Reply {
                return json{{"n", n.value_or(-1)}, {"blocking", tw::net::Runtime::in_blocking_thread()}};
              }),
      command("awaits", Runs::worker, Remote::yes, args<uint32_t>("mask"),
              [](State&, uint32_t mask) -> tw::net::Task<Reply> { co_return json(mask + 1); }),
  });
  EXPECT_EQ(call(registry, "footprint", {{"symbol", "btc"}}), err("invalid symbol"));
  EXPECT_EQ(call(registry, "open_url"),
            err("invalid args `url` for command `open_url`: command open_url missing required key url"));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(call(registry, "open_url", {{"url", "https://x.test"}}), ok("https://x.test"));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());  // main-thread commands run on the calling thread
  EXPECT_EQ(call(registry, "slow_one", {{"n", nullptr}}), ok(json{{"n", -1}, {"blocking", true}}));
  EXPECT_EQ(call(registry, "awaits", {{"mask", 65535}}), ok(65536));
  EXPECT_EQ(call(registry, "awaits", {{"mask", -1}}),
            err("invalid args `mask` for command `awaits`: invalid value: integer `-1`, expected u32"));
}

// The same missing key gives a remote caller "bad argument 'level'..." instead of the window's
// "invalid args" text; an absent key reads as null.
TEST_F(MatcherFixture, RemoteCallersGetTheirOwnWording) {
  const Command* log_js = commands().find("log_js");
  ASSERT_NE(log_js, nullptr);
  auto reply = runtime.block_on(run_command(*log_js, state, std::make_shared<const json>(json::object()),
                                            tw::base::ArgStyle::remote));
  EXPECT_EQ(reply.error().message, "bad argument 'level': invalid type: null, expected a string");
}

namespace {

// mkdtemp creates a uniquely named folder from the template, removed with all its contents when
// the fixture ends; state.db stays unset until open.
struct KvFixture : MatcherFixture {
  std::filesystem::path dir;
  KvFixture() {
    char tmpl[] = "/tmp/tw-kv-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~KvFixture() override { std::filesystem::remove_all(dir); }
  void open() {
    auto db = tw::store::Db::open(dir / "terminal.db");
    ASSERT_TRUE(db) << db.error().message;
    state.db = *db;
  }
};

}  // namespace

// A missing key reads as null, a second kv_set replaces the value, and kv_list returns [key,
// value] pairs sorted by key; the prefix uses LIKE rules, so "a_c" and "ABC" both match abc and
// abcd.
TEST_F(KvFixture, KeysAreStoredReadListedAndDeleted) {
  open();
  EXPECT_EQ(call(commands(), "kv_get", {{"key", "never"}}), ok(nullptr));
  for (const char* key : {"ui:state", "ui:state:remote", "abc", "abcd", "other"})
    EXPECT_EQ(call(commands(), "kv_set", {{"key", key}, {"value", std::string("v-") + key}}), ok(nullptr));
  EXPECT_EQ(call(commands(), "kv_set", {{"key", "ui:state"}, {"value", "{\"v\":1}"}}), ok(nullptr));
  EXPECT_EQ(call(commands(), "kv_get", {{"key", "ui:state"}}), ok("{\"v\":1}"));
  EXPECT_EQ(call(commands(), "kv_list", {{"prefix", "ui:"}}),
            ok(json::array({json::array({"ui:state", "{\"v\":1}"}),
                            json::array({"ui:state:remote", "v-ui:state:remote"})})));
  // LIKE: "_" is a wildcard and ASCII letters match in any case.
  EXPECT_EQ(call(commands(), "kv_list", {{"prefix", "a_c"}}),
            ok(json::array({json::array({"abc", "v-abc"}), json::array({"abcd", "v-abcd"})})));
  EXPECT_EQ(call(commands(), "kv_list", {{"prefix", "ABC"}})->value.size(), 2u);
  // An empty prefix lists the whole table (the database keeps keys of its own there too).
  const json all = call(commands(), "kv_list", {{"prefix", ""}})->value;
  EXPECT_NE(std::find(all.begin(), all.end(), json::array({"other", "v-other"})), all.end()) << all;
  EXPECT_EQ(call(commands(), "kv_del", {{"key", "abc"}}), ok(nullptr));
  EXPECT_EQ(call(commands(), "kv_get", {{"key", "abc"}}), ok(nullptr));
}

// The tree_key inside feeds_news is masked in kv_get and kv_list replies, while the database keeps
// the value as it was written.
TEST_F(KvFixture, TheNewsSettingsAreReadWithTheirKeyMasked) {
  open();
  const std::string stored = R"({"telegram":[],"bwe":true,"tree":true,"tree_key":"KEY-123"})";
  const std::string masked = R"({"telegram":[],"bwe":true,"tree":true,"tree_key":"********"})";
  EXPECT_EQ(call(commands(), "kv_set", {{"key", "feeds_news"}, {"value", stored}}), ok(nullptr));
  EXPECT_EQ(call(commands(), "kv_get", {{"key", "feeds_news"}}), ok(masked));
  EXPECT_EQ(call(commands(), "kv_list", {{"prefix", "feeds_"}}), ok(json::array({json::array({"feeds_news", masked})})));
  EXPECT_EQ(state.db->kv_get("feeds_news"), stored) << "stored as it was";
}

// A non-string value is refused at argument reading, so nothing is stored.
TEST_F(KvFixture, ValuesAreTextsOnly) {
  open();
  EXPECT_EQ(call(commands(), "kv_set", {{"key", "k"}, {"value", {{"a", 1}}}}),
            err("invalid args `value` for command `kv_set`: invalid type: map, expected a string"));
  EXPECT_EQ(call(commands(), "kv_get", {{"key", "k"}}), ok(nullptr));
}

// With no database open, reads answer null or an empty array while writes and deletes fail with
// the not-saved text.
TEST_F(KvFixture, WithoutADatabaseReadsAreEmptyAndWritesFail) {
  EXPECT_EQ(call(commands(), "kv_set", {{"key", "k"}, {"value", "v"}}), err("not saved: the terminal database is not open"));
  EXPECT_EQ(call(commands(), "kv_get", {{"key", "k"}}), ok(nullptr));
  EXPECT_EQ(call(commands(), "kv_list", {{"prefix", ""}}), ok(json::array()));
  EXPECT_EQ(call(commands(), "kv_del", {{"key", "k"}}), err("not saved: the terminal database is not open"));
}
