/*
 * Builds a symbol's Binance address from a base, keeping any path in the base, dropping the base's
 * own query, and appending symbol and the extra pairs as encoded parameters.
 */
#include "control/binance_url.h"

#include "base/symbol.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace tw::control {

std::optional<std::string> symbol_url(std::string_view base, std::string_view path, std::string_view symbol,
                                      std::initializer_list<QueryPair> rest) {
  if (!base::valid_symbol(symbol)) return std::nullopt;
  auto parsed = boost::urls::parse_absolute_uri(base);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  std::string full(u.encoded_path());
  while (!full.empty() && full.back() == '/') full.pop_back();
  full.append(path);
  u.set_path(full);
  auto params = u.params();
  // Any query on the base is dropped, so symbol comes first and only the given pairs follow.
  params.clear();
  params.append({"symbol", symbol});
  for (const auto& [key, value] : rest) params.append({key, value});
  return std::string(u.buffer());
}

}  // namespace tw::control
