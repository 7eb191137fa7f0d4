#include "bt/session/horizon.h"

#include <algorithm>

#include "bt/store/settings.h"

namespace tw::bt {

int64_t horizon_ms(db::Conn& conn) {
  int64_t days = kDefaultHorizonDays;
  auto stored = db::get_setting(conn, "horizon_days");
  if (stored && *stored && (*stored)->is_number_integer()) {
    const auto& v = **stored;
    // Positive integers are read as unsigned (possibly beyond the signed range).
    days = v.is_number_unsigned() ? static_cast<int64_t>(std::clamp<uint64_t>(v.get<uint64_t>(), 1, 60))
                                  : std::clamp<int64_t>(v.get<int64_t>(), 1, 60);
  }
  return days * 86'400'000;
}

}  // namespace tw::bt
