/*
 * Keeps contract sizes under a mutex and builds the errors for sizes that stay unknown. A lookup
 * that misses asks the adapter's perpetual metadata and then looks again. The adapter is expected
 * to keep what it learns through `keep`; the metadata answer itself is dropped. HeldBack collects
 * the reasons it sends as held events, so a session left with nothing to stream can end with one
 * combined error.
 */
#include "adapters/contract_sizes.h"

#include <cmath>
#include <utility>

namespace tw::adapters {

Error contract_size_unknown(types::ExchangeId venue, std::string_view symbol) {
  return Error(std::string(types::exchange_name(venue)) + ": contract size unknown for " + std::string(symbol));
}

std::optional<double> ContractSizes::find(std::string_view key) const {
  // Held only for the map lookup; `std::less<>` lets a string_view key search without building a
  // string.
  std::lock_guard lock(mutex_);
  auto it = sizes_.find(key);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

void ContractSizes::keep(const std::string& key, double size) {
  // `!(size > 0)` also rejects NaN, so zero, negative, infinite or NaN sizes leave any earlier
  // entry in place.
  if (!std::isfinite(size) || !(size > 0)) return;
  std::lock_guard lock(mutex_);
  sizes_[key] = size;
}

boost::asio::awaitable<Result<double>> ContractSizes::perp_size(ExchangeAdapter& adapter, std::string symbol,
                                                               reliability::Prio prio) {
  // A hit skips the network entirely.
  if (auto kept = find(symbol)) co_return *kept;
  auto meta = co_await adapter.symbol_meta(types::Market::Perp, symbol, prio);
  (void)meta;  // what it learnt is kept; a failure leaves nothing
  // The second find sees only what the adapter kept while answering; no lock is held across the
  // await.
  if (auto learnt = find(symbol)) co_return *learnt;
  co_return std::unexpected(contract_size_unknown(adapter.id(), symbol));
}

boost::asio::awaitable<Result<double>> ContractSizes::size_for(ExchangeAdapter& adapter, types::Market market,
                                                              std::string symbol, reliability::Prio prio) {
  if (market == types::Market::Spot) co_return 1.0;
  co_return co_await perp_size(adapter, std::move(symbol), prio);
}

boost::asio::awaitable<void> HeldBack::hold(EventSender& events, std::string symbol, Error why) {
  // The reason is recorded before the send, which may wait while the channel is full.
  reasons_.push_back(why.message);
  Ev ev = Ev::held(std::move(symbol), std::move(why.message), true);
  co_await events.send(std::move(ev));
}

Error HeldBack::all_held() const {
  if (reasons_.empty()) return Error("no symbol to stream");
  std::string text = reasons_.front();
  // For example, five reasons give the first text followed by " (and 4 more symbols)".
  if (reasons_.size() > 1) text += " (and " + std::to_string(reasons_.size() - 1) + " more symbols)";
  return Error(std::move(text));
}

}  // namespace tw::adapters
