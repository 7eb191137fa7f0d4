// What an item is about: the Binance perpetuals it names and whether it announces a listing or a
// delisting. Pure functions over the coin bases of the live market feed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::feeds::news {

// Coin base -> Binance USDT perpetual ("BTC" -> "BTCUSDT", "PEPE" and "1000PEPE" -> "1000PEPEUSDT").
using Bases = std::unordered_map<std::string, std::string>;

// The bases of a list of perpetual symbols, walked in the given order: a symbol's own base always
// wins; the bases under the multiplier prefixes ("1000000", "10000", "1000", "1M") are added only
// where no entry exists yet.
Bases bases_of(const std::vector<std::string>& symbols);

// The perpetuals named by `text`, hints first: every hint word, then "$" followed by a letter and 1 to
// 11 more letters or digits (any case), then "(" 2 to 12 capitals or digits ")". Each symbol once, in
// the order first found.
std::vector<std::string> tag_coins(std::string_view text, const std::vector<std::string>& hints, const Bases& bases);

// "delisting", "listing" or empty, from the lower-cased title; every post of a channel with the role
// "listings" is a listing unless it reads as a delisting.
std::string listing_tag(std::string_view title, std::string_view role);

}  // namespace tw::feeds::news
