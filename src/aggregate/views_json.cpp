/*
 * Converts the flow views into the JSON shapes the page reads. Every double goes through
 * number_or_null and every cell's bid and ask through f32_or_null, so NaN and infinity arrive as
 * null. Row cells are written as [row, bid, ask] arrays and named series as objects of arrays.
 * BarStat is written as a positional array, so its element order is its format.
 */
#include "aggregate/views_json.h"

#include <charconv>
#include <cmath>

#include "json/json.h"

namespace tw::aggregate {

nlohmann::json number_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

nlohmann::json f32_or_null(float v) {
  if (!std::isfinite(v)) return nullptr;
  // Widening 0.1f gives 0.10000000149011612; going through the float's shortest text keeps the
  // value the page sees equal to what was summed, without the noise digits.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  // d starts as the widened value, so if parsing the text fails the plain widening is returned.
  double d = v;
  // The shortest text of 0.1f is "0.1", which parses to the double nearest 0.1, not
  // 0.10000000149011612.
  std::from_chars(buf, res.ptr, d);
  return d;
}

namespace {

nlohmann::json row_cells(const std::vector<RowCell>& rows) {
  nlohmann::json a = nlohmann::json::array();
  // Reserves the full length once, since there is exactly one inner array per cell.
  a.get_ref<nlohmann::json::array_t&>().reserve(rows.size());
  for (const RowCell& c : rows) a.push_back(nlohmann::json::array({c.row, f32_or_null(c.bid), f32_or_null(c.ask)}));
  return a;
}

nlohmann::json series_map(const std::map<std::string, std::vector<double>>& series) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& [name, values] : series) {
    nlohmann::json a = nlohmann::json::array();
    // Each value is mapped separately, so one non-finite point becomes null without changing the
    // series length.
    for (double v : values) a.push_back(number_or_null(v));
    o[name] = std::move(a);
  }
  return o;
}

}  // namespace

void to_json(nlohmann::json& j, const FpBar& bar) {
  j = nlohmann::json{{"t", bar.t},
                     {"cells", row_cells(bar.cells)},
                     {"poc", bar.poc},
                     {"delta", number_or_null(bar.delta)},
                     {"vol", number_or_null(bar.vol)}};
}

void to_json(nlohmann::json& j, const CvdOut& cvd) {
  j = nlohmann::json{{"t", cvd.t},
                     {"cvd", series_map(cvd.cvd)},
                     {"delta", series_map(cvd.delta)},
                     {"buffer_start", cvd.buffer_start}};
}

void to_json(nlohmann::json& j, const Profile& p) {
  j = nlohmann::json{{"rows", row_cells(p.rows)}, {"poc", p.poc},     {"vah", p.vah}, {"val", p.val},
                     {"total", number_or_null(p.total)}, {"start", p.start}, {"end", p.end}};
}

void to_json(nlohmann::json& j, const BarStat& s) {
  j = nlohmann::json::array({s.t, number_or_null(s.buy_vol), number_or_null(s.sell_vol), number_or_null(s.buy_usd),
                             number_or_null(s.sell_usd), s.trade_count, number_or_null(s.max_usd)});
}

}  // namespace tw::aggregate
