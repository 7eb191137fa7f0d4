// What the pollers need of the live market hub. The hub implements it and hands the pollers a shared
// reference, which every loop keeps for as long as it runs (the life of the process).
#pragma once

#include "adapters/registry.h"
#include "pollers/latest.h"

#include <string>
#include <vector>

namespace tw::reliability {
class Rest;
}
namespace tw::store {
class Db;
}

namespace tw::pollers {

class Host {
 public:
  virtual ~Host() = default;

  // A copy of the watched symbols, in watchlist order.
  virtual std::vector<std::string> watchlist() const = 0;
  // The eight adapters, in venue order; the registry always holds Binance.
  virtual const adapters::Adapters& adapters() const = 0;
  // The shared REST gateway, for the pollers' one direct request (Binance open-interest history).
  virtual reliability::Rest& rest() = 0;
  // The terminal database the series are stored in.
  virtual store::Db& db() = 0;
  // The latest-value maps the pollers fill.
  virtual Latest& latest() = 0;
};

}  // namespace tw::pollers
