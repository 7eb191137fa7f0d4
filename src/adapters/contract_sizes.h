// Base units per contract of the instruments a venue counts in contracts, learnt from each one's
// metadata and kept by whatever name the adapter looks it up by. Only a positive, finite size is kept;
// a size that is not known is never guessed: the trades it would scale are held back and the next use
// asks the metadata again. The lock is held for one lookup or insertion, never across a network wait,
// so it is safe to share between the stream and the REST calls of one adapter.
#pragma once

#include "adapters/adapter.h"
#include "base/error.h"
#include "reliability/limiter_budget.h"
#include "types/market.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters {

// "<venue>: contract size unknown for <symbol>".
Error contract_size_unknown(types::ExchangeId venue, std::string_view symbol);

class ContractSizes {
 public:
  std::optional<double> find(std::string_view key) const;
  // Keeps `size` for `key` when it is finite and above 0 (replacing an earlier one); anything else
  // changes nothing.
  void keep(const std::string& key, double size);

  // The kept size of a perpetual kept by its canonical symbol. When there is none, `adapter`'s perpetual
  // metadata of the symbol is asked first (the adapter keeps what that answer teaches); a size still
  // unknown after it (a failed or unusable answer) is the error contract_size_unknown.
  boost::asio::awaitable<Result<double>> perp_size(ExchangeAdapter& adapter, std::string symbol,
                                                   reliability::Prio prio);
  // The size of `symbol` on `market`: 1 on spot (sizes there are base units already), else perp_size.
  boost::asio::awaitable<Result<double>> size_for(ExchangeAdapter& adapter, types::Market market,
                                                  std::string symbol, reliability::Prio prio);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, double, std::less<>> sizes_;
};

// What a stream session does with the symbols whose sizes are not known: each is reported to the
// connection loop as held back (retried by the next session), and a session left with none to stream
// ends before connecting with the first reason ("... (and 4 more symbols)" when there are more).
class HeldBack {
 public:
  // Sends Ev::held(symbol, why, retry) on `events`.
  boost::asio::awaitable<void> hold(EventSender& events, std::string symbol, Error why);
  bool any() const { return !reasons_.empty(); }
  Error all_held() const;

 private:
  std::vector<std::string> reasons_;
};

}  // namespace tw::adapters
