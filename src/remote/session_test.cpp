/*
 * Tests of the phone's WebSocket session, each driving a real server through a test rig and phones
 * that upgrade (101 is the switch-protocols answer) and then sign in with the rig's access code. A
 * test sends requests or publishes events, reads what comes back, and checks replies either as
 * parsed JSON or as exact text, which pins down the compact, sorted-key wire form. The rig's
 * side-effects (the publisher gate, the recorded chart views, the commands that reached the
 * dispatcher, the peak of slow requests) show what the session did beyond its replies. Limits are
 * shrunk per test so that deadlines, lock-outs and caps can be hit quickly.
 */
#include "remote/session.h"

#include <gtest/gtest.h>

#include <set>

#include "remote/test_support.h"

using namespace tw::remote;
using namespace tw::remote::testing;
using nlohmann::json;
using std::chrono::milliseconds;

namespace {

// The members initialise in declaration order, so `rig` must stay above `port`, which calls
// `rig.serve()`, and above `code`, which reads its configuration.
struct PhoneSession : ::testing::Test {
  Rig rig;
  uint16_t port = rig.serve();
  std::string code = rig.remote->cfg().token;

  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
  // void; a failed step still returns the phone.
  std::unique_ptr<Phone> signed_in() {
    auto phone = std::make_unique<Phone>();
    EXPECT_EQ(phone->open(port), 101);
    EXPECT_TRUE(phone->sign_in(code));
    return phone;
  }
};

// The only two sign-in answers a phone can get.
const json kOk = {{"auth", "ok"}};
const json kBad = {{"auth", "bad"}};

}  // namespace

