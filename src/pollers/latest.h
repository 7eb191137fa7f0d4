// The latest open interest, funding and positioning of the watched symbols, as the pollers last saw
// them. The hub owns one Latest and shares it with the alert engine (funding) and the statistics card
// (open interest, positioning).
//
// Keys use the watchlist's text of the symbol (BTCUSDT), never a venue's own form. A put replaces the
// key's previous value; nothing is ever removed, also not when the symbol leaves the watchlist. Each
// map has a mutex of its own, held only for one insert or one copy.
#pragma once

#include "adapters/adapter.h"
#include "types/market.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::pollers {

using Positioning = adapters::Positioning;
using VenueKey = std::pair<std::string, types::ExchangeId>;  // (symbol, venue)

class Latest {
 public:
  void put_oi(std::string_view symbol, types::ExchangeId venue, const types::OiPoint& point);
  void put_funding(std::string_view symbol, types::ExchangeId venue, const types::FundingPoint& point);
  void put_positioning(std::string_view symbol, const Positioning& record);

  std::optional<types::OiPoint> oi(std::string_view symbol, types::ExchangeId venue) const;
  std::optional<types::FundingPoint> funding(std::string_view symbol, types::ExchangeId venue) const;
  std::optional<Positioning> positioning(std::string_view symbol) const;

  // Every venue's entry of one symbol, in venue order.
  std::vector<types::OiPoint> oi_of(std::string_view symbol) const;
  std::vector<types::FundingPoint> funding_of(std::string_view symbol) const;

  // Copies of the whole maps.
  std::map<VenueKey, types::OiPoint> all_oi() const;
  std::map<VenueKey, types::FundingPoint> all_funding() const;
  std::map<std::string, Positioning> all_positioning() const;

 private:
  mutable std::mutex oi_mutex_;
  std::map<VenueKey, types::OiPoint> oi_;
  mutable std::mutex funding_mutex_;
  std::map<VenueKey, types::FundingPoint> funding_;
  mutable std::mutex positioning_mutex_;
  std::map<std::string, Positioning, std::less<>> positioning_;
};

}  // namespace tw::pollers
