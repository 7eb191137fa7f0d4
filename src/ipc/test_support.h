// The ipc tests' rig: a hub over fake venues on a virtual clock, with its terminal database in a
// temporary folder, and a way to store trades in that database.
#pragma once

#include <string>
#include <vector>

#include "hub/test_support.h"
#include "store/db.h"

namespace tw::ipc::testing {

using hub::testing::HubRig;
using hub::testing::TempDir;
using hub::testing::trade;

inline constexpr int64_t kNow = 1'700'000'000'000;
inline constexpr int64_t kDay = 86'400'000;
inline constexpr uint32_t kAllVenues = 0xFFFF;

struct Rig {
  explicit Rig(int64_t now = kNow) : rig(dir.path(), {}, now) {}
  hub::Hub& hub() { return *rig.hub; }
  // Stores the trades through the writer and waits until they are written.
  void store(const std::vector<types::NormalizedTrade>& trades) {
    for (const auto& t : trades) rig.hub->db()->push_trade(t);
    rig.hub->db()->flush();
  }
  // Watches a symbol listed by the fake Binance, its replay done.
  void watch(const std::string& symbol) {
    rig.venue(types::ExchangeId::Binance).list(symbol);
    if (!rig.add(symbol) || !rig.replayed(symbol)) throw std::runtime_error(symbol + " not added");
  }

  TempDir dir;
  HubRig rig;
};

}  // namespace tw::ipc::testing
