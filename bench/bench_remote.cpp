// Remote access's costs: publishing an event while no phone is signed in (every event of the
// application passes through it; target <= 50 ns), and 10,000 "flow" events of about 2 KB pushed to
// 8 phones signed in over loopback (target >= 20,000 events/s for each phone).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/remote_publisher.h"
#include "json/json.h"
#include "remote/test_support.h"

namespace {

using nlohmann::json;
using namespace tw::remote;
using namespace tw::remote::testing;

// Built once as a function-local static and returned by reference, so neither benchmark pays for
// building the JSON inside its timed loop; the 1,900-character "trades" string is what brings the
// event to about 2 KB.
const json& flow_payload() {
  static const json p = {{"symbol", "BTCUSDT"}, {"tf_min", 1}, {"group", 1}, {"mask", 65535},
                         {"trades", std::string(1900, 't')}};
  return p;
}

void BM_PublishWithNoPhone(benchmark::State& state) {
  tw::app::RemotePublisher publisher;
  Rig rig;
  // Every publish from the publisher is forwarded to the rig's remote. No phone is ever opened
  // here, so the timed loop measures forwarding plus a publish to zero clients.
  publisher.install([&](std::string_view name, const json& payload) { rig.remote->publish(name, payload); });
  const json& payload = flow_payload();
  for (auto _ : state) publisher.publish("flow", payload);
  // Only a reference value for reading beside the measured time; nothing compares the two.
  state.counters["target_ns"] = 50;
}
BENCHMARK(BM_PublishWithNoPhone);

void BM_FlowToEightPhones(benchmark::State& state) {
  constexpr int kPhones = 8;
  constexpr int kEvents = 10'000;
  SessionLimits limits = quick_sessions();
  // The ring of 16,384 is larger than the 10,000 events of one round.
  limits.event_ring = 16'384;  // every event reaches every phone: the rate is the delivery's own
  Rig rig({}, limits);
  const uint16_t port = rig.serve();
  const std::string code = rig.remote->cfg().token;
  // Starts far above any real rate so the first std::min replaces it; across the three rounds it
  // ends as the lowest rate any phone reached.
  double slowest = 1e18;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < kPhones; ++i) {
      phones.push_back(std::make_unique<Phone>());
      if (phones.back()->open(port) != 101 || !phones.back()->sign_in(code)) state.SkipWithError("sign-in failed");
    }
    std::atomic<int> done{0};
    std::vector<double> rates(kPhones, 0);
    std::vector<std::thread> readers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPhones; ++i) {
      // Each reader stops after kEvents reads or at the first failed read. It divides what it got
      // by the time since the shared start, so a phone cut short shows a lower rate: 10,000 events
      // in 0.4 s gives 25,000 events/s.
      readers.emplace_back([&, i] {
        int got = 0;
        while (got < kEvents && phones[i]->read()) ++got;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates[i] = got / s;
        done.fetch_add(1);
      });
    }
    const json& payload = flow_payload();
    // Publishing runs on this thread while the readers drain, and start was taken before them, so
    // each rate includes the publishing time.
    for (int e = 0; e < kEvents; ++e) rig.remote->publish("flow", payload);
    for (auto& t : readers) t.join();
    for (double r : rates) slowest = std::min(slowest, r);
    // The loop waits until the remote reports no clients, so the next round signs in its eight
    // phones on a server with no leftover sessions.
    for (auto& p : phones) p->drop();
    soon([&] { return rig.remote->clients() == 0; });
  }
  state.counters["slowest_phone_events_per_s"] = slowest;
  state.counters["target_events_per_s"] = 20'000;
  // A value of 1 or more means the target was met: 25,000 / 20,000 gives 1.25.
  state.counters["rate_vs_target"] = slowest / 20'000;
}
// Real time is used because the work happens in reader threads and the server, not only in this
// thread's CPU time.
BENCHMARK(BM_FlowToEightPhones)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
