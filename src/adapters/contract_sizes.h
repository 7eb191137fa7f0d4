// Base units per contract of the instruments a venue counts in contracts, learnt from each one's
// metadata and kept by whatever name the adapter looks it up by. Only a positive size is kept: a reader
// of a missing one falls back as its venue says, and the next use asks the metadata again. The lock is
// held for one lookup or insertion, never across a network wait, so it is safe to share between the
// stream and the REST calls of one adapter.
#pragma once

#include "reliability/limiter_budget.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters {

class ExchangeAdapter;

class ContractSizes {
 public:
  std::optional<double> find(std::string_view key) const;
  // Keeps `size` for `key` when it is above 0 (replacing an earlier one); anything else changes nothing.
  void keep(const std::string& key, double size);

  // The kept size of a perpetual kept by its canonical symbol. When there is none, `adapter`'s perpetual
  // metadata of the symbol is asked first (the adapter keeps what that answer teaches); a size still
  // unknown after it (a failed or unusable answer) reads as 1, one base unit per contract.
  boost::asio::awaitable<double> perp_size(ExchangeAdapter& adapter, std::string symbol, reliability::Prio prio);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, double, std::less<>> sizes_;
};

}  // namespace tw::adapters
