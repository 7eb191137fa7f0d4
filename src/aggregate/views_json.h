// JSON forms of the flow views that the page reads. Numbers that are not finite are written as
// null; single-precision volumes are written in their shortest float form (0.1f as 0.1).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "aggregate/flow_views.h"

namespace tw::aggregate {

// {"t", "cells": [[row, bid, ask], ...], "poc", "delta", "vol"}
void to_json(nlohmann::json& j, const FpBar& bar);
// {"t": [...], "cvd": {series: [...]}, "delta": {series: [...]}, "buffer_start"}
void to_json(nlohmann::json& j, const CvdOut& cvd);
// {"rows": [[row, bid, ask], ...], "poc", "vah", "val", "total", "start", "end"}
void to_json(nlohmann::json& j, const Profile& profile);
// [t, buy_vol, sell_vol, buy_usd, sell_usd, trade_count, max_usd]
void to_json(nlohmann::json& j, const BarStat& stat);

// A double as JSON: the number, or null when it is not finite.
nlohmann::json number_or_null(double v);
// A float as JSON through its shortest decimal form, or null when it is not finite.
nlohmann::json f32_or_null(float v);

}  // namespace tw::aggregate
