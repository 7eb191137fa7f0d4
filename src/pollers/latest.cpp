/*
 * Implements Latest's replace-on-put maps: each put builds a (symbol, venue) or symbol key and
 * calls insert_or_assign under that map's own mutex, and each read copies its result out under the
 * same mutex, so a caller never holds a reference into a map. find_in serves single-key reads and
 * of_symbol a symbol's run of keys, for both VenueKey maps.
 */
#include "pollers/latest.h"

namespace tw::pollers {
namespace {

template <class V>
std::optional<V> find_in(std::mutex& mutex, const std::map<VenueKey, V>& map, std::string_view symbol,
                         types::ExchangeId venue) {
  // The key string is built before locking, so its allocation happens outside the critical
  // section.
  VenueKey key(std::string(symbol), venue);
  std::lock_guard lock(mutex);
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  // A copy is returned; an absent key gives nullopt.
  return it->second;
}

template <class V>
std::vector<V> of_symbol(std::mutex& mutex, const std::map<VenueKey, V>& map, std::string_view symbol) {
  std::vector<V> out;
  const std::string text(symbol);
  // The scan starts at (symbol, Binance), the symbol's first key when Binance is the lowest venue,
  // and stops at the first key of another symbol, so BTCUSDTX, which sorts right after BTCUSDT, is
  // left out.
  std::lock_guard lock(mutex);
  // Keys sort by symbol first, then by venue index.
  for (auto it = map.lower_bound(VenueKey(text, types::ExchangeId::Binance)); it != map.end() && it->first.first == text;
       ++it) {
    out.push_back(it->second);
  }
  return out;
}

}  // namespace

void Latest::put_oi(std::string_view symbol, types::ExchangeId venue, const types::OiPoint& point) {
  VenueKey key(std::string(symbol), venue);
  std::lock_guard lock(oi_mutex_);
  // insert_or_assign replaces the key's earlier point; timestamps are not compared, so an older
  // point put later still wins.
  oi_.insert_or_assign(std::move(key), point);
}

void Latest::put_funding(std::string_view symbol, types::ExchangeId venue, const types::FundingPoint& point) {
  VenueKey key(std::string(symbol), venue);
  std::lock_guard lock(funding_mutex_);
  funding_.insert_or_assign(std::move(key), point);
}

void Latest::put_positioning(std::string_view symbol, const Positioning& record) {
  std::string key(symbol);
  std::lock_guard lock(positioning_mutex_);
  positioning_.insert_or_assign(std::move(key), record);
}

std::optional<types::OiPoint> Latest::oi(std::string_view symbol, types::ExchangeId venue) const {
  return find_in(oi_mutex_, oi_, symbol, venue);
}

std::optional<types::FundingPoint> Latest::funding(std::string_view symbol, types::ExchangeId venue) const {
  return find_in(funding_mutex_, funding_, symbol, venue);
}

std::optional<Positioning> Latest::positioning(std::string_view symbol) const {
  std::lock_guard lock(positioning_mutex_);
  // positioning_ uses std::less<>, so the string_view is looked up without building a std::string.
  auto it = positioning_.find(symbol);
  if (it == positioning_.end()) return std::nullopt;
  return it->second;
}

std::vector<types::OiPoint> Latest::oi_of(std::string_view symbol) const { return of_symbol(oi_mutex_, oi_, symbol); }

std::vector<types::FundingPoint> Latest::funding_of(std::string_view symbol) const {
  return of_symbol(funding_mutex_, funding_, symbol);
}

std::map<VenueKey, types::OiPoint> Latest::all_oi() const {
  std::lock_guard lock(oi_mutex_);
  return oi_;
}

std::map<VenueKey, types::FundingPoint> Latest::all_funding() const {
  std::lock_guard lock(funding_mutex_);
  return funding_;
}

std::map<std::string, Positioning> Latest::all_positioning() const {
  std::lock_guard lock(positioning_mutex_);
  // Rebuilt from the range because the return type's comparator is std::less<std::string>, not the
  // member's std::less<>, so the member cannot be copied as it is.
  return {positioning_.begin(), positioning_.end()};
}

}  // namespace tw::pollers
