// One analysis at a time in the background: starting a run, asking it to stop, its live status and
// the "analyzer" event that carries every change of it to the page. The run's body (what it does)
// is handed in by the caller. A `RunSlot` keeps one live status and one cancel flag; the app's is the
// process's slot, which the free functions below use (a run's body reports into it through `update`).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "analyzer/live.h"
#include "analyzer/params.h"
#include "base/error.h"
#include "feeds/host.h"
#include "net/runtime.h"

namespace tw::analyzer {

// What a run's body is given. It checks `cancelled()` at each network step and then fails with
// "cancelled".
struct RunCtx {
  std::shared_ptr<feeds::Host> host;
  Params params;  // checked, `days` rounded
  std::string run_id;
  std::shared_ptr<const std::atomic<bool>> cancel;

  bool cancelled() const { return cancel->load(std::memory_order_relaxed); }
};

using RunBody = std::function<net::Task<Result<void>>(RunCtx)>;

// One analysis at a time: the live status of the current or last run and the cancel flag of the
// running one. Each member has its own lock and no operation holds both. A slot outlives its runs.
class RunSlot {
 public:
  // Checks the settings and starts a run on the host's run time: {"run_id", "already_running"}, the
  // running run's id when one is running (nothing changes then), or the check's message.
  Result<nlohmann::json> start(std::shared_ptr<feeds::Host> host, const Params& params, RunBody body);

  // The command's form: absent settings are the defaults; unreadable ones fail "bad settings: {e}".
  Result<nlohmann::json> analyzer_start(std::shared_ptr<feeds::Host> host, const std::optional<nlohmann::json>& params,
                                        RunBody body);

  // The live status as JSON; null before the slot's first run.
  nlohmann::json status();

  // Asks the running run to stop (it notices at its next network step); answers the status.
  nlohmann::json cancel();

  // Applies one change to the live status and sends the "analyzer" event through the host.
  void update(feeds::Host& host, const Change& c);

 private:
  net::Task<void> run(std::shared_ptr<feeds::Host> host, Params params, std::string run_id,
                      std::shared_ptr<std::atomic<bool>> flag, RunBody body);

  template <class F>
  void change_and_emit(feeds::Host& host, F edit);

  std::mutex cancel_mutex_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex live_mutex_;
  std::optional<Live> live_;
};

// The process's slot: kept until exit, as a run may still report while the process ends.
RunSlot& process_slot();

// The same on the process's slot.
Result<nlohmann::json> start(std::shared_ptr<feeds::Host> host, const Params& params, RunBody body);
Result<nlohmann::json> analyzer_start(std::shared_ptr<feeds::Host> host, const std::optional<nlohmann::json>& params,
                                      RunBody body);
nlohmann::json status();
nlohmann::json cancel();
void update(feeds::Host& host, const Change& c);

}  // namespace tw::analyzer
