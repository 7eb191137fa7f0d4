#include "adapters/idless_ids.h"

#include <gtest/gtest.h>

#include <set>

namespace tw::adapters {
namespace {

types::NormalizedTrade print(int64_t ts, double price, double size, bool buyer_maker, std::string symbol = "BTCUSDT") {
  types::NormalizedTrade t;
  t.symbol = std::move(symbol);
  t.ts = ts;
  t.price = price;
  t.size = size;
  t.is_buyer_maker = buyer_maker;
  return t;
}

std::vector<int64_t> numbered(std::vector<types::NormalizedTrade> trades) {
  IdlessIds ids;
  std::vector<int64_t> out;
  for (auto& t : trades) {
    ids.number(t);
    out.push_back(t.id);
  }
  return out;
}

TEST(IdlessIds, IdenticalPrintsOfOneMillisecondAreTwoTrades) {
  const auto burst = numbered({print(5, 100, 1, false), print(5, 100, 1, false), print(5, 100, 1, false)});
  EXPECT_EQ(std::set<int64_t>(burst.begin(), burst.end()).size(), 3u);
  for (int64_t id : burst) EXPECT_GT(id, 0);
}

TEST(IdlessIds, AnOverlappingPageNumbersTheSamePrintsTheSameWay) {
  // The stream saw two identical prints at ms 5 and one at ms 6; a REST page of the same trades (and
  // one more) gives the same ids, so the overlap reads as repeats.
  const auto stream = numbered({print(5, 100, 1, false), print(5, 100, 1, false), print(6, 100, 1, false)});
  const auto page = numbered({print(4, 99, 2, true), print(5, 100, 1, false), print(5, 100, 1, false),
                              print(6, 100, 1, false)});
  EXPECT_EQ(std::vector<int64_t>(page.begin() + 1, page.end()), stream);
}

TEST(IdlessIds, DifferentPrintsSymbolsAndGivenIdsAreTheirOwn) {
  struct Case {
    types::NormalizedTrade a, b;
  } cases[] = {
      {print(5, 100, 1, false), print(5, 100, 1, true)},   // side
      {print(5, 100, 1, false), print(5, 100.5, 1, false)},  // price
      {print(5, 100, 1, false), print(5, 100, 2, false)},  // size
      {print(5, 100, 1, false), print(6, 100, 1, false)},  // millisecond
  };
  for (auto& c : cases) {
    IdlessIds ids;
    ids.number(c.a);
    ids.number(c.b);
    EXPECT_NE(c.a.id, c.b.id);
  }
  // Another symbol counts on its own: its first print is occurrence 0 again.
  IdlessIds ids;
  auto a = print(5, 100, 1, false, "BTCUSDT");
  auto b = print(5, 100, 1, false, "ETHUSDT");
  ids.number(a);
  ids.number(b);
  EXPECT_EQ(a.id, b.id);  // the same key, but each in its own symbol's flow
  auto given = print(5, 100, 1, false);
  given.id = 77;
  ids.number(given);
  EXPECT_EQ(given.id, 77);
}

}  // namespace
}  // namespace tw::adapters
