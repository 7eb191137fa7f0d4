/*
 * Table-driven tests of the base table, coin tagging and listing tags, with each case reporting
 * its input on failure.
 */
#include "feeds/news/tags.h"

#include <gtest/gtest.h>

namespace tw::feeds::news {
namespace {

using Symbols = std::vector<std::string>;

TEST(Bases, OwnBaseWinsOverPrefixedOnesInEitherOrder) {
  // The two tables list PEPE's symbols in opposite orders. "ETHBTC" lacks the USDT quote, so no
  // ETH key appears.
  const Bases a = bases_of({"1000PEPEUSDT", "PEPEUSDT", "BTCUSDT", "ETHBTC"});
  const Bases b = bases_of({"BTCUSDT", "PEPEUSDT", "1000PEPEUSDT"});
  for (const Bases& m : {a, b}) {
    EXPECT_EQ(m.at("PEPE"), "PEPEUSDT");
    EXPECT_EQ(m.at("1000PEPE"), "1000PEPEUSDT");
    EXPECT_EQ(m.at("BTC"), "BTCUSDT");
    EXPECT_FALSE(m.contains("ETH"));
  }
  const Bases c = bases_of({"1000000MOGUSDT", "1MBABYDOGEUSDT"});
  EXPECT_EQ(c.at("MOG"), "1000000MOGUSDT");
  EXPECT_EQ(c.at("BABYDOGE"), "1MBABYDOGEUSDT");
  EXPECT_EQ(c.at("000MOG"), "1000000MOGUSDT") << "every prefix is tried";
}

TEST(TagCoins, DollarWordsCapitalsInBracketsAndHints) {
  // The 12-letter and 13-letter bases both exist, so the cases for them test only the 2-to-12
  // run-length limit.
  const Bases bases = bases_of({"BTCUSDT", "1000PEPEUSDT", "ETHUSDT", "ABCDEFGHIJKLUSDT", "ABCDEFGHIJKLMUSDT"});
  struct Case {
    std::string text;
    Symbols hints;
    Symbols want;
  };
  // "(ETH-PERP)" fails because the run "ETH" is followed by "-", not ")". "$ETH-USD" matches
  // because a "$" run needs no closing mark. Hints are tried before the text, so "PEPE" comes
  // before "BTCUSDT".
  for (const Case& c : std::vector<Case>{
           {"$btc rallies", {}, {"BTCUSDT"}},
           {"$PEPE and (BTC)", {}, {"1000PEPEUSDT", "BTCUSDT"}},
           {"(Btc)", {}, {}},
           {"(ETH-PERP)", {}, {}},
           {"US$5", {}, {}},
           {"$B", {}, {}},
           {"$ABCDEFGHIJKL", {}, {"ABCDEFGHIJKLUSDT"}},
           {"$ABCDEFGHIJKLM", {}, {}},
           {"$ETH-USD", {}, {"ETHUSDT"}},
           {"(BTC) $btc (BTC)", {}, {"BTCUSDT"}},
           {"$btc", {"PEPE"}, {"1000PEPEUSDT", "BTCUSDT"}},
           {"", {"BTCUSDT"}, {"BTCUSDT"}},
           {"", {" ethUSDTUSDT "}, {"ETHUSDT"}},
           {"", {"ethusdt"}, {}},  // the quote is removed case-sensitively
           {"ends with $", {}, {}},
       }) {
    EXPECT_EQ(tag_coins(c.text, c.hints, bases), c.want) << c.text;
  }
  // An empty table stops try_word before any lookup, even for hints.
  EXPECT_EQ(tag_coins("$BTC (ETH)", {"BTC"}, Bases{}), Symbols{}) << "no bases, no coins";
}

TEST(ListingTag, DelistingsFirstThenTheRoleThenListingWords) {
  struct Case {
    std::string title;
    std::string role;
    std::string want;
  };
  // The accented upper-case title checks that a title with non-ASCII capitals still lower-cases so
  // that "will list" matches.
  for (const Case& c : std::vector<Case>{
           {"Binance Will Delist ABC", "news", "delisting"},
           {"Removal of ABC", "listings", "delisting"},
           {"Binance will remove XYZ pairs", "news", "delisting"},
           {"Binance Will List ABC", "news", "listing"},
           {"New Listing: ABC", "news", "listing"},
           {"Introducing ABC on Launchpool", "news", "listing"},
           {"OKX will launch ABC perpetual", "news", "listing"},
           {"Bybit Will Add ABC", "news", "listing"},
           {"ABC LISTING today", "news", "listing"},
           {"Weekly market report", "listings", "listing"},
           {"Weekly market report", "news", ""},
           {"\u00c9V\u00c9NEMENT: WILL LIST \u00c9", "news", "listing"},
       }) {
    EXPECT_EQ(listing_tag(c.title, c.role), c.want) << c.title << " / " << c.role;
  }
}

}  // namespace
}  // namespace tw::feeds::news
