// Reading Binance's rows: klines, daily and price klines, funding rates; and the window splitter.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "bt/history/binance.h"

namespace tw::bt::binance {

namespace {

std::optional<int64_t> exact_i64(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
  return std::nullopt;
}

Result<double> decimal_field(const nlohmann::json& v) {
  if (!v.is_string()) return fail("kline field not a string");
  return parse_decimal(v.get_ref<const std::string&>());
}

}  // namespace

Result<double> parse_decimal(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  // Digits with an optional sign, point and exponent; nothing else (no blanks, no hex, no "nan").
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++exp_digits;
    if (exp_digits > 0) i = j;
  }
  if (digits == 0 || i != text.size()) return fail("invalid float literal");
  // Both readers round to the nearest double; from_chars needs no copy, no locale and is several
  // times faster (a run reads millions of these). It refuses a leading '+' and leaves results out
  // of range to the caller: those go the old way, which keeps their answers as they were.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  double fast = 0;
  if (auto [end, ec] = std::from_chars(first, text.data() + text.size(), fast);
      ec == std::errc() && end == text.data() + text.size())
    return fast;
  const std::string owned(text);
  errno = 0;
  const double v = std::strtod(owned.c_str(), nullptr);
  if (!std::isfinite(v)) return fail("invalid float literal");
  return v;
}

Result<Candle> parse_kline(const nlohmann::json& row) {
  if (!row.is_array()) return fail("kline not an array");
  if (row.size() < 11) return fail("short kline row");
  auto open = exact_i64(row[0]);
  if (!open) return fail("bad open time");
  Candle k;
  k.open_time = *open;
  double* fields[] = {&k.o, &k.h, &k.l, &k.c, &k.volume, &k.quote_volume, &k.taker_buy_base, &k.taker_buy_quote};
  const int index[] = {1, 2, 3, 4, 5, 7, 9, 10};
  for (int i = 0; i < 8; ++i) {
    auto v = decimal_field(row[index[i]]);
    if (!v) return std::unexpected(v.error());
    *fields[i] = *v;
  }
  k.trades = exact_i64(row[8]).value_or(0);
  return k;
}

Result<db::DailyRow> parse_daily(const nlohmann::json& row) {
  auto k = parse_kline(row);
  if (!k) return std::unexpected(k.error());
  return db::DailyRow{k->open_time, k->h, k->l, k->c, k->quote_volume};
}

Result<db::PriceRow> parse_price(const nlohmann::json& row) {
  if (!row.is_array() || row.empty()) return fail("bad row");
  auto open = exact_i64(row[0]);
  if (!open) return fail("bad time");
  // A row cut short is refused before the close is read.
  if (row.size() < 5) return fail("bad row");
  auto close = decimal_field(row[4]);
  if (!close) return std::unexpected(close.error());
  return db::PriceRow{*open, *close};
}

Result<db::FundingRow> parse_funding(const nlohmann::json& row) {
  if (!row.is_object()) return fail("bad fundingTime");
  auto time = row.find("fundingTime");
  std::optional<int64_t> t = time == row.end() ? std::nullopt : exact_i64(*time);
  if (!t) return fail("bad fundingTime");
  auto rate = row.find("fundingRate");
  if (rate == row.end() || !rate->is_string()) return fail("bad rate");
  auto v = parse_decimal(rate->get_ref<const std::string&>());
  if (!v) return std::unexpected(v.error());
  return db::FundingRow{*t, *v};
}

std::vector<std::pair<int64_t, int64_t>> split_windows(int64_t start, int64_t end, int64_t length) {
  std::vector<std::pair<int64_t, int64_t>> out;
  if (length <= 0) return out;
  for (int64_t a = start; a < end;) {
    const int64_t b = end - a > length ? a + length : end;
    out.emplace_back(a, b);
    a = b;
  }
  return out;
}

}  // namespace tw::bt::binance
