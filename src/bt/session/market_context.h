// What a small coin's decision context takes from the trainer's market context: the metric set, its
// panel and the quality of each metric, as of a time. The trainer's session side knows only this
// interface; the market context fills it in at start. While it is empty the gathering counts as
// failed and a decision context holds its candle keys alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "bt/store/conn.h"
#include "json/json.h"

namespace tw::bt {

// Each part as JSON; a part that could not be written is null.
struct MarketSnapshot {
  nlohmann::json data;     // the computed metric set
  nlohmann::json panel;    // the data panel, built undisguised (not blind, price scale 1)
  nlohmann::json quality;  // metric name -> {quality, note}
};

struct MarketContext {
  // Gathers the stored inputs of `symbol` as of `at_ms` on the caller's connection (its lock held),
  // computes the metrics and builds the panel. An error when the inputs cannot be read.
  std::function<Result<MarketSnapshot>(db::Conn& conn, std::string_view symbol, int64_t at_ms)> snapshot;

  // The snapshot, or the error "market context unavailable" while nothing filled the interface in.
  Result<MarketSnapshot> at(db::Conn& conn, std::string_view symbol, int64_t at_ms) const {
    if (!snapshot) return fail("market context unavailable");
    return snapshot(conn, symbol, at_ms);
  }
};

}  // namespace tw::bt
