/*
 * Reads, writes and masks the on-chain settings. cfg_from_json fills an OnchainCfg from a JSON
 * object field by field, and parse_cfg adds the text parse with duplicate keys refused. cfg_text
 * and cfg_json_masked write through one shared builder: the first in field order with the keys,
 * the second with keys sorted and each set key replaced by the mask. The other helpers trim text,
 * normalise label addresses and hide API keys, raw or URL-encoded, in any text.
 */
#include "feeds/onchain/cfg.h"

#include "base/args.h"
#include "base/json.h"
#include "json/json.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace tw::feeds::onchain {

namespace {

std::unexpected<Error> refuse(std::string_view field, const std::string& why) {
  return fail("invalid onchain settings: `" + std::string(field) + "`: " + why);
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class T>
Result<std::map<std::string, T>> map_of(const nlohmann::json& value, std::string_view field) {
  // Each value goes through the same reader as a command argument. The first that fails refuses
  // the whole map and is named as field.key, e.g. "labels.0xab".
  if (!value.is_object()) return refuse(field, base::invalid_type(value, "a map"));
  std::map<std::string, T> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto read = base::ArgType<T>::read(it.value());
    if (!read) return refuse(std::string(field) + "." + it.key(), read.error());
    out.emplace(it.key(), std::move(*read));
  }
  return out;
}

// Templated so that the stored text (ordered_json, keys in insertion order) and the page's value
// (json, keys sorted) come from one list of fields.
template <class Json>
Json cfg_object(const OnchainCfg& cfg, std::string helius, std::string alchemy) {
  Json out = Json::object();
  out["eth"] = cfg.eth;
  out["bsc"] = cfg.bsc;
  out["chains"] = Json::object();
  for (const auto& [k, v] : cfg.chains) out["chains"][k] = v;
  out["helius_key"] = std::move(helius);
  out["alchemy_key"] = std::move(alchemy);
  out["min_usd"] = cfg.min_usd;
  out["min_pct_mcap"] = cfg.min_pct_mcap;
  out["min_pct_vol"] = cfg.min_pct_vol;
  out["big_usd"] = cfg.big_usd;
  out["small_usd"] = cfg.small_usd;
  out["small_pct_mcap"] = cfg.small_pct_mcap;
  out["show_internal"] = cfg.show_internal;
  out["labels"] = Json::object();
  for (const auto& [k, v] : cfg.labels) out["labels"][k] = v;
  return out;
}

// An unset key stays empty, so the page can tell "no key" from "a key is set".
std::string masked(const std::string& key) { return key.empty() ? std::string() : std::string(kKeyMask); }

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement that itself contains `what` is
  // never matched again and the loop ends.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

bool OnchainCfg::chain_on(std::string_view chain) const {
  // The eth and bsc flags switch those chains off on their own: with eth false, chains {"eth":
  // true} still leaves eth off. A chain absent from chains counts as on.
  if (chain == "eth" && !eth) return false;
  if (chain == "bsc" && !bsc) return false;
  auto it = chains.find(std::string(chain));
  return it == chains.end() || it->second;
}

Result<OnchainCfg> cfg_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid onchain settings: " + base::invalid_type(value, "struct OnchainCfg"));
  OnchainCfg cfg;
  // Absent fields keep their defaults and unknown keys are ignored. The first field of the wrong
  // type refuses the whole settings, so no partial result is returned.
  for (auto [name, member] : {std::pair{"eth", &OnchainCfg::eth}, std::pair{"bsc", &OnchainCfg::bsc},
                              std::pair{"show_internal", &OnchainCfg::show_internal}}) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    auto read = base::ArgType<bool>::read(*it);
    if (!read) return refuse(name, read.error());
    cfg.*member = *read;
  }
  for (auto [name, member] : {std::pair{"helius_key", &OnchainCfg::helius_key},
                              std::pair{"alchemy_key", &OnchainCfg::alchemy_key}}) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    auto read = base::ArgType<std::string>::read(*it);
    if (!read) return refuse(name, read.error());
    cfg.*member = std::move(*read);
  }
  for (auto [name, member] :
       {std::pair{"min_usd", &OnchainCfg::min_usd}, std::pair{"min_pct_mcap", &OnchainCfg::min_pct_mcap},
        std::pair{"min_pct_vol", &OnchainCfg::min_pct_vol}, std::pair{"big_usd", &OnchainCfg::big_usd},
        std::pair{"small_usd", &OnchainCfg::small_usd}, std::pair{"small_pct_mcap", &OnchainCfg::small_pct_mcap}}) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    auto read = base::ArgType<double>::read(*it);
    if (!read) return refuse(name, read.error());
    cfg.*member = *read;
  }
  if (auto it = value.find("chains"); it != value.end()) {
    auto read = map_of<bool>(*it, "chains");
    if (!read) return std::unexpected(read.error());
    cfg.chains = std::move(*read);
  }
  if (auto it = value.find("labels"); it != value.end()) {
    auto read = map_of<std::string>(*it, "labels");
    if (!read) return std::unexpected(read.error());
    cfg.labels = std::move(*read);
  }
  return cfg;
}

