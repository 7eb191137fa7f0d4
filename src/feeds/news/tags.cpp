/*
 * Maps coin bases to USDT perpetual symbols, finds which of them a post names, and tags a title as
 * a listing or a delisting. bases_of builds the lookup table that tag_coins reads. Every candidate
 * word goes through try_word, whether it is a hint, a "$" word or a bracketed run. try_word
 * normalises the word and appends each matched symbol once. listing_tag reads only the title and
 * the role.
 */
#include "feeds/news/tags.h"

#include "feeds/news/text.h"

#include <unicode/unistr.h>

#include <array>

namespace tw::feeds::news {

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }
bool upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

// The "USDT" suffixes are stripped case-sensitively and only then is ASCII upper-cased. So "
// ethUSDTUSDT " becomes "ETH", but "ethusdt" becomes "ETHUSDT", which is no base. The linear
// duplicate scan keeps the order in which symbols were first found.
void try_word(std::string_view word, const Bases& bases, std::vector<std::string>& out) {
  if (bases.empty()) return;
  word = trim(word);
  while (word.ends_with("USDT")) word.remove_suffix(4);
  std::string key(word);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto it = bases.find(key);
  if (it == bases.end()) return;
  for (const std::string& s : out)
    if (s == it->second) return;
  out.push_back(it->second);
}

size_t run_length(std::string_view text, size_t from) {
  size_t n = 0;
  while (from + n < text.size() && ascii_alnum(text[from + n])) ++n;
  return n;
}

}  // namespace

// A symbol's own base is assigned with overwriting, while prefix-stripped bases use try_emplace,
// so the own base wins in any input order. Every matching prefix is tried: "1000000MOG" yields
// "MOG", "00MOG" and "000MOG". The size check keeps a stripped key non-empty.
Bases bases_of(const std::vector<std::string>& symbols) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"1000000", "10000", "1000", "1M"};
  Bases out;
  for (const std::string& symbol : symbols) {
    if (!std::string_view(symbol).ends_with("USDT")) continue;
    const std::string base = symbol.substr(0, symbol.size() - 4);
    if (base.empty()) continue;
    out[base] = symbol;
    for (std::string_view prefix : kPrefixes) {
      if (base.size() > prefix.size() && std::string_view(base).starts_with(prefix))
        out.try_emplace(base.substr(prefix.size()), symbol);
    }
  }
  return out;
}

std::vector<std::string> tag_coins(std::string_view text, const std::vector<std::string>& hints, const Bases& bases) {
  std::vector<std::string> out;
  for (const std::string& hint : hints) try_word(hint, bases, out);
  // Stopping one short of the end keeps text[i + 1] in range, so a final "$" or "(" is never read.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c == '$' && ascii_letter(text[i + 1])) {
      const size_t n = run_length(text, i + 1);
      if (n >= 2 && n <= 12) try_word(text.substr(i + 1, n), bases, out);
    } else if (c == '(') {
      const size_t n = run_length(text, i + 1);
      if (n < 2 || n > 12 || i + 1 + n >= text.size() || text[i + 1 + n] != ')') continue;
      const std::string_view run = text.substr(i + 1, n);
      bool capitals = true;
      for (char r : run) capitals = capitals && upper_or_digit(r);
      if (capitals) try_word(run, bases, out);
    }
  }
  return out;
}

std::string listing_tag(std::string_view title, std::string_view role) {
  const std::string t = unicode_lower(title);
  const auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
  // Delisting words are checked before the role, so "Removal of ABC" on a listings channel is a
  // delisting. This order also keeps "listing" from matching inside "delisting".
  if (has("delist") || has("will remove") || has("removal of")) return "delisting";
  if (role == "listings") return "listing";
  for (std::string_view part : {"will list", "new listing", "launchpool", "will launch", "will add", "listing"})
    if (has(part)) return "listing";
  return {};
}

}  // namespace tw::feeds::news
