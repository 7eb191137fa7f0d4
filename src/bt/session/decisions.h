// Deciding a session: finishing its trade, or passing, judged by two counterfactual trades. The future is loaded first (the only wait, where
// cancellation can strike and leaves the session as it was); from the second look at the session on
// everything runs in one synchronous section under the sessions lock, then the database lock, so no
// other command sees a half-decided session. The session is marked decided only once its rows are
// stored: a failed store can be repeated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "bt/history/cancel.h"
#include "bt/history/ingest.h"
#include "bt/sim/analysis.h"
#include "bt/sim/counterfactual.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

struct FinishReply {
  nlohmann::ordered_json trade;  // the trade view, in real prices and times
  sim::Analysis analysis;
  std::string symbol;  // the real one, also in blind mode
  std::string plan_cursor_label;
  std::optional<std::string> closed_label;  // none while the trade did not close
  int64_t decision_bars = 0;
};

nlohmann::ordered_json to_json(const FinishReply& reply);

// Bars stepped before the decision: (plan cursor - start) / the timeframe's length, truncated.
int64_t decision_bars(int64_t plan_cursor_ms, int64_t start_ms, int64_t bar_ms);

// bt_finish_trade. Once the decision is being stored (`gate` entered) a cancel lets it finish.
net::Task<Result<FinishReply>> finish_trade_inner(std::shared_ptr<AppState> state, uint64_t id, Gate gate = nullptr);

struct NoTradeReply {
  counterfactual::NoTradeResult result;
  double ref_price = 0;
  std::vector<std::pair<std::string, double>> levels;  // LONG SL, LONG TP, SHORT SL, SHORT TP
  std::string symbol;
  std::string plan_cursor_label;
  int64_t decision_bars = 0;
};

nlohmann::ordered_json to_json(const NoTradeReply& reply);

// bt_no_trade: the pass at the cursor, judged over the future of `tf`'s chart.
net::Task<Result<NoTradeReply>> no_trade_inner(std::shared_ptr<AppState> state, uint64_t id, model::Tf tf,
                                               Gate gate = nullptr);

}  // namespace tw::bt
