// How far the future reaches after a decision: it is loaded, simulated and revealed that far, and a
// random start or a pack case leaves that much room before now. The setting "horizon_days" must be
// a JSON integer, clamped to 1..60 days; anything else (absent, unreadable, 14.0, "14") is 14 days.
#pragma once

#include <cstdint>

#include "bt/store/conn.h"

namespace tw::bt {

inline constexpr int64_t kDefaultHorizonDays = 14;

// The caller holds the database lock.
int64_t horizon_ms(db::Conn& conn);

}  // namespace tw::bt
