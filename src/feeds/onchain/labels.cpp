/*
 * Reads exchange names and wallet tiers out of label text and, as members of Onchain, answers
 * which label an address carries and whether it belongs to an exchange. user_label reads the
 * user's labels under cfg_mutex_, and builtin_src searches the built-in lists. label and is_ex
 * combine the two, with the user's labels first. ex_name splits words on white space, while
 * tier_of_name splits on anything that is not an ASCII letter or digit, so the two can see
 * different words in the same label.
 */
#include "feeds/onchain/labels.h"

#include "feeds/onchain/decode.h"
#include "feeds/onchain/state.h"

#include <algorithm>
#include <vector>

namespace tw::feeds::onchain {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Runs of white space separate words, and no empty word is produced.
std::vector<std::string_view> split_blank(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const size_t from = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > from) out.push_back(text.substr(from, i - from));
  }
  return out;
}

// A trailing word can be dropped when it is all digits after any leading '#', or when it is hot,
// cold, wallet or storage in any case. A lone "#" also qualifies, because all_of holds on an empty
// range.
bool droppable_tail(std::string_view word) {
  std::string_view digits = word;
  while (digits.starts_with('#')) digits.remove_prefix(1);
  if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return true;
  const std::string w = ascii_lower(word);
  return w == "hot" || w == "cold" || w == "wallet" || w == "storage";
}

}  // namespace

std::string ex_name(std::string_view label) {
  std::vector<std::string_view> parts;
  // Splits at every colon and trims each part. Text without a colon gives a single part.
  for (size_t from = 0;;) {
    const size_t colon = label.find(':', from);
    parts.push_back(trimmed(label.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from)));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  // The prefix is dropped only when a part follows it, so a label that is just "CEX" keeps that
  // word as its name.
  if (parts.size() >= 2) {
    const std::string first = ascii_lower(parts.front());
    if (first == "cex" || first == "exchange") parts.erase(parts.begin());
  }
  // Only the first remaining part names the exchange: "XT.com : Hot Wallet" gives "XT.com".
  const std::string_view part = parts.front();
  std::vector<std::string_view> words = split_blank(part);
  while (words.size() >= 2 && droppable_tail(words.back())) words.pop_back();
  std::string name;
  if (words.empty()) {
    // No words means the trimmed part is empty, and it is returned as it is.
    name = std::string(part);
  } else {
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) name += ' ';
      name += words[i];
    }
  }
  static const std::pair<std::string_view, std::string_view> kRenamed[] = {
      {"okex", "OKX"},       {"huobi", "HTX"},           {"gate.io", "Gate"},
      {"mexc.com", "MEXC"},  {"bybit exchange", "Bybit"}, {"crypto.com exchange", "Crypto.com"},
  };
  // The renames match the whole cleaned name in lower case, so "Mexc.com 3" first loses the 3 and
  // then maps.
  const std::string key = ascii_lower(name);
  for (const auto& [from, to] : kRenamed) {
    if (key == from) return std::string(to);
  }
  return name;
}

std::optional<std::string> tier_of_name(std::string_view label) {
  const std::string text = ascii_lower(label);
  std::vector<std::string_view> words;
  // Words are runs of ASCII letters and digits, so "cold:" still yields cold, while "Hotbit" is
  // not the word hot.
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && !alnum(text[i])) ++i;
    const size_t from = i;
    while (i < text.size() && alnum(text[i])) ++i;
    if (i > from) words.push_back(std::string_view(text).substr(from, i - from));
  }
  auto has = [&](std::string_view w) { return std::ranges::find(words, w) != words.end(); };
  // Order matters: a label that names both cold and hot is cold.
  if (has("cold")) return "cold";
  if (has("hot")) return "hot";
  // The deposit roles are matched as phrases in the lower-cased text, so they need exactly one
  // space between their words.
  for (std::string_view role : {"deposit funder", "deposit supplier", "deposit address"}) {
    if (text.find(role) != std::string::npos) return "hot";
  }
  // Known non-wallet roles give "" rather than nothing, so callers can tell a stated role from a
  // label that says nothing.
  for (std::string_view role : {"deployer", "fee", "depositor", "commerce"}) {
    if (has(role)) return "";
  }
  return std::nullopt;
}

std::optional<std::string> Onchain::user_label(const std::string& address) const {
  std::lock_guard lock(cfg_mutex_);
  if (cfg_.labels.empty()) return std::nullopt;
  // Tried in lower case first, so an EVM address matches in any letter case. Then it is tried
  // exactly as given, which a mixed-case Solana address needs.
  if (auto it = cfg_.labels.find(ascii_lower(address)); it != cfg_.labels.end()) return it->second;
  if (auto it = cfg_.labels.find(address); it != cfg_.labels.end()) return it->second;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> Onchain::builtin_src(const std::string& chain,
                                                                        const std::string& address) const {
  auto in = [&](const std::string& list) -> std::optional<std::pair<std::string, std::string>> {
    auto l = builtin.find(list);
    if (l == builtin.end()) return std::nullopt;
    auto a = l->second.find(address);
    if (a == l->second.end()) return std::nullopt;
    return std::pair{list, a->second};
  };
  // The chain's own list is searched first. On Solana, or for an address without "0x", the search
  // stops there.
  if (auto own = in(chain)) return own;
  if (chain == "sol" || !address.starts_with("0x")) return std::nullopt;
  // An EVM address is next looked up in the eth list, then in every other list except sol, in the
  // container's iteration order.
  if (auto eth = in("eth")) return eth;
  for (const auto& [list, entries] : builtin) {
    if (list == "sol") continue;
    if (auto a = entries.find(address); a != entries.end()) return std::pair{list, a->second};
  }
  return std::nullopt;
}

std::optional<std::string> Onchain::label(const std::string& chain, const std::string& address) const {
  // A user label beats a built-in one for the same address.
  if (auto mine = user_label(address)) return mine;
  if (auto listed = builtin_src(chain, address)) return std::move(listed->second);
  return std::nullopt;
}

bool Onchain::is_ex(const std::string& chain, const std::string& address) const {
  // With a user label, only its words decide and the built-in list is never consulted, so a user
  // label can make a listed exchange address count as no exchange.
  if (auto mine = user_label(address)) {
    const std::string l = ascii_lower(*mine);
    // "exchange" anywhere in the label, or "cex" at its start, in any case.
    if (l.find("exchange") != std::string::npos || l.starts_with("cex")) return true;
    const std::optional<std::string> tier = tier_of_name(*mine);
    return tier == "cold" || tier == "hot";
  }
  // Without a user label, a hit in any list builtin_src searches is enough.
  return builtin_src(chain, address).has_value();
}

}  // namespace tw::feeds::onchain
