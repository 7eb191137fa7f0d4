#include "bt/session/session.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/num.h"

namespace tw::bt {

namespace replay {

std::string label(int64_t ms) {
  using namespace std::chrono;
  const int64_t day = base::floor_div(ms, 86'400'000);
  const int64_t in_day = ms - day * 86'400'000;
  // year_month_day covers the years -32767..32767: about ±12 million days around the epoch.
  if (day < -12'687'000 || day > 11'248'000) return "";
  const year_month_day ymd{sys_days{days{day}}};
  if (!ymd.ok() || int(ymd.year()) < -32767 || int(ymd.year()) > 32767) return "";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d UTC", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(in_day / 3'600'000), int(in_day / 60'000 % 60));
  return buf;
}

std::string cursor_label(const Session& session, int64_t cursor_ms) {
  if (!session.blind || session.decided) return label(cursor_ms);
  // The chart's blind dates: the display day counted from the start's, and the time of day
  // ("D+2 14:05"), so the label and the axis write one moment one way.
  constexpr int64_t kDayS = 86'400;
  const int64_t at_s = base::sat_add(base::floor_div(cursor_ms, 1000), session.time_offset_s);
  const int64_t start_s = base::sat_add(base::floor_div(session.start_ms, 1000), session.time_offset_s);
  const int64_t day = base::floor_div(at_s, kDayS);
  const int64_t in_day = base::sat_sub(at_s, base::sat_mul(day, kDayS));
  const int64_t n = base::sat_sub(day, base::floor_div(start_s, kDayS));
  char buf[64];
  std::snprintf(buf, sizeof buf, "D%s%lld %02d:%02d", n >= 0 ? "+" : "", static_cast<long long>(n), int(in_day / 3600),
                int(in_day / 60 % 60));
  return buf;
}

}  // namespace replay

nlohmann::ordered_json to_json(const SessionInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["symbol"] = info.symbol ? nlohmann::ordered_json(*info.symbol) : nlohmann::ordered_json(nullptr);
  out["blind"] = info.blind;
  out["base_time_s"] = info.base_time_s ? nlohmann::ordered_json(*info.base_time_s) : nlohmann::ordered_json(nullptr);
  out["cursor_label"] = info.cursor_label;
  return out;
}

namespace blind {

Disguise random_display(Rng& rng, int64_t start_ms) {
  const bool enlarge = (rng() >> 63) != 0;
  const double low = enlarge ? 1.7 : 0.15;
  const double high = enlarge ? 7.0 : 0.6;
  std::uniform_real_distribution<double> exponent(std::log(low), std::log(high));
  double scale = std::exp(exponent(rng));
  // exp(log(high)) may round up to high itself: keep the range half-open.
  if (scale >= high) scale = std::nextafter(high, low);
  if (scale < low) scale = low;
  std::uniform_int_distribution<int64_t> day(kFirstDisplayDay, kEndDisplayDay - 1);
  const int64_t display_day = day(rng);
  const int64_t start_day = base::floor_div(start_ms, 86'400'000);
  return {scale, base::sat_mul(base::sat_sub(display_day, start_day), 86'400), display_day * 86'400};
}

}  // namespace blind

}  // namespace tw::bt
