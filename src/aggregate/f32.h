// Single-precision helpers: the flow keeps cell volumes as 32-bit floats.
#pragma once

#include <cmath>
#include <limits>

namespace tw::aggregate {

// A double narrowed to float; values beyond float's range become infinities instead of the
// undefined conversion.
inline float to_f32(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace tw::aggregate
