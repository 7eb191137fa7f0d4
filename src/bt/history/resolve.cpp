/*
 * Classifies and resolves coin tickers without any state. Tickers and names are case-mapped with
 * ICU, so non-ASCII text lowers and uppers by Unicode rules. `is_excluded` matches the lowered
 * ticker against fixed stablecoin and wrapped-coin lists, and the lowered name against a few
 * words. `resolve` normalizes typed text and tries three perpetual symbols in a fixed order.
 * `CoinMeta::from_symbol` strips the quote and splits the multiplier prefix through
 * `base::split_multiplier`.
 */
#include "bt/history/resolve.h"

#include "base/symbol.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>

namespace tw::bt::universe {

namespace {

// Compared with the lower-cased ticker, so entries must be lower case. "usdc.e" and "bsc-usd" are
// matched whole, with punctuation.
constexpr std::array<std::string_view, 28> kStableTickers = {
    "usdt", "usdc",  "usde",  "dai",  "usds", "fdusd",  "tusd",    "usdd", "pyusd", "usdy",
    "usd1", "usdtb", "susds", "susde", "usdf", "gusd",   "frax",    "lusd", "usdg",  "rlusd",
    "usdx", "buidl", "usdc.e", "bsc-usd", "eusd", "usd0", "ustb", "usdo"};
constexpr std::array<std::string_view, 26> kWrappedTickers = {
    "wbtc",  "weth",  "steth", "wsteth", "weeth", "wbeth",   "cbbtc", "cbeth", "reth", "rseth", "ezeth", "jitosol", "msol",
    "bnsol", "lbtc", "solvbtc", "tbtc",  "wtrx",  "wbnb",    "oseth", "meth",  "ethx", "sweth", "eeth",  "btcb",    "xautm"};
// Matched as substrings of the lower-cased name, anywhere in it.
constexpr std::array<std::string_view, 6> kNameWords = {"wrapped", "staked", "staking", "bridged", "restaked", "liquid"};

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toLower().toUTF8String(out);
  return out;
}

std::string upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUpper().toUTF8String(out);
  return out;
}

// Leading and trailing white space by Unicode's rules.
std::string trim(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0, end = s.length();
  while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start) {
    const int32_t prev = s.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(s.char32At(prev))) break;
    end = prev;
  }
  std::string out;
  s.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view v) {
  for (auto item : list)
    if (item == v) return true;
  return false;
}

}  // namespace

// Lists are checked before the price, so a listed ticker is excluded at any price. With "usd" in
// the name, price 1.00 excludes the coin and 1.05 keeps it.
bool is_excluded(std::string_view ticker, std::string_view name, double price) {
  const std::string t = lower(ticker);
  const std::string n = lower(name);
  if (one_of(kStableTickers, t) || one_of(kWrappedTickers, t)) return true;
  for (auto word : kNameWords)
    if (n.find(word) != std::string::npos) return true;
  if (n.find("usd") != std::string::npos) return price >= 0.97 && price < 1.03;
  return false;
}

// A perp whose symbol matches an earlier candidate wins, whatever its place in `perps`. For "
// pepeusdt " the candidates are PEPEUSDT, 1000PEPEUSDT, 1000000PEPEUSDT. Only one suffix goes:
// "XUSDTUSDT" becomes "XUSDT", which tries XUSDTUSDT first.
std::optional<binance::Perp> resolve(const std::vector<binance::Perp>& perps, std::string_view typed) {
  std::string b = upper(trim(typed));
  if (b.size() >= 4 && b.compare(b.size() - 4, 4, "USDT") == 0) b.resize(b.size() - 4);
  for (const std::string& candidate : {b + "USDT", "1000" + b + "USDT", "1000000" + b + "USDT"})
    for (const auto& p : perps)
      if (p.symbol == candidate) return p;
  return std::nullopt;
}

}  // namespace tw::bt::universe

namespace tw::bt::metric_data {

// Unlike `resolve`, the suffix test is case-sensitive and nothing is trimmed: "btcusdt" keeps its
// tail in `body`.
CoinMeta CoinMeta::from_symbol(std::string_view symbol) {
  std::string_view body = symbol;
  if (body.size() >= 4 && body.substr(body.size() - 4) == "USDT") body.remove_suffix(4);
  CoinMeta meta;
  meta.symbol = std::string(symbol);
  const base::MultiplierSplit split = base::split_multiplier(body);
  meta.multiplier = split.multiplier;
  meta.base = std::string(split.base);
  meta.spot_symbol = meta.base + "USDT";
  return meta;
}

}  // namespace tw::bt::metric_data
