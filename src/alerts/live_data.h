// What the alert tick reads of the live hub. The hub implements this; the engine never sees the
// hub itself, so the two can be built and tested apart.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "aggregate/shared_flow.h"
#include "types/market.h"

namespace tw::alerts {

// The latest funding of one venue for a symbol, with that venue's latest open interest.
struct VenueFunding {
  types::ExchangeId exchange = types::ExchangeId::Binance;
  double rate = 0;        // fraction per funding interval
  double interval_h = 0;  // hours between fundings; 0 when unknown
  double oi_usd = 0;      // latest open interest in US dollars; 0 when none is known
};

class LiveData {
 public:
  virtual ~LiveData() = default;
  // The symbol's shared flow, or null when it is not watched. The engine locks the flow's mutex
  // around every call on it.
  virtual aggregate::FlowRef flow(std::string_view symbol) const = 0;
  // One entry per venue that has reported funding for the symbol; empty when none has.
  virtual std::vector<VenueFunding> funding(std::string_view symbol) const = 0;
  // Offset of the trading day from 00:00 UTC, read from the hub settings.
  virtual int64_t session_off_ms() const = 0;
};

}  // namespace tw::alerts
