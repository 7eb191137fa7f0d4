// The two readers behind binance::parse_stream_frame (venue_binance_wire.h), kept apart so they can
// be held against each other.
//
// Nearly every frame of the trade stream has one shape: a flat combined-stream object whose "data" is
// a flat aggTrade object of plain texts, whole numbers and booleans. The on-demand reader reads exactly
// that shape through simdjson's on-demand parser, visiting every value once without building a
// document, and gives up on whatever else it meets (escapes, non-ASCII bytes, fractions, numbers
// beyond 64 bits, nesting, a member it keeps seen twice, malformed text). The lenient reader takes any
// text. Whenever the on-demand reader answers, its answer is the lenient reader's answer for the same
// text.
#pragma once

#include "adapters/adapter.h"
#include "types/market.h"

#include <optional>
#include <string_view>

namespace tw::adapters::binance::frame {

// The frame's trades (none or one), or nothing when the frame is not of the plain shape and must go
// to read_lenient.
std::optional<Trades> read_ondemand(std::string_view text, types::Market market);

// Any text: a JSON object with a "data" member holding an aggregate trade gives that trade (the last
// "data" and, inside it, the last of each member count, as in a parsed document); non-JSON,
// acknowledgements and bare events give none.
Trades read_lenient(std::string_view text, types::Market market);

}  // namespace tw::adapters::binance::frame