Result<OnchainCfg> parse_cfg(std::string_view text) {
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return fail("invalid onchain settings: " + parsed.error().message);
  return cfg_from_json(*parsed);
}

std::string cfg_text(const OnchainCfg& cfg) {
  return cfg_object<nlohmann::ordered_json>(cfg, cfg.helius_key, cfg.alchemy_key).dump();
}

nlohmann::json cfg_json_masked(const OnchainCfg& cfg) {
  return cfg_object<nlohmann::json>(cfg, masked(cfg.helius_key), masked(cfg.alchemy_key));
}

std::string masked_text(std::string_view stored) {
  auto parsed = base::parse_ordered_json(stored);
  if (!parsed || !parsed->is_object()) return std::string(stored);
  for (const char* name : {"helius_key", "alchemy_key"}) {
    auto it = parsed->find(name);
    if (it == parsed->end()) continue;
    // Any value present other than an empty string becomes the mask, a non-string one included.
    // Unparseable text or a non-object is returned unchanged.
    if (!(it->is_string() && it->get<std::string>().empty())) *it = std::string(kKeyMask);
  }
  return parsed->dump();
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blank = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  // The view points into the caller's text; empty or all-blank input gives an empty view.
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::map<std::string, std::string> normalised_labels(const std::map<std::string, std::string>& labels) {
  std::map<std::string, std::string> out;
  for (const auto& [address_in, label_in] : labels) {
    const std::string_view label = trimmed(label_in);
    const std::string_view address = trimmed(address_in);
    if (label.empty()) continue;
    std::string key(address);
    // A 42-character "0x" address is lowercased. Any other must be 32 to 44 ASCII letters and
    // digits, so "bad" is dropped. Two inputs that become one key keep the label of the later one
    // in map order.
    if (key.size() == 42 && key.starts_with("0x")) {
      for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (key.size() < 32 || key.size() > 44 || !std::ranges::all_of(key, ascii_alnum)) {
      continue;
    }
    out[std::move(key)] = std::string(label);
  }
  return out;
}

std::string encoded_key(std::string_view key) { return boost::urls::encode(key, boost::urls::unreserved_chars); }

std::string mask_keys(std::string text, const OnchainCfg& cfg) {
  for (const std::string* key : {&cfg.helius_key, &cfg.alchemy_key}) {
    const std::string_view k = trimmed(*key);
    if (k.empty()) continue;
    // The URL-encoded form is replaced as well as the raw one, since the key can appear in either
    // form. Blank keys are skipped, so an empty text is never searched for.
    replace_all(text, encoded_key(k), kKeyMask);
    replace_all(text, k, kKeyMask);
  }
  return text;
}

}  // namespace tw::feeds::onchain