TEST(SessionSignIn, Matrix) {
  SessionLimits limits = quick_sessions();
  // Each refused case is a guess from the same address, so without a near-zero lock-out the next
  // case's upgrade would get 429.
  limits.first_lockout = limits.max_lockout = milliseconds(1);  // the cases follow each other at once
  Rig rig({}, limits);
  const uint16_t port = rig.serve();
  const std::string code = rig.remote->cfg().token;
  struct Case {
    const char* what;
    std::string first;  // empty: send nothing
    bool binary;
    bool accepted;
  };
  // Only a text message whose "auth" equals the code is accepted; other keys are ignored because
  // only "auth" is looked up, while a binary frame fails the text check even with the right code.
  const Case cases[] = {
      {"a number", R"({"auth":123})", false, false},
      {"one character more", json{{"auth", code + "a"}}.dump(), false, false},
      {"one character less", json{{"auth", code.substr(1)}}.dump(), false, false},
      {"right code, binary", json{{"auth", code}}.dump(), true, false},
      {"not JSON", "auth", false, false},
      {"no auth", json{{"code", code}}.dump(), false, false},
      {"silence", "", false, false},
      {"right code, extra key", json{{"auth", code}, {"x", 1}}.dump(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    ASSERT_EQ(phone.open(port), 101);
    // Timed from the send, because the server holds a refusal for the refusal wait before sending
    // "bad"; a silent phone also waits out the sign-in deadline first.
    const auto sent = std::chrono::steady_clock::now();
    if (!c.first.empty()) phone.send(c.first, c.binary);
    const json answer = phone.read_json();
    const auto took = std::chrono::steady_clock::now() - sent;
    if (c.accepted) {
      EXPECT_EQ(answer, kOk);
      EXPECT_TRUE(soon([&] { return rig.remote->clients() == 1; }));
      continue;
    }
    EXPECT_EQ(answer, kBad);
    EXPECT_GE(took, milliseconds(c.first.empty() ? 480 : 90));  // the wait before the refusal
    // After "bad" the server drops the socket, and since the publisher gate only moves on a
    // successful sign-in it stays at 0.
    EXPECT_FALSE(phone.read());
    EXPECT_TRUE(phone.closed());
    EXPECT_EQ(rig.remote->clients(), 0u);
    EXPECT_EQ(rig.gate.load(), 0);
  }
}

TEST_F(PhoneSession, RepliesCarryTheIdAndASlowRequestDoesNotHoldUpAFastOne) {
  auto phone = signed_in();
  // The gate rises to 1 through `sessions_changed(+1)`, just before "ok" is sent.
  EXPECT_TRUE(soon([&] { return rig.gate.load() == 1; }));
  phone->send(R"({"id":7})");
  EXPECT_EQ(phone->read_json(), (json{{"error", "unknown command ''"}, {"id", 7}, {"ok", false}}));
  // No reply is expected here: text that does not parse and has no top-level "id" is dropped
  // unanswered, so the next read is the ping's reply.
  phone->send("not json");
  phone->send(R"({"cmd":"ping","args":{}})");
  EXPECT_EQ(phone->read_json(), (json{{"id", nullptr}, {"ok", true}, {"value", "pong"}}));
  // An array parses but is not an object, so the id stays null and the command name empty.
  phone->send(R"([1,2])");
  EXPECT_EQ(phone->read_json(), (json{{"error", "unknown command ''"}, {"id", nullptr}, {"ok", false}}));
  // Each request runs as its own task and queues its reply when done, so the echo sent second
  // overtakes the slow one.
  phone->send(R"({"id":"s","cmd":"slow"})");
  phone->send(R"({"id":"f","cmd":"echo","args":{"b":[1,2]}})");
  const auto fast = phone->read();
  EXPECT_EQ(fast, R"({"id":"f","ok":true,"value":{"b":[1,2]}})");
  EXPECT_EQ(phone->read_json(), (json{{"id", "s"}, {"ok", true}, {"value", "slow"}}));
}

// Each text fails to parse but has a readable top-level "id", so the refusal is sent under that
// salvaged id; 401 nines overflow a double just as 1e999 does.
TEST_F(PhoneSession, ARequestThatIsNotValidJsonIsAnsweredUnderItsId) {
  auto phone = signed_in();
  struct Case {
    std::string text;
    json id;
    std::string says;
  } cases[] = {
      {R"({"id":"a","cmd":"kv_set","args":{"key":"ui:x","value":"\ud83d"}})", "a", "surrogate"},
      {R"({"cmd":"candles","args":{"before":1e999},"id":{"n":2}})", {{"n", 2}}, "number overflow parsing '1e999'"},
      {R"({"id":3,"cmd":"candles","args":{"before":)" + std::string(401, '9') + "}}", 3, "number overflow"},
      {R"({"id":4,"cmd":"candles","args":{"before":NaN}})", 4, "parse error"},
  };
  for (const Case& c : cases) {
    phone->send(c.text);
    const json reply = phone->read_json();
    EXPECT_EQ(reply["id"], c.id);
    EXPECT_EQ(reply["ok"], false);
    const std::string error = reply["error"].is_string() ? reply["error"].get<std::string>() : "";
    EXPECT_TRUE(error.starts_with("malformed request: ")) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // A refused request carries its refusal into the task, which answers without calling the
  // dispatcher.
  EXPECT_TRUE(rig.commands_run().empty());
}

// The first parse keeps one "imb" silently; the strict second read with duplicates refused
// supplies the error text.
TEST_F(PhoneSession, ACallNamingAKeyTwiceIsRefusedAndNeverRun) {
  auto phone = signed_in();
  EXPECT_TRUE(soon([&] { return rig.gate.load() == 1; }));
  phone->send(R"({"id":4,"cmd":"echo","args":{"cfg":{"imb":2,"imb":3}}})");
  EXPECT_EQ(phone->read_json(),
            (json{{"error", "invalid args for command `echo`: duplicate key `imb`"}, {"id", 4}, {"ok", false}}));
  EXPECT_TRUE(rig.commands_run().empty());
}

// Handled inside the request task under the view slot's mutex rather than by the dispatcher.
TEST_F(PhoneSession, SetViewIsTheSessionsOwnAndIsClearedOnce) {
  auto phone = signed_in();
  const json view = {{"symbol", "BTCUSDT"}, {"tf_min", 1}, {"group", 1}, {"mask", 65535}};
  phone->send(json{{"id", 1}, {"cmd", "set_view"}, {"args", {{"view", view}}}}.dump());
  EXPECT_EQ(phone->read_json(), (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
  phone->send(R"({"id":2,"cmd":"set_view","args":{"view":{"symbol":"BTCUSDT","tf_min":1,"group":1}}})");
  // The rig's set_view error text reaches the phone unchanged.
  EXPECT_EQ(phone->read_json(), (json{{"error", "bad view: missing field `mask`"}, {"id", 2}, {"ok", false}}));
  // Args without a "view" member leave the wanted view null, which clears it.
  phone->send(R"({"id":3,"cmd":"set_view","args":{}})");
  EXPECT_EQ(phone->read_json(), (json{{"id", 3}, {"ok", true}, {"value", nullptr}}));
  phone->drop();
  ASSERT_TRUE(soon([&] { return rig.remote->clients() == 0; }));
  EXPECT_TRUE(rig.commands_run().empty());  // set_view never reaches the dispatcher
  std::lock_guard lock(rig.mutex);
  // The third record is the clear made when the session ends, after the slot is marked ended.
  ASSERT_EQ(rig.views.size(), 3u);  // set, cleared, cleared at the end; never "desktop"
  const std::string key = rig.views[0].first;
  EXPECT_EQ(key.rfind("remote:", 0), 0u);
  EXPECT_EQ(rig.views[0].second, view);
  EXPECT_EQ(rig.views[1], (std::pair<std::string, json>{key, nullptr}));
  EXPECT_EQ(rig.views[2], (std::pair<std::string, json>{key, nullptr}));
}

// Keys come from a counter that starts at 1 and only ever grows, so the second phone is "remote:2"
// even after the first has gone.
TEST_F(PhoneSession, ClientKeysAreNeverReused) {
  auto a = signed_in();
  a->send(R"({"id":1,"cmd":"set_view","args":{"view":{"symbol":"X","tf_min":1,"group":1,"mask":1}}})");
  a->read();
  a->drop();
  ASSERT_TRUE(soon([&] { return rig.remote->clients() == 0; }));
  auto b = signed_in();
  b->send(R"({"id":1,"cmd":"set_view","args":{"view":{"symbol":"X","tf_min":1,"group":1,"mask":1}}})");
  b->read();
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.views.front().first, "remote:1");
  EXPECT_EQ(rig.views.back().first, "remote:2");
}

TEST_F(PhoneSession, EventsReachEverySignedInPhone) {
  rig.remote->publish("flow", json{{"n", 0}});  // nobody listens: dropped
  auto a = signed_in();
  auto b = signed_in();
  EXPECT_EQ(rig.remote->status_json()["clients"], 2);  // counted before "ok" went out
  rig.remote->publish("flow", json{{"n", 1}});
  // Each subscriber reads from its own cursor into the shared ring, so both phones get the same
  // event text.
  EXPECT_EQ(a->read(), R"({"ev":"flow","payload":{"n":1}})");
  EXPECT_EQ(b->read(), R"({"ev":"flow","payload":{"n":1}})");
}

TEST_F(PhoneSession, AnEventForSomePhonesReachesOnlyThem) {
  auto a = signed_in();  // remote:1
  auto b = signed_in();  // remote:2
  // Targeted events carry their keys and a session only takes those naming its own key; neither
  // "desktop" nor "remote:9" is signed in here.
  rig.remote->publish_to({"remote:2"}, "flow", json{{"n", 1}});
  rig.remote->publish_to({"desktop", "remote:9"}, "flow", json{{"n", 2}});  // for nobody here
  rig.remote->publish("health", json{{"n", 3}});
  EXPECT_EQ(b->read(), R"({"ev":"flow","payload":{"n":1}})");
  EXPECT_EQ(b->read(), R"({"ev":"health","payload":{"n":3}})");
  EXPECT_EQ(a->read(), R"({"ev":"health","payload":{"n":3}})");
  // Nothing beyond the broadcast may reach `a` within 300 ms.
  EXPECT_FALSE(a->read(milliseconds(300)));
}

// The publisher outpaces the socket, so the writer's cursor falls behind what the ring still holds
// and has to jump forward.
TEST_F(PhoneSession, APhoneThatLagsSkipsToTheOldestEventHeld) {
  auto phone = signed_in();
  const std::string pad(8 * 1024, 'p');
  const int total = 5120;  // 40 MiB: far more than the socket buffers and the ring hold
  for (int i = 0; i < total; ++i) rig.remote->publish("flow", json{{"n", i}, {"pad", pad}});
  std::vector<int> got;
  while (got.empty() || got.back() != total - 1) {
    auto text = phone->read();
    ASSERT_TRUE(text) << "after " << got.size();
    got.push_back(json::parse(*text)["payload"]["n"].get<int>());
  }
  // Fewer events than published arrive, yet still in order.
  EXPECT_LT(got.size(), static_cast<size_t>(total));
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_GE(got.size(), 2048u);  // the last ring's worth arrives whole
  // The final 2048 arrive without gaps and end at 5119, so counting 2048 back from the last one
  // lands on 5120 - 2048 = 3072.
  EXPECT_EQ(got[got.size() - 2048], total - 2048);
  // The session goes on.
  phone->send(R"({"id":1,"cmd":"ping"})");
  EXPECT_EQ(phone->read_json()["value"], "pong");
}

// A new code signs out every phone, and after it the old code no longer signs in.
TEST_F(PhoneSession, ANewCodeSignsEveryoneOut) {
  auto a = signed_in();
  auto b = signed_in();
  const json status = *rig.remote->remote_new_token();
  EXPECT_EQ(status["clients"], 0);
  EXPECT_FALSE(a->read(milliseconds(1000)));
  EXPECT_TRUE(a->closed());
  EXPECT_FALSE(b->read(milliseconds(1000)));
  EXPECT_EQ(rig.gate.load(), 0);
  Phone old;
  ASSERT_EQ(old.open(port), 101);
  EXPECT_FALSE(old.sign_in(code));
}

TEST_F(PhoneSession, AMessageOverTwoMebibytesEndsTheSession) {
  auto phone = signed_in();
  // One byte over the signed-in message limit: the read fails, which ends the read loop and the
  // session's cleanup runs.
  phone->send(std::string(2 * 1024 * 1024 + 1, ' '));
  EXPECT_FALSE(phone->read());
  EXPECT_TRUE(phone->closed());
  EXPECT_TRUE(soon([&] { return rig.remote->clients() == 0; }));
  EXPECT_TRUE(rig.commands_run().empty());
}

TEST_F(PhoneSession, ARequestNestedTooDeeplyIsRefusedAndTheSessionGoesOn) {
  auto phone = signed_in();
  // Well inside the message limit, and deep enough to exhaust a stack when copied or written out.
  const size_t levels = 1'000'000;
  const std::string deep = std::string(levels, '[') + std::string(levels, ']');
  // 512 is the message depth limit in the rig's limits, read from the refusal text.
  const std::string refused = "request nested too deeply (more than 512 levels)";
  // The id is read from the text alone when it is not itself the deep part.
  phone->send(R"({"cmd":"ping","id":)" + deep + "}");
  EXPECT_EQ(phone->read_json(), (json{{"error", refused}, {"id", nullptr}, {"ok", false}}));
  phone->send(R"({"id":1,"cmd":"echo","args":{"v":)" + deep + "}}");
  EXPECT_EQ(phone->read_json(), (json{{"error", refused}, {"id", 1}, {"ok", false}}));
  // Depth up to the limit is an ordinary request.
  const std::string fine = std::string(510, '[') + std::string(510, ']');
  phone->send(R"({"id":2,"cmd":"echo","args":{"v":)" + fine + "}}");
  EXPECT_EQ(phone->read_json(), (json{{"id", 2}, {"ok", true}, {"value", {{"v", json::parse(fine)}}}}));
  // Brackets inside a text (the page stores its state as JSON text) are no nesting.
  const std::string text = "\\\"" + std::string(600, '[');
  phone->send(json{{"id", 3}, {"cmd", "echo"}, {"args", {{"v", text}}}}.dump());
  EXPECT_EQ(phone->read_json(), (json{{"id", 3}, {"ok", true}, {"value", {{"v", text}}}}));
  // Only the two accepted echoes reached the dispatcher; both refusals were answered without it.
  EXPECT_EQ(rig.commands_run(), (std::vector<std::string>{"echo", "echo"}));
}

TEST_F(PhoneSession, HostileUpgradesAndSignInsGetNothing) {
  struct Case {
    const char* what;
    Phone::Options options;
    int status;
  };
  const std::string self = "127.0.0.1:" + std::to_string(port);
  // Each upgrade is judged on its Host and Origin headers against this address and the machine's
  // name; a refusal is a 403.
  const Case upgrades[] = {
      {"another site's page", {.host = "", .origin = "http://evil.example"}, 403},
      {"a null origin", {.host = "", .origin = "null"}, 403},
      {"a rebound name", {.host = "evil.example:" + std::to_string(port)}, 403},
      {"a rebound name with a matching origin", {.host = "evil.example", .origin = "http://evil.example"}, 403},
      {"this page", {.host = "", .origin = "http://" + self}, 101},
      {"this machine's name", {.host = "DESKBOX:" + std::to_string(port), .origin = "https://deskbox:" + std::to_string(port)}, 101},
      {"localhost", {.host = "localhost:" + std::to_string(port)}, 101},
  };
  for (const Case& c : upgrades) {
    SCOPED_TRACE(c.what);
    Phone phone;
    EXPECT_EQ(phone.open(port, c.options), c.status);
  }

  // A 5 KiB sign-in is refused like a wrong code; both lock the address out.
  Phone big;
  ASSERT_EQ(big.open(port), 101);
  big.send(json{{"auth", code}, {"pad", std::string(5 * 1024, 'x')}}.dump());
  EXPECT_NE(big.read_json(), kOk);
  // The server counts the failure once it has read the oversized message, which may come after the
  // phone saw its socket end; earlier cases may still hold signing-in slots (429 without Retry-After).
  std::string retry_after;
  // A 429 without Retry-After comes from the signing-in slots being full; only a lock-out sets the
  // header, so the loop waits for that one.
  EXPECT_TRUE(soon([&] {
    Phone locked;
    if (locked.open(port) != 429) return false;
    retry_after = locked.retry_after();
    return !retry_after.empty();
  }));
  // Retry-After rounds the remaining wait up to whole seconds, (ms + 999) / 1000, so any wait up
  // to a second reads "1".
  EXPECT_EQ(retry_after, "1");
  EXPECT_EQ(rig.remote->clients(), 0u);
  EXPECT_EQ(rig.gate.load(), 0);
  EXPECT_TRUE(rig.commands_run().empty());
}

TEST_F(PhoneSession, LockOutsDoubleAndASuccessClearsThem) {
  auto fail_once = [&] {
    Phone p;
    if (p.open(port) != 101) return false;
    return p.sign_in("wrong") == false;
  };
  // Lock-out times follow from the test's quick limits as its comments give them.
  ASSERT_TRUE(fail_once());  // locked for 300 ms
  Phone early;
  EXPECT_EQ(early.open(port), 429);
  std::this_thread::sleep_for(milliseconds(350));
  // The second failure doubles the lock-out to 600 ms, so 350 ms later the address is still
  // locked.
  ASSERT_TRUE(fail_once());  // now 600 ms
  std::this_thread::sleep_for(milliseconds(350));
  Phone still;
  EXPECT_EQ(still.open(port), 429);
  std::this_thread::sleep_for(milliseconds(350));
  // 700 ms after the second failure the lock-out is over; a success clears the address's record,
  // so the next failure starts again at 300 ms.
  auto phone = signed_in();  // clears the record
  phone->drop();
  ASSERT_TRUE(fail_once());  // back to 300 ms
  std::this_thread::sleep_for(milliseconds(350));
  Phone after;
  EXPECT_EQ(after.open(port), 101);
}

// Addresses holding every sign-in slot in silence cannot keep a phone out: at a cap the oldest
// connection that has sent nothing, of the address holding the most, is closed for the newcomer.
TEST(SessionCaps, SilentUpgradesMakeRoomForAPhoneThatSignsIn) {
  SessionLimits limits = quick_sessions();
  limits.max_signing_in = 4;
  limits.max_signing_in_per_peer = 2;
  limits.sign_in_wait = milliseconds(30'000);  // the silent ones would hold their slots that long
  Rig rig({}, limits);
  const uint16_t port = rig.serve();
  // Four silent upgrades from two addresses fill all four signing-in slots before the phone
  // arrives.
  Phone a1, a2, b1, b2, phone, b3;
  for (auto [p, from] : {std::pair{&a1, "127.0.0.2"}, {&a2, "127.0.0.2"}, {&b1, "127.0.0.3"}, {&b2, "127.0.0.3"}})
    ASSERT_EQ(p->open(port, {.source = from}), 101);
  ASSERT_EQ(phone.open(port, {.source = "127.0.0.4"}), 101);
  EXPECT_TRUE(phone.sign_in(rig.remote->cfg().token));
  // The closed connection is judged closed by the server, so it gets no "bad" and is dropped at
  // once.
  EXPECT_FALSE(a1.read());  // the oldest of the heaviest addresses went, without a word
  EXPECT_TRUE(a1.closed());
  EXPECT_EQ(rig.remote->clients(), 1u);
  // An address at its own cap makes room from its own connections only.
  ASSERT_EQ(b3.open(port, {.source = "127.0.0.3"}), 101);
  EXPECT_FALSE(b1.read());
  EXPECT_TRUE(b1.closed());
}

TEST(SessionSignIn, APeerThatHasGoneFreesItsSlotAtOnce) {
  SessionLimits limits = quick_sessions();
  limits.max_signing_in_per_peer = 1;
  limits.sign_in_wait = milliseconds(20'000);
  limits.refusal_wait = milliseconds(20'000);  // what a gone peer must not be made to wait out
  Rig rig({}, limits);
  const uint16_t port = rig.serve();
  Phone gone;
  ASSERT_EQ(gone.open(port, {.source = "127.0.0.2"}), 101);
  // The read then ends with an error, which is judged gone: no refusal wait, and the sign-in slot
  // is left on return.
  gone.drop();
  EXPECT_TRUE(soon([&] { return Phone().open(port, {.source = "127.0.0.2"}) == 101; }));
}

// An empty deadline counts as a guess, so it locks the address out like a wrong code.
TEST(SessionSignIn, SilenceCountsAsAFailedGuess) {
  SessionLimits limits = quick_sessions();
  limits.first_lockout = limits.max_lockout = milliseconds(5'000);
  Rig rig({}, limits);
  const uint16_t port = rig.serve();
  Phone silent;
  ASSERT_EQ(silent.open(port, {.source = "127.0.0.2"}), 101);
  EXPECT_EQ(silent.read_json(), kBad);
  Phone again;
  EXPECT_EQ(again.open(port, {.source = "127.0.0.2"}), 429);
  // A 5000 ms lock-out gives (5000 + 999) / 1000 = 5 seconds.
  EXPECT_EQ(again.retry_after(), "5");
  Phone elsewhere;  // the lock-out is the address's own
  EXPECT_EQ(elsewhere.open(port, {.source = "127.0.0.3"}), 101);
}

TEST(SessionFlight, APhonesRequestsRunAtMostMaxInFlightAtOnce) {
  SessionLimits limits = quick_sessions();
  limits.max_in_flight = 2;
  Rig rig({}, limits);
  const uint16_t port = rig.serve();
  Phone phone;
  ASSERT_EQ(phone.open(port), 101);
  ASSERT_TRUE(phone.sign_in(rig.remote->cfg().token));
  // Once two are running, the session stops reading its socket until one ends, so the other four
  // wait unread.
  for (int i = 0; i < 6; ++i) phone.send(json{{"id", i}, {"cmd", "slow"}}.dump());
  std::set<int> answered;
  for (int i = 0; i < 6; ++i) {
    const json reply = phone.read_json();
    ASSERT_TRUE(reply.contains("id")) << reply;
    answered.insert(reply["id"].get<int>());
  }
  EXPECT_EQ(answered.size(), 6u);
  // The rig records the highest number of slow requests running at once; it must not pass the cap
  // of 2.
  EXPECT_EQ(rig.slow_most.load(), 2);
}

TEST(SessionFlight, RepliesPilingUpPastTheBudgetEndTheSession) {
  SessionLimits limits = quick_sessions();
  // About two of these 512 KiB replies already reach the 1 MiB budget, so replies the phone does
  // not read soon go over it and end the session.
  limits.reply_bytes_max = 1 << 20;
  Rig rig({}, limits);
  const uint16_t port = rig.serve();
  Phone phone;
  ASSERT_EQ(phone.open(port), 101);
  ASSERT_TRUE(phone.sign_in(rig.remote->cfg().token));
  const std::string pad(512 * 1024, 'x');
  constexpr int kAsked = 60;  // 30 MiB of replies: more than the sockets' buffers hold
  for (int i = 0; i < kAsked; ++i)
    if (!phone.send(json{{"id", i}, {"cmd", "echo"}, {"args", {{"pad", pad}}}}.dump())) break;
  int replies = 0;
  while (phone.read(milliseconds(5000))) ++replies;
  EXPECT_TRUE(phone.closed());
  EXPECT_LT(replies, kAsked);
  EXPECT_TRUE(soon([&] { return rig.remote->clients() == 0; }));
  // The overflow ended only that session; the listener still accepts and signs in a new phone.
  Phone next;  // the server goes on
  ASSERT_EQ(next.open(port), 101);
  EXPECT_TRUE(next.sign_in(rig.remote->cfg().token));
}
