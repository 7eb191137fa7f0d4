// What a trader is shown of a failure. The history clients' texts carry the request address (host,
// port, path, the symbol and the epoch times of the query), which belongs in the log, not on the
// page; and a blind session must not give away its coin, its dates or its price levels through an
// error text either. The full text goes to the log; the page gets what failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::bt {

struct AppState;

// What a text shown to the trader must keep back.
struct Disclosure {
  bool blind = false;  // a blind session not yet decided: no coin, no date, no price level
  std::string symbol;  // its coin, when known
};

// The disclosure of a session: blind until decided. An unknown session discloses as a normal one.
Disclosure disclosure_of(AppState& state, uint64_t session_id);

// The text as the trader reads it: an offline miss reads "offline: this window is not stored", a
// venue that cannot be reached "Can't reach Binance: no connection" (or "timed out"); request
// addresses are dropped from any other text; in blind mode the coin, dates, epoch times and
// dumped venue answers are left out too.
std::string trader_text(std::string_view text, const Disclosure& disclosure);

// The error with its text for the trader; the full text is logged when they differ.
Error for_trader(const Error& error, const Disclosure& disclosure);

}  // namespace tw::bt
