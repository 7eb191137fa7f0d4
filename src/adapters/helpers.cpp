/*
 * Shared adapter helpers: lenient JSON readers that turn any value into a number or a null member
 * instead of throwing, symbol and case utilities, precision arithmetic, a text-to-id hash and
 * error builders. The only state is the function-local static JSON values that field and
 * first_data_row return by reference.
 */
#include "adapters/helpers.h"

#include "base/num.h"
#include "json/json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tw::adapters {

int64_t iv(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      // Non-negative integers can arrive as unsigned. A value above the int64 range saturates, so
      // 2^64-1 gives the largest int64.
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                             : static_cast<int64_t>(u);
    }
    case nlohmann::json::value_t::number_float:
      // Per the tests, 4.9 truncates to 4 and 1e30 clamps to the largest int64.
      return base::saturating_i64(value.get<double>());
    case nlohmann::json::value_t::string:
      // A text that is not a whole integer reads as 0, so "4.2" gives 0, not 4.
      return base::parse_i64(value.get_ref<const std::string&>()).value_or(0);
    default:
      return 0;
  }
}

double fv(const nlohmann::json& value) {
  // JSON numbers go through double here, so integers above 2^53 can lose exactness, unlike in iv.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const auto parsed = base::parse_double(value.get_ref<const std::string&>());
    // "nan" and "inf" parse, but they read as 0 just like unparsable text.
    return parsed && std::isfinite(*parsed) ? *parsed : 0.0;
  }
  return 0.0;
}

std::pair<std::string, std::string> split_quote(std::string_view symbol) {
  static constexpr std::array<std::string_view, 4> kQuotes = {"USDT", "USDC", "BUSD", "USD"};
  for (std::string_view quote : kQuotes) {
    // Requiring a longer symbol keeps the base non-empty. BUSD is tried before USD, so "ETHBUSD"
    // splits as ETH and BUSD.
    if (symbol.size() > quote.size() && symbol.ends_with(quote)) {
      return {std::string(symbol.substr(0, symbol.size() - quote.size())), std::string(quote)};
    }
  }
  return {std::string(symbol), "USDT"};
}

uint32_t decimals_of(double x) {
  double v = x;
  // Tracing 0.25: it is off by 0.25 at d 0, off by 0.5 at d 1, and whole at d 2. A tiny value such
  // as 1e-12 is already within 1e-9 of 0, so it gives 0 places.
  for (uint32_t d = 0; d <= 11; ++d) {
    // Relative tolerance, so float noise of the scaling (0.07 x 10 x 10 = 7.000000000000001) adds no place.
    if (std::fabs(v - std::round(v)) <= std::max(v, 1.0) * 1e-9) return d;
    v *= 10.0;
  }
  return 12;
}

int64_t text_trade_id(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return static_cast<int64_t>(hash >> 1);
}

const nlohmann::json& field(const nlohmann::json& value, std::string_view key) {
  // A static null gives callers a reference that outlives the call; a non-object and a missing
  // member read alike.
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

const nlohmann::json& first_data_row(const nlohmann::json& answer) {
  // A static empty object lets callers chain field() on the result without checking for absence.
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json& data = field(answer, "data");
  if (!data.is_array() || data.empty()) return kNone;
  return data[0];
}

bool text_is(const nlohmann::json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

double ten_to_minus(int64_t exponent) {
  // 10^-300 to 10^300 stays within double range: ten_to_minus(2) is 0.01 and ten_to_minus(-3) is
  // 1000.
  const int e = static_cast<int>(std::clamp<int64_t>(exponent, -300, 300));
  return std::pow(10.0, -e);
}

void sort_oldest_first(std::vector<types::NormalizedTrade>& trades) {
  // A stable sort keeps trades of equal ts in the order they came.
  std::stable_sort(trades.begin(), trades.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
}

Error invalid_symbol(std::string_view venue, std::string_view symbol) {
  return Error{std::string(venue) + ": invalid symbol \"" + std::string(symbol) + "\""};
}

Error unsupported(std::string_view what) {
  // The code, not the message, is what marks the operation as missing.
  return Error(std::string(what) + ": not supported on this venue", ErrorCode::NotSupported);
}

}  // namespace tw::adapters
