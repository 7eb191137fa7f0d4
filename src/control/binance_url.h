// Addresses of Binance's per-symbol REST answers, for the tools and the overview feeds alike. A symbol
// reaches a query only when it is a plain symbol (base::valid_symbol); every query value is
// percent-encoded by Boost.URL, never pasted in.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tw::control {

using QueryPair = std::pair<std::string_view, std::string_view>;

// base + path + "?symbol=" + symbol + "&k=v"..., in the given order; nothing when the symbol is not
// a valid symbol or the base is not an absolute address.
std::optional<std::string> symbol_url(std::string_view base, std::string_view path, std::string_view symbol,
                                      std::initializer_list<QueryPair> rest);

// base + path + "?k=v&..." in the given order, for callers that check their own values; nothing when the
// base is not an absolute address.
std::optional<std::string> query_url(std::string_view base, std::string_view path, std::span<const QueryPair> query);

}  // namespace tw::control
