// The feeds build Binance's per-symbol addresses the one way the tools do (control/binance_url.h).
#pragma once

#include "control/binance_url.h"
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tw::feeds {

using control::QueryPair;
using control::symbol_url;

// base + path + "?k=v&..." in the given order, for callers that check their own values; nothing when the
// base is not an absolute address.
std::optional<std::string> query_url(std::string_view base, std::string_view path, std::span<const QueryPair> query);

}  // namespace tw::feeds
