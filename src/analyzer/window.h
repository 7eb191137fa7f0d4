// A window the analyzer measures: the 30 minutes before a move's start, or before a quiet control
// time with no move.
#pragma once

#include <cstdint>
#include <optional>

#include "analyzer/detect.h"

namespace tw::analyzer {

struct Window {
  int64_t start = 0;  // the move's start, or the control time
  std::optional<detect::Move> move;
};

inline constexpr int64_t kPreWindowMs = 1'800'000;  // the 30 minutes measured before a window's start

}  // namespace tw::analyzer
