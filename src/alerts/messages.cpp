/*
 * Builds the message text of each alert kind with fmt. The number forms are shared across kinds:
 * plain (shortest decimal), whole (0 decimals), fixed to a set number of decimals, and signed_pct.
 * fixed and everything built on it drop the sign of a value that rounds to zero.
 */
#include "alerts/messages.h"

#include <fmt/format.h>

#include "base/num.h"

namespace tw::alerts::msg {

namespace {

// fmt writes -0.4 rounded as "-0"; a sign on zero only confuses the reader.
std::string drop_negative_zero(std::string s) {
  // The check passes only when everything after the '-' is '0' or '.', e.g. "-0" or "-0.00", but
  // not "-0.01". The size check leaves a lone "-" untouched.
  if (s.size() >= 2 && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
  return s;
}

// The nested "{}" passes decimals as the precision, so fixed(3.456, 2) gives "3.46".
std::string fixed(double v, int decimals) { return drop_negative_zero(fmt::format("{:.{}f}", v, decimals)); }

}  // namespace

std::string plain(double v) { return base::shortest_decimal(v); }

std::string whole(double v) { return fixed(v, 0); }

std::string signed_pct(double v) {
  std::string s = fixed(v, 2);
  // A non-negative value gets '+', and so does zero: a value that rounds to "-0.00" has already
  // lost its sign, so -0.001 gives "+0.00".
  if (s.empty() || s[0] != '-') s.insert(s.begin(), '+');
  return s;
}

std::string crossed(std::string_view symbol, bool above, double level, double price) {
  return fmt::format("{} crossed {} {} (now {})", symbol, above ? "above" : "below", plain(level), plain(price));
}

std::string whale(std::string_view symbol, bool buyer_is_maker, double notional, double price, types::ExchangeId ex,
                  types::Market market) {
  // buyer_is_maker means the taker sold, so the trade reads as SELL.
  return fmt::format("{} whale {} ${} @ {} ({}:{})", symbol, buyer_is_maker ? "SELL" : "BUY", whole(notional),
                     plain(price), types::exchange_name(ex), types::market_name(market));
}

std::string pct_change(std::string_view symbol, double pct, double window, double past, double now) {
  return fmt::format("{} moved {}% in {}m ({} → {})", symbol, signed_pct(pct), plain(window), plain(past), plain(now));
}

std::string delta_window(std::string_view symbol, double window, double delta) {
  return fmt::format("{} delta over {}m = ${}", symbol, plain(window), whole(delta));
}

std::string cvd_session(std::string_view symbol, double cvd) {
  return fmt::format("{} session CVD = ${}", symbol, whole(cvd));
}

std::string oi_spike(std::string_view symbol, double pct, double window, double oi_millions) {
  return fmt::format("{} OI {}% in {}m (${}M)", symbol, signed_pct(pct), plain(window), whole(oi_millions));
}

std::string funding(std::string_view symbol, double pct_per_8h) {
  // Four decimals, so 0.0175 reads "0.0175" and -0.01 reads "-0.0100".
  return fmt::format("{} OI-weighted funding {}%/8h", symbol, fixed(pct_per_8h, 4));
}

std::string bar_delta(std::string_view symbol, double tf, double delta) {
  return fmt::format("{} {}m bar delta ${}", symbol, plain(tf), whole(delta));
}

std::string buy_imbalance(std::string_view symbol, float ratio, float ask, float bid, double tf) {
  // The ratio is shown with one decimal and the two volumes with two; buy puts the ask first, sell
  // puts the bid first.
  return fmt::format("{} buy imbalance {}:1 ({} vs {}) in {}m bar", symbol, fixed(ratio, 1), fixed(ask, 2),
                     fixed(bid, 2), plain(tf));
}

std::string sell_imbalance(std::string_view symbol, float ratio, float bid, float ask, double tf) {
  return fmt::format("{} sell imbalance {}:1 ({} vs {}) in {}m bar", symbol, fixed(ratio, 1), fixed(bid, 2),
                     fixed(ask, 2), plain(tf));
}

}  // namespace tw::alerts::msg
