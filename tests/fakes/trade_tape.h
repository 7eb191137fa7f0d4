// The trades a fake venue makes. A venue keeps trading while a client's socket is down: every trade it
// makes goes to the stream sockets subscribed at that moment and into its REST trade history, which
// the client reads to fill the hole after it reconnects. A venue fake keeps one tape per market; its
// stream pushes and its REST answers are built from the tape in the venue's recorded shapes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tw::fakes {

// One trade as the venue made it. Price and size are decimal texts, written into frames and answers as
// they are; the size is in the venue's own unit (contracts where its perpetual counts contracts).
struct MadeTrade {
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

// The perpetual and the spot tape of one venue fake.
struct MarketTapes {
  TradeTape perp;
  TradeTape spot;
  TradeTape& of(bool spot_market) { return spot_market ? spot : perp; }
};

// Ids of trades numbered by `add` start here, so they never look like the ids of the recorded payloads.
inline constexpr int64_t kFirstMadeId = 5'000'001;

}  // namespace tw::fakes
