#include "remote/events.h"

#include <gtest/gtest.h>

#include "remote/guard.h"

using namespace tw::remote;
using std::chrono::milliseconds;

namespace {
std::shared_ptr<const std::string> text(int n) { return std::make_shared<const std::string>(std::to_string(n)); }
}  // namespace

TEST(EventRing, ACursorThatFellBehindGoesOnWithTheOldestHeld) {
  EventRing ring(4);
  uint64_t cursor = ring.end();
  EXPECT_EQ(ring.next(cursor, "remote:1"), nullptr);
  for (int i = 0; i < 3; ++i) ring.push(text(i));
  EXPECT_EQ(*ring.next(cursor, "remote:1"), "0");
  for (int i = 3; i < 10; ++i) ring.push(text(i));  // 6..9 are held
  std::vector<std::string> got;
  while (auto t = ring.next(cursor, "remote:1")) got.push_back(*t);
  EXPECT_EQ(got, (std::vector<std::string>{"6", "7", "8", "9"}));
  EXPECT_EQ(cursor, ring.end());
}

TEST(EventRing, AnEventForListedClientsReachesOnlyThem) {
  EventRing ring(8);
  auto only = [](std::vector<std::string> keys) { return std::make_shared<const std::vector<std::string>>(keys); };
  uint64_t a = ring.end(), b = ring.end();
  ring.push(text(1), only({"remote:2"}));
  ring.push(text(2));
  ring.push(text(3), only({"remote:1", "remote:2"}));
  ring.push(text(4), only({"remote:2"}));  // the last ones are for another client: a's cursor still ends
  auto drain = [&](uint64_t& cursor, const char* key) {
    std::vector<std::string> got;
    while (auto t = ring.next(cursor, key)) got.push_back(*t);
    return got;
  };
  EXPECT_EQ(drain(a, "remote:1"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(a, ring.end());
  EXPECT_EQ(drain(b, "remote:2"), (std::vector<std::string>{"1", "2", "3", "4"}));

  // Only the subscribers an event is for are woken.
  auto wake1 = std::make_shared<Wake>(), wake2 = std::make_shared<Wake>();
  int pokes1 = 0, pokes2 = 0;
  wake1->client = "remote:1";
  wake1->poke = [&] { ++pokes1; };
  wake2->client = "remote:2";
  wake2->poke = [&] { ++pokes2; };
  ring.subscribe(wake1);
  ring.subscribe(wake2);
  wake1->waiting = wake2->waiting = true;
  ring.push(text(5), only({"remote:2"}));
  EXPECT_EQ(pokes1, 0);
  EXPECT_EQ(pokes2, 1);
  EXPECT_TRUE(wake1->waiting);
}

// A large event is not kept after everyone it was for has it; one nobody subscribed took stays held.
TEST(EventRing, AnEventIsLetGoOnceEverySessionItWasForHasIt) {
  EventRing ring(8);
  auto session = [&](const char* key) {
    auto w = std::make_shared<Wake>();
    w->client = key;
    w->poke = [] {};
    ring.subscribe(w);
    return w;
  };
  auto w1 = session("remote:1"), w2 = session("remote:2");
  uint64_t c1 = ring.end(), c2 = ring.end();
  auto both = text(1);
  auto only2 = text(2);
  std::weak_ptr<const std::string> both_held = both, only2_held = only2;
  ring.push(std::move(both));
  ring.push(std::move(only2), std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"remote:2"}));

  EXPECT_EQ(*ring.next(c1, "remote:1"), "1");
  EXPECT_FALSE(both_held.expired());  // remote:2 has not taken it yet
  EXPECT_EQ(ring.next(c1, "remote:1"), nullptr);
  EXPECT_EQ(*ring.next(c2, "remote:2"), "1");
  EXPECT_TRUE(both_held.expired());
  EXPECT_EQ(*ring.next(c2, "remote:2"), "2");
  EXPECT_TRUE(only2_held.expired());

  // Pushed with nobody subscribed: held for a reader that comes later, as before.
  ring.unsubscribe(w1);
  ring.unsubscribe(w2);
  uint64_t c3 = ring.end();
  ring.push(text(3));
  EXPECT_EQ(*ring.next(c3, "remote:3"), "3");
  uint64_t c4 = c3 - 1;
  EXPECT_EQ(*ring.next(c4, "remote:4"), "3");
}

