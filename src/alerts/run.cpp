/*
 * Runs the alert tick loop on a net::Runtime and supplies the engine's background writer. run()
 * installs the sink and the blocking-pool writer, then repeatedly sleeps on the given clock and
 * awaits one Engine::tick on the blocking pool. Firings made during a tick hand their writes to
 * the pool through on_blocking_pool.
 */
#include "alerts/run.h"

#include <functional>
#include <utility>

#include "net/sleep.h"

namespace tw::alerts {

namespace {

// The job is moved into the coroutine frame, so it outlives the caller of the Background function.
net::Task<void> run_job(net::Runtime& rt, std::function<void()> job) { co_await rt.blocking(std::move(job)); }

}  // namespace

Background on_blocking_pool(net::Runtime& rt) {
  // rt is captured by reference, which is why it must outlive every firing that can still queue a
  // job.
  return [&rt](std::function<void()> job) { rt.spawn(run_job(rt, std::move(job))); };
}

net::Task<void> run(net::Runtime& rt, Engine& engine, std::shared_ptr<const LiveData> live, base::EventSink sink,
                    base::Clock& clock, int64_t period_ms) {
  engine.set_emit(std::move(sink));
  engine.set_background(on_blocking_pool(rt));
  for (;;) {
    co_await net::sleep_for(clock, period_ms);
    // live is a coroutine parameter and so lives as long as the task, keeping this reference valid
    // during the blocking call.
    const LiveData& data = *live;
    // Awaited, so the next sleep starts only after the tick has returned.
    co_await rt.blocking([&engine, &data] { engine.tick(data); });
  }
}

}  // namespace tw::alerts
