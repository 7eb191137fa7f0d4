// The card the market-data panel shows, built from the gathered quantities: metric rows with unit and
// provenance tag, a weighted stress score with its label, and plain-language sentences. Pure: the
// same quantities always give the same card. Every object's keys are written in ascending order.
#pragma once

#include "stats/quantities.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::stats {

// {key, label, note, tag, unit, value}; an absent or non-finite value is null.
nlohmann::json row(std::string_view key, std::string_view label, std::optional<double> value, std::string_view unit,
                   std::string_view tag, std::string_view note);

// The metric rows in display order; the coin-market rows are left out for a traditional-asset symbol.
nlohmann::json rows(const Quantities& q, bool traditional);
// {score, label, components}: each present component scores clamp(sub-score, 0, 1) x 100, rounded.
nlohmann::json stress(const Quantities& q);
// "Calm" < 25 <= "Normal" < 45 <= "Elevated" < 65 <= "Stressed" < 80 <= "Extreme".
std::string_view stress_label(int64_t score);
// The sentences in rule order; never empty.
nlohmann::json narrative(const Quantities& q);

// The whole card: {baseline_ok, class, narrative, price, rows, stress, symbol, ts}.
nlohmann::json build_card(std::string_view symbol, const std::optional<std::string>& traditional_class,
                          const Quantities& q, int64_t ts, bool baseline_ok);

}  // namespace tw::stats
