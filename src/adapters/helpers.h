// Small pure helpers every venue adapter shares: lenient readers of venue numbers and JSON members, the
// split of a canonical symbol into base and quote, the price precision of a tick size, the id of a trade
// whose venue gives a text, trades put oldest first, and the errors of a refused symbol and of an
// operation a venue lacks.
#pragma once

#include "base/error.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::adapters {

// A venue's JSON value read as a signed 64-bit integer, never failing: an integer gives itself (an
// unsigned one above the signed range gives the largest signed value); a float is truncated toward zero,
// saturating; a text is a decimal integer with an optional leading '+' or '-' (0 when empty, a lone
// sign, any other character, or overflow); everything else (null, bool, array, object) gives 0.
// Trade ids, times and precisions go through it.
int64_t iv(const nlohmann::json& value);

// A venue's JSON value read as a number, never failing: a JSON number as it is, a text parsed as a
// decimal number (0 when it does not parse or is not finite), anything else 0.
double fv(const nlohmann::json& value);

// A member of a venue's JSON object: the value of `key`, or null when `value` is not an object or has
// no such member. Venue answers are read through it, so a missing or misshapen part reads as absent.
const nlohmann::json& field(const nlohmann::json& value, std::string_view key);

// No venue message nests more than a handful of levels; a frame or answer nested deeper than this is
// dropped unread (base::json_nests_deeper_than, base::value_nests_deeper_than).
inline constexpr size_t kMaxVenueJsonDepth = 64;

// The first row of an answer's "data" array; an empty object when the answer has no such row.
const nlohmann::json& first_data_row(const nlohmann::json& answer);

// Whether a venue's JSON value is exactly the text `text` (a non-text never is).
bool text_is(const nlohmann::json& value, std::string_view text);

// `text` with every ASCII letter in lower case, or in upper case; other bytes as they are.
std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

// 10 to the power of minus `exponent`, the exponent clamped to [-300, 300]: the step of a precision a
// venue gives as a count of decimal places.
double ten_to_minus(int64_t exponent);

// (base, quote) of a canonical symbol: the first of "USDT", "USDC", "BUSD", "USD" the symbol ends with
// while leaving a non-empty base; otherwise the whole symbol is the base and the quote "USDT".
std::pair<std::string, std::string> split_quote(std::string_view symbol);

// Decimal places (0 to 12) needed to write x: the first d for which x scaled by ten d times lies within
// max(scaled, 1) x 1e-9 of a whole number; 12 when none up to 11 does.
uint32_t decimals_of(double x);

// The id of a trade whose venue names it by a text: 64-bit FNV-1a of the bytes, shifted right by one
// bit so it stays positive. It only recognises the same trade seen twice; it carries no order.
int64_t text_trade_id(std::string_view text);

// Trades in time order, oldest first; trades of the same time keep their order.
void sort_oldest_first(std::vector<types::NormalizedTrade>& trades);

// The error of a symbol refused before any request is made: `venue`: invalid symbol "<symbol>".
Error invalid_symbol(std::string_view venue, std::string_view symbol);

// The error of an operation the venue lacks: `what` followed by ": not supported on this venue", of kind
// ErrorCode::NotSupported. Stream supervision gives a socket up for good on that kind only, never on a
// text that merely reads like it (a transport's "Address family not supported by protocol").
Error unsupported(std::string_view what);

}  // namespace tw::adapters
