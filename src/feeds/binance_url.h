// The feeds build Binance's per-symbol addresses the one way the tools do (control/binance_url.h).
#pragma once

#include "control/binance_url.h"

namespace tw::feeds {

using control::QueryPair;
using control::query_url;
using control::symbol_url;

}  // namespace tw::feeds
