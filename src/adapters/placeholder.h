// The adapter of a venue whose own implementation is not in the build yet. It carries the venue's
// constants, so the registry, supervision and pollers see the real shape of the venue, and answers every
// operation the venue would have to provide with "{venue}: not supported on this venue"; the defaults of
// the interface stay as they are. Stream supervision gives such a stream up before its first connection
// (the error contains "not supported"), so a placeholder costs no reconnect loop.
#pragma once

#include "adapters/adapter.h"

namespace tw::adapters {

class PlaceholderAdapter final : public ExchangeAdapter {
 public:
  explicit PlaceholderAdapter(types::ExchangeId id) : id_(id) {}

  types::ExchangeId id() const override { return id_; }
  bool supports(types::Market market) const override;
  std::string map_symbol(types::Market market, std::string_view symbol) const override;
  Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol, reliability::Prio prio) override;
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market market, std::vector<std::string> symbols,
                                                        EventSender events) override;
  Async<Trades> recent_trades(types::Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                              reliability::Prio prio) override;
  Async<std::vector<types::Candle>> klines(std::string symbol, std::string interval, int64_t from_ms, int64_t to_ms,
                                           reliability::Prio prio) override;
  Async<types::OiPoint> open_interest(std::string symbol, reliability::Prio prio) override;
  Async<types::FundingPoint> funding_rate(std::string symbol, reliability::Prio prio) override;
  bool id_sequenced() const override;
  size_t max_symbols_per_socket() const override;

 private:
  Error missing() const;
  types::ExchangeId id_;
};

}  // namespace tw::adapters
