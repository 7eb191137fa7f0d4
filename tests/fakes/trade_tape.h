// The trades a fake venue makes. A venue keeps trading while a client's socket is down: every trade it
// makes goes to the stream sockets subscribed at that moment and into its REST trade history, which
// the client reads to fill the hole after it reconnects. A venue fake keeps one tape per market and
// symbol; its stream pushes and its REST answers are built from the tapes in the venue's recorded shapes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::fakes {

// One trade as the venue made it. Price and size are decimal texts, written into frames and answers as
// they are; the size is in the venue's own unit (contracts where its perpetual counts contracts).
// The symbol the fakes trade unless told otherwise.
inline constexpr std::string_view kDefaultSymbol = "BTCUSDT";

struct MadeTrade {
  std::string symbol{kDefaultSymbol};  // canonical ("ETHUSDT"); each fake writes it in its own naming
  int64_t id = 0;  // the venue's trade number; 0 asks the tape for the next one
  int64_t ts_ms = 0;
  std::string price;
  std::string size;
  bool taker_sells = false;
};

class TradeTape {
 public:
  // Appends the trade (numbered after the newest one when its id is 0) and answers it as kept.
  MadeTrade add(MadeTrade trade);
  bool empty() const;
  size_t size() const;
  // Every trade, oldest first.
  std::vector<MadeTrade> all() const;
  // The newest `n`, newest first: the page a venue answers for its latest trades.
  std::vector<MadeTrade> newest(size_t n) const;

 private:
  mutable std::mutex mutex_;
  std::vector<MadeTrade> trades_;
};

// The perpetual and the spot tapes of one venue fake, one per canonical symbol, made on first use.
class MarketTapes {
 public:
  TradeTape& of(bool spot_market, std::string_view symbol = kDefaultSymbol);
  const TradeTape& of(bool spot_market, std::string_view symbol = kDefaultSymbol) const;
  // True until the first trade of the market is made, whatever its symbol.
  bool market_empty(bool spot_market) const;
  bool all_empty() const { return market_empty(false) && market_empty(true); }

 private:
  TradeTape& find_or_make(bool spot_market, std::string_view symbol) const;

  mutable std::mutex mutex_;
  // Tapes are never removed, so a reference stays good while the MarketTapes lives.
  mutable std::map<std::pair<bool, std::string>, std::unique_ptr<TradeTape>, std::less<>> tapes_;
};

// The base asset of a canonical USDT symbol ("ETHUSDT" -> "ETH"); the symbol itself when it is not one.
inline std::string base_of(std::string_view symbol) {
  if (symbol.size() > 4 && symbol.ends_with("USDT")) symbol.remove_suffix(4);
  return std::string(symbol);
}

// Ids of trades numbered by `add` start here, so they never look like the ids of the recorded payloads.
inline constexpr int64_t kFirstMadeId = 5'000'001;

}  // namespace tw::fakes
