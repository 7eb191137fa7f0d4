// Record arguments of the chart commands, read with the typed argument reader of base/args.h.
//
// The footprint-signal configuration ("cfg") is a record of all sixteen thresholds: a key that is
// missing, or a value of the wrong type, refuses the whole argument ("missing field `stack_min`").
#pragma once

#include "aggregate/signal_config.h"
#include "base/args.h"

namespace tw::base {

template <>
struct ArgType<aggregate::SignalConfig> {
  static Read<aggregate::SignalConfig> read(const nlohmann::json& v);
};

}  // namespace tw::base
