// The text of every firing, one builder per kind, and the number forms they share.
#pragma once

#include <string>
#include <string_view>

#include "types/market.h"

namespace tw::alerts::msg {

// Shortest plain decimal that reads back the same (65000, 0.25), never an exponent.
std::string plain(double v);
// Rounded to a whole number, a minus sign kept: -5 -> "-5".
std::string whole(double v);
// Sign and two decimals: "+2.00", "-5.00".
std::string signed_pct(double v);

std::string crossed(std::string_view symbol, bool above, double level, double price);
std::string whale(std::string_view symbol, bool buyer_is_maker, double notional, double price, types::ExchangeId ex,
                  types::Market market);
std::string pct_change(std::string_view symbol, double pct, double window, double past, double now);
std::string delta_window(std::string_view symbol, double window, double delta);
std::string cvd_session(std::string_view symbol, double cvd);
std::string oi_spike(std::string_view symbol, double pct, double window, double oi_millions);
std::string funding(std::string_view symbol, double pct_per_8h);
std::string bar_delta(std::string_view symbol, double tf, double delta);
std::string buy_imbalance(std::string_view symbol, float ratio, float ask, float bid, double tf);
std::string sell_imbalance(std::string_view symbol, float ratio, float bid, float ask, double tf);

}  // namespace tw::alerts::msg
