/*
 * Tests both sinks against a recording TestShell and a real RemotePublisher whose callbacks write
 * into the same call log, so one list shows the order of notify, remote publish and emit. The
 * publisher passes events on only while a session is signed in, so the fixture signs one in before
 * each test.
 */
#include "app/event_sink.h"

#include <gtest/gtest.h>

#include "app/test_shell.h"

using nlohmann::json;
using tw::app::testing::TestShell;

namespace {

struct SinkFixture : ::testing::Test {
  TestShell shell;
  std::shared_ptr<tw::app::RemotePublisher> remote = std::make_shared<tw::app::RemotePublisher>();
  tw::base::EventSink sink = tw::app::make_event_sink(shell, remote);

  void SetUp() override {
    // Without this session the publisher drops broadcasts, and every "remote ..." entry would
    // vanish from the expected logs.
    remote->sessions_changed(+1);
    // Appends under shell.mutex to the shell's own calls, so remote publishes land in one sequence
    // with the shell's notify and emit entries.
    remote->install([this](std::string_view name, const json&) {
      std::lock_guard lock(shell.mutex);
      shell.calls.push_back("remote " + std::string(name));
    });
  }
};

}  // namespace

TEST_F(SinkFixture, AlertNotifiesThenPublishesThenEmitsUnchanged) {
  const json payload = {{"symbol", "BTCUSDT"}, {"msg", "price above 100000"}, {"id", 7}};
  sink("alert", payload);
  EXPECT_EQ(shell.log(), (std::vector<std::string>{"notify Alert \u00b7 BTCUSDT | price above 100000",
                                                   "remote alert", "emit alert"}));
  ASSERT_EQ(shell.emitted().size(), 1u);
  // The window receives the payload exactly as given, including the "id" field that the
  // notification does not use.
  EXPECT_EQ(shell.emitted()[0].payload, payload);
}

TEST_F(SinkFixture, OnlyTheExactNameAlertNotifies) {
  sink("alerts", json::object());
  sink("Alert", json::object());
  sink("flow", json::array());
  // Names are compared exactly and case-sensitively, so neither "alerts" nor "Alert" raises a
  // notification; each still goes to the publisher and then to the window.
  EXPECT_EQ(shell.log(), (std::vector<std::string>{"remote alerts", "emit alerts", "remote Alert", "emit Alert",
                                                   "remote flow", "emit flow"}));
}

TEST_F(SinkFixture, UpdateProgressStaysWithTheWindow) {
  sink("update-progress", json{{"pct", 5}});
  // Even with a session signed in, "update-progress" skips the publisher, so the emit is the only
  // entry logged.
  EXPECT_EQ(shell.log(), std::vector<std::string>{"emit update-progress"});
}

TEST(EventSink, NothingIsPublishedWhileNoPhoneIsSignedIn) {
  TestShell shell;
  auto remote = std::make_shared<tw::app::RemotePublisher>();
  int published = 0;
  remote->install([&](std::string_view, const json&) { ++published; });
  auto sink = tw::app::make_event_sink(shell, remote);
  sink("flow", json::object());
  remote->sessions_changed(+1);
  sink("flow", json::object());
  remote->sessions_changed(-1);
  sink("flow", json::object());
  // Of the three sends, only the middle one is published: it is made while the session count is
  // one, and the count is zero before and after it.
  EXPECT_EQ(published, 1);
}

TEST(AlertNote, MissingOrNonTextFieldsReadEmpty) {
  struct Case {
    json payload;
    std::string title, body;
  };
  // An array payload and a numeric symbol both read as empty text; the body "m" survives because
  // msg is a string.
  for (const auto& c : {Case{json::object(), "Alert \u00b7 ", ""}, Case{json::array({1}), "Alert \u00b7 ", ""},
                        Case{{{"symbol", 5}, {"msg", "m"}}, "Alert \u00b7 ", "m"}}) {
    auto note = tw::app::alert_note(c.payload);
    EXPECT_EQ(note.title, c.title);
    EXPECT_EQ(note.body, c.body);
  }
}

TEST(EventSink, WithoutRemoteClientsEventsStillReachThePage) {
  TestShell shell;
  auto sink = tw::app::make_event_sink(shell, std::make_shared<tw::app::RemotePublisher>());
  sink("health", json{{"ts", 1}});
  // This publisher has neither a session nor a callback, yet the window's emit still happens.
  EXPECT_EQ(shell.log(), std::vector<std::string>{"emit health"});
}

TEST(ClientEventSink, PhonesGetTheirOwnAndTheWindowOnlyWhenListed) {
  TestShell shell;
  auto remote = std::make_shared<tw::app::RemotePublisher>();
  remote->sessions_changed(+1);
  std::vector<std::vector<std::string>> to_phones;
  int broadcasts = 0;
  remote->install([&](std::string_view, const json&) { ++broadcasts; },
                  [&](const std::vector<std::string>& clients, std::string_view, const json&) { to_phones.push_back(clients); });
  auto sink = tw::app::make_client_event_sink(shell, remote);
  sink({"remote:2", "desktop", "remote:5"}, "flow", json{{"n", 1}});
  sink({"remote:3"}, "flow", json{{"n", 2}});
  sink({"other", "desktop"}, "flow", json{{"n", 3}});
  // Only the "remote:" keys reach publish_to, in their listed order, and the broadcast callback is
  // never used. The window gets payloads 1 and 3, the two calls that list "desktop"; "other" is
  // ignored.
  EXPECT_EQ(to_phones, (std::vector<std::vector<std::string>>{{"remote:2", "remote:5"}, {"remote:3"}}));
  EXPECT_EQ(broadcasts, 0);
  ASSERT_EQ(shell.emitted().size(), 2u);
  EXPECT_EQ(shell.emitted()[0].payload["n"], 1);
  EXPECT_EQ(shell.emitted()[1].payload["n"], 3);
}
