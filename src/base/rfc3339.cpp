/*
 * Reads RFC 3339 date-times into epoch milliseconds. rfc3339_ms checks the fixed layout, reads
 * each field as plain digits, takes at most three fraction digits, and reads a Z or ±hh:mm offset.
 * It then hands everything to epoch_ms, which checks the calendar date with the date library and
 * subtracts the offset.
 */
#include "base/rfc3339.h"

#include <date/date.h>

#include <algorithm>

namespace tw::base {

namespace {

// Digits only, with no sign; empty text gives nothing. Callers pass two or four characters, so v
// cannot overflow.
std::optional<int> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> epoch_ms(int year, int month, int day, int hour, int minute, int second, int offset_min,
                                int millis) {
  // The day is left to ymd.ok(), which also rejects Feb 30; a second of 60 passes here and is
  // counted as 59 below.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  const int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // The offset is in minutes east, so it is subtracted: 23:13:20+01:00 gives the same instant as
  // 22:13:20Z.
  const int64_t secs = days * 86'400 + hour * 3'600 + minute * 60 + std::min(second, 59) - int64_t{offset_min} * 60;
  return secs * 1000 + millis;
}

std::optional<int64_t> rfc3339_ms(std::string_view s) {
  // The shortest accepted form, yyyy-mm-ddThh:mm:ssZ, has 20 characters, which also keeps every
  // fixed index below in range.
  if (s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto y = digits(s.substr(0, 4));
  auto mo = digits(s.substr(5, 2));
  auto d = digits(s.substr(8, 2));
  auto h = digits(s.substr(11, 2));
  auto mi = digits(s.substr(14, 2));
  auto sec = digits(s.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  std::string_view rest = s.substr(19);
  int millis = 0;
  // Fraction digits weigh 100, 10, 1, then 0: ".9999" gives 900+90+9+0 = 999, so later digits are
  // read but add nothing.
  if (rest.starts_with('.')) {
    size_t n = 1;
    int scale = 100;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      millis += (rest[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    // A dot with no digit after it is refused.
    if (n == 1) return std::nullopt;
    rest.remove_prefix(n);
  }
  int offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    auto oh = digits(rest.substr(1, 2));
    auto om = digits(rest.substr(4, 2));
    // Offset hours stop at 23, so +24:00 fails.
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 60 + *om) * (rest[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return epoch_ms(*y, *mo, *d, *h, *mi, *sec, offset, millis);
}

}  // namespace tw::base
