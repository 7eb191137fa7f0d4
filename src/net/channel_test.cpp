/*
 * Exercises the channels from channel.h, mostly on a two-worker Runtime. It covers ordering and
 * back-pressure of a bounded channel under a slow receiver, batch draining, what close does to
 * buffered values and to waiting tasks, and that a refused try_send keeps its value. It also
 * covers what an aborted sender or receiver leaves in the queue, racing a receive against a
 * virtual-clock sleep, an unbounded channel that never waits, and broadcast delivery, lag loss and
 * unsubscribing. Before acting, tests poll the waiter counters with eventually until a task sits
 * in its queue.
 */
#include "net/channel.h"

#include "base/clock.h"
#include "net/runtime.h"
#include "net/sleep.h"
#include "net/test_support.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tw::net {
namespace {

using testing::eventually;

TEST(BoundedChannel, FullChannelHoldsItsSenderAndLosesNothing) {
  constexpr int kCount = 1000;
  constexpr size_t kCapacity = 4;
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(kCapacity);
  std::atomic<int> sent{0};
  TaskHandle producer = rt.spawn([](BoundedChannel<int> ch, std::atomic<int>& sent) -> Task<void> {
    for (int i = 0; i < kCount; ++i) {
      EXPECT_TRUE(co_await ch.send(i));
      ++sent;
    }
    ch.close();
  }(channel, sent));

  struct Seen {
    std::vector<int> values;
    int max_ahead = 0;
    size_t max_size = 0;
    bool sender_held = false;
  };
  Seen seen = rt.block_on([](BoundedChannel<int> ch, std::atomic<int>& sent) -> Task<Seen> {
    Seen s;
    while (true) {
      // The sleep also runs at zero values, before the first recv, so the producer fills the four
      // slots and blocks; that is what makes sender_held come true.
      if (s.values.size() % 100 == 0) co_await sleep_for(base::system_clock(), 2);  // a slow receiver
      s.max_size = std::max(s.max_size, ch.size());
      s.sender_held = s.sender_held || ch.senders_waiting() > 0;
      auto v = co_await ch.recv();
      if (!v) break;
      s.values.push_back(*v);
      // sent counts completed sends, so the difference is how far the producer has got past what
      // was received.
      s.max_ahead = std::max(s.max_ahead, sent.load() - static_cast<int>(s.values.size()));
    }
    co_return s;
  }(channel, sent));

  ASSERT_EQ(seen.values.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen.values[i], i);
  EXPECT_TRUE(seen.sender_held);
  // No abort happens here, so the buffer never goes over its capacity (only a value given back by
  // an aborted receiver can).
  EXPECT_LE(seen.max_size, kCapacity);
  // The sender can be at most the buffer (plus the value being handed over) ahead of the receiver.
  EXPECT_LE(seen.max_ahead, static_cast<int>(kCapacity) + 1);
  EXPECT_TRUE(rt.block_on(producer.join()).has_value());
}

// A receiver that takes the backlog in batches while two senders are held by the full buffer: every
// value arrives once, each sender's in its order, and a batch never exceeds what was asked.
TEST(BoundedChannel, BatchReceiveTakesTheBacklogAndLetsHeldSendersIn) {
  constexpr int kPerSender = 500;
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(4);
  auto produce = [](BoundedChannel<int> ch, int base) -> Task<void> {
    for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(co_await ch.send(base + i));
  };
  TaskHandle a = rt.spawn(produce(channel, 0));
  TaskHandle b = rt.spawn(produce(channel, 10'000));
  std::vector<int> got;
  size_t largest = 0;
  while (got.size() < 2 * kPerSender) {
    auto first = rt.block_on(channel.recv());
    ASSERT_TRUE(first);
    std::vector<int> batch{*first};
    // The batch asks for at most 2 more, so with the first value each batch holds at most 3;
    // largest checks exactly that.
    channel.try_recv_many(batch, 2);
    largest = std::max(largest, batch.size());
    got.insert(got.end(), batch.begin(), batch.end());
  }
  EXPECT_LE(largest, 3u);
  std::vector<int> from_a, from_b;
  // The two senders' values are told apart by their base (0 and 10'000) and shifted back to
  // 0..499, so each list must come out in that sender's order.
  for (int v : got) (v < 10'000 ? from_a : from_b).push_back(v - (v < 10'000 ? 0 : 10'000));
  std::vector<int> expected(kPerSender);
  for (int i = 0; i < kPerSender; ++i) expected[i] = i;
  EXPECT_EQ(from_a, expected);
  EXPECT_EQ(from_b, expected);
  EXPECT_TRUE(rt.block_on(a.join()).has_value());
  EXPECT_TRUE(rt.block_on(b.join()).has_value());
  std::vector<int> rest;
  // Both senders are joined and all 1000 values taken, so nothing may be left buffered.
  EXPECT_EQ(channel.try_recv_many(rest, 10), 0u);
}

TEST(BoundedChannel, CloseDrainsBufferedValuesThenEnds) {
  Runtime rt({.workers = 2});
  BoundedChannel<std::string> channel(3);
  EXPECT_EQ(channel.try_send(std::string("a")), TrySend::sent);
  EXPECT_EQ(channel.try_send(std::string("b")), TrySend::sent);
  channel.close();
  EXPECT_EQ(channel.try_send(std::string("c")), TrySend::closed);
  auto got = rt.block_on([](BoundedChannel<std::string> ch) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto v = co_await ch.recv()) out.push_back(*v);
    // A send after close answers false at once, without waiting, even though the buffer has room.
    EXPECT_FALSE(co_await ch.send("d"));
    co_return out;
  }(channel));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(BoundedChannel, CloseWakesWaitingSendersAndReceivers) {
  Runtime rt({.workers = 2});
  BoundedChannel<int> full(1);
  ASSERT_EQ(full.try_send(1), TrySend::sent);
  BoundedChannel<int> empty(1);
  TaskHandle sender = rt.spawn([](BoundedChannel<int> ch) -> Task<void> {
    EXPECT_FALSE(co_await ch.send(2));
  }(full));
  TaskHandle receiver = rt.spawn([](BoundedChannel<int> ch) -> Task<void> {
    EXPECT_EQ(co_await ch.recv(), std::nullopt);
  }(empty));
  // Both tasks must be queued before the close, so the test exercises waking waiters rather than
  // the immediate closed answer.
  ASSERT_TRUE(eventually([&] { return full.senders_waiting() == 1 && empty.receivers_waiting() == 1; }));
  full.close();
  empty.close();
  EXPECT_TRUE(rt.block_on(sender.join()).has_value());
  EXPECT_TRUE(rt.block_on(receiver.join()).has_value());
  EXPECT_EQ(full.try_recv(), 1);  // what was buffered before the close is still there
  EXPECT_EQ(full.try_recv(), std::nullopt);
}

TEST(BoundedChannel, TrySendReportsFullWithoutTakingTheValue) {
  BoundedChannel<std::string> channel(1);
  std::string first = "first", second = "second";
  EXPECT_EQ(channel.try_send(std::move(first)), TrySend::sent);
  EXPECT_EQ(channel.try_send(std::move(second)), TrySend::full);
  // The move from an rvalue happens only on sent, so a refused string keeps its contents.
  EXPECT_EQ(second, "second");
  EXPECT_EQ(channel.size(), 1u);
  EXPECT_EQ(channel.try_recv(), "first");
  EXPECT_EQ(channel.try_recv(), std::nullopt);
}

TEST(BoundedChannel, AbortedReceiverTakesNothing) {
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(2);
  std::atomic<int> got_a{0}, got_b{0};
  auto receive = [](BoundedChannel<int> ch, std::atomic<int>& got) -> Task<void> {
    got = (co_await ch.recv()).value_or(-1);
  };
  TaskHandle a = rt.spawn(receive(channel, got_a));
  ASSERT_TRUE(eventually([&] { return channel.receivers_waiting() == 1; }));
  TaskHandle b = rt.spawn(receive(channel, got_b));
  ASSERT_TRUE(eventually([&] { return channel.receivers_waiting() == 2; }));
  // a queued first, so without the abort it would be the one handed 5; its leaving the queue is
  // what lets b receive it.
  a.abort();
  ASSERT_TRUE(eventually([&] { return channel.receivers_waiting() == 1; }));
  EXPECT_EQ(channel.try_send(5), TrySend::sent);
  EXPECT_TRUE(rt.block_on(b.join()).has_value());
  EXPECT_EQ(got_b, 5);
  EXPECT_EQ(rt.block_on(a.join()).error().message, "task aborted");
  // got_a stays 0 rather than -1: the aborted recv throws, so the assignment never runs.
  EXPECT_EQ(got_a, 0);
}

TEST(BoundedChannel, AbortedSenderSendsNothing) {
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(1);
  ASSERT_EQ(channel.try_send(1), TrySend::sent);
  TaskHandle sender = rt.spawn([](BoundedChannel<int> ch) -> Task<void> { co_await ch.send(2); }(channel));
  ASSERT_TRUE(eventually([&] { return channel.senders_waiting() == 1; }));
  sender.abort();
  EXPECT_EQ(rt.block_on(sender.join()).error().message, "task aborted");
  // The aborted sender leaves the queue and its 2 is never buffered, so only the earlier 1 comes
  // out.
  EXPECT_EQ(channel.senders_waiting(), 0u);
  EXPECT_EQ(channel.try_recv(), 1);
  EXPECT_EQ(channel.try_recv(), std::nullopt);
}

TEST(BoundedChannel, AValueHandedToAReceiverBeingAbortedIsPutBack) {
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(2);
  std::atomic<int> got{0};
  TaskHandle receiver = rt.spawn([](BoundedChannel<int> ch, std::atomic<int>& g) -> Task<void> {
    g = (co_await ch.recv()).value_or(-1);
  }(channel, got));
  ASSERT_TRUE(eventually([&] { return channel.receivers_waiting() == 1; }));
  {
    // The abort is queued first, the hand-off second; the receiver sees both when it next runs.
    testing::WorkerHog hog(rt);
    ASSERT_TRUE(hog.ready());
    receiver.abort();
    EXPECT_EQ(channel.try_send(5), TrySend::sent);
    // With a receiver queued, try_send hands 5 to its slot directly, skipping the buffer; 6 then
    // goes into the empty buffer.
    EXPECT_EQ(channel.size(), 0u);  // handed over
    EXPECT_EQ(channel.try_send(6), TrySend::sent);
  }
  EXPECT_EQ(rt.block_on(receiver.join()).error().message, "task aborted");
  EXPECT_EQ(got, 0);
  // When the aborted receiver runs it finds 5 in its slot and gives it back at the front, ahead of
  // 6, so order is kept.
  EXPECT_EQ(channel.try_recv(), 5);
  EXPECT_EQ(channel.try_recv(), 6);
}

TEST(BoundedChannel, RacesASleepWithAwaitableOperators) {
  base::VirtualClock clock;
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(4);
  auto race = [](BoundedChannel<int> ch, base::Clock& c) -> Task<int> {
    using namespace boost::asio::experimental::awaitable_operators;
    // Index 0 means the receive won; value_or(-1) would mark a closed channel, and -2 marks the
    // sleep winning.
    auto first = co_await (ch.recv() || sleep_for(c, 1000));
    co_return first.index() == 0 ? std::get<0>(first).value_or(-1) : -2;
  };
  ASSERT_EQ(channel.try_send(9), TrySend::sent);
  EXPECT_EQ(rt.block_on(race(channel, clock)), 9);
  // The value is already buffered, so the receive wins at once and the sleep must not leave a
  // timer behind.
  EXPECT_EQ(clock.pending(), 0u);  // the losing sleep dropped its wake-up

  TaskHandle timed_out = rt.spawn([](BoundedChannel<int> ch, base::Clock& c, auto race) -> Task<void> {
    EXPECT_EQ(co_await race(ch, c), -2);
  }(channel, clock, race));
  // Both a pending timer and a queued receiver must exist before advancing, or the race would not
  // be between the two.
  ASSERT_TRUE(eventually([&] { return clock.pending() == 1 && channel.receivers_waiting() == 1; }));
  clock.advance(1000);
  EXPECT_TRUE(rt.block_on(timed_out.join()).has_value());
  // The receive that lost must leave the queue, or the later 3 would be handed to a receiver that
  // no longer exists.
  EXPECT_EQ(channel.receivers_waiting(), 0u);  // the losing receive left the queue
  ASSERT_EQ(channel.try_send(3), TrySend::sent);
  EXPECT_EQ(channel.try_recv(), 3);
}

TEST(UnboundedChannel, SendNeverWaits) {
  Runtime rt({.workers = 2});
  UnboundedChannel<int> channel;
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(channel.push(i));
  // The unbounded channel's capacity is the largest size_t, so send also completes without
  // waiting.
  EXPECT_TRUE(rt.block_on(channel.send(10'000)));
  EXPECT_EQ(channel.size(), 10'001u);
  EXPECT_EQ(rt.block_on(channel.recv()), 0);
}

TEST(Broadcast, EachReceiverSeesEveryValueSentAfterItSubscribed) {
  Runtime rt({.workers = 2});
  Broadcast<int> signal(8);
  // A value sent with no receivers goes nowhere: send answers 0.
  EXPECT_EQ(signal.send(0), 0u);  // nobody listens yet
  auto early = signal.subscribe();
  signal.send(1);
  auto late = signal.subscribe();
  signal.send(2);
  signal.close();
  auto drain = [](const BroadcastReceiver<int>& rx) -> Task<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  };
  EXPECT_EQ(rt.block_on(drain(early)), (std::vector<int>{1, 2}));
  // late subscribed after 1 was sent, so it gets only 2. Both drain what they held before close
  // shows up as nullopt.
  EXPECT_EQ(rt.block_on(drain(late)), (std::vector<int>{2}));
  // After close, send answers 0 even though the receivers still exist.
  EXPECT_EQ(signal.send(3), 0u);
}

TEST(Broadcast, WakesAWaitingReceiver) {
  Runtime rt({.workers = 2});
  Broadcast<std::string> signal;
  auto rx = signal.subscribe();
  TaskHandle waiter = rt.spawn([](const BroadcastReceiver<std::string>& r) -> Task<void> {
    EXPECT_EQ(co_await r.recv(), "okx");
  }(rx));
  ASSERT_TRUE(eventually([&] { return rx.waiting(); }));
  // With a task waiting, the value goes straight into its slot, and send reports one receiver.
  EXPECT_EQ(signal.send("okx"), 1u);
  EXPECT_TRUE(rt.block_on(waiter.join()).has_value());
}

TEST(Broadcast, ALaggingReceiverLosesTheOldestAndCountsThem) {
  Broadcast<int> signal(2);
  auto rx = signal.subscribe();
  for (int i = 1; i <= 5; ++i) signal.send(i);
  // Backlog 2: sends 3, 4 and 5 each drop the oldest buffered value (1, 2, then 3), so three are
  // missed and 4 and 5 remain.
  EXPECT_EQ(rx.missed(), 3u);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Broadcast, DroppedReceiverUnsubscribes) {
  Broadcast<int> signal;
  {
    auto rx = signal.subscribe();
    EXPECT_EQ(signal.receivers(), 1u);
  }
  // The receiver's destructor removes its state from the broadcast's list.
  EXPECT_EQ(signal.receivers(), 0u);
}

}  // namespace
}  // namespace tw::net