TEST(EventRing, OnlyAWaitingSubscriberIsPoked) {
  EventRing ring(8);
  auto wake = std::make_shared<Wake>();
  int pokes = 0;
  wake->poke = [&] { ++pokes; };
  ring.subscribe(wake);
  EXPECT_EQ(ring.subscribers(), 1u);
  ring.push(text(1));
  EXPECT_EQ(pokes, 0);
  wake->waiting = true;
  ring.push(text(2));
  ring.push(text(3));
  EXPECT_EQ(pokes, 1);
  ring.unsubscribe(wake);
  EXPECT_EQ(ring.subscribers(), 0u);
}

TEST(Guard, LockOutsDoubleUpToTheCeilingAndAreForgotten) {
  SessionLimits l;
  l.first_lockout = milliseconds(1000);
  l.max_lockout = milliseconds(5000);
  l.forget_after = milliseconds(60'000);
  Guard g(l);
  const auto t0 = Guard::Clock::now();
  EXPECT_EQ(g.locked(1, t0), std::nullopt);
  std::vector<long> waits;
  auto t = t0;
  for (int i = 0; i < 5; ++i) {
    g.failed(1, t);
    waits.push_back(static_cast<long>(g.locked(1, t)->count()));
    t += milliseconds(*g.locked(1, t));
    EXPECT_EQ(g.locked(1, t), std::nullopt);
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 5000, 5000}));
  EXPECT_EQ(g.locked(2, t), std::nullopt);  // per address
  g.failed(1, t);
  EXPECT_TRUE(g.locked(1, t));
  g.succeeded(1);
  EXPECT_EQ(g.locked(1, t), std::nullopt);
  g.failed(1, t);
  g.failed(1, t + milliseconds(61'000));  // long after: starts again at the first wait
  EXPECT_EQ(g.locked(1, t + milliseconds(61'000))->count(), 1000);
}

TEST(Guard, AtACapTheOldestSilentConnectionMakesRoom) {
  SessionLimits l;
  l.max_signing_in = 4;
  l.max_signing_in_per_peer = 2;
  Guard g(l);
  std::vector<std::string> closed;
  auto enter = [&](uint32_t peer, std::string name) {
    return g.enter(peer, [&closed, name] { closed.push_back(name); });
  };
  auto a1 = enter(1, "a1"), a2 = enter(1, "a2"), b1 = enter(2, "b1"), c1 = enter(3, "c1");
  ASSERT_TRUE(a1 && a2 && b1 && c1);
  EXPECT_EQ(g.signing_in(), 4u);
  // Full in all: the address holding the most (1) gives up its oldest silent connection.
  auto d1 = enter(4, "d1");
  ASSERT_TRUE(d1);
  EXPECT_EQ(closed, (std::vector<std::string>{"a1"}));
  EXPECT_EQ(g.signing_in(), 4u);
  g.leave(*a1);  // the closed one ending later changes nothing
  EXPECT_EQ(g.signing_in(), 4u);
  // An address at its own cap makes room from its own; one that has spoken is never closed.
  g.spoke(*b1);
  auto b2 = enter(2, "b2");
  ASSERT_TRUE(b2);
  EXPECT_EQ(closed, (std::vector<std::string>{"a1", "a2"}));
  auto b3 = enter(2, "b3");  // b1 has spoken: the silent b2 goes
  ASSERT_TRUE(b3);
  EXPECT_EQ(closed, (std::vector<std::string>{"a1", "a2", "b2"}));
  g.spoke(*b3);
  closed.clear();
  EXPECT_FALSE(enter(2, "b4"));  // both of its connections have spoken: refused
  EXPECT_TRUE(closed.empty());
  g.spoke(*c1);
  g.spoke(*d1);
  EXPECT_FALSE(enter(5, "e1"));  // full, and every connection has spoken
  g.leave(*c1);
  EXPECT_TRUE(enter(5, "e1"));
  EXPECT_EQ(g.signing_in(), 4u);
}
