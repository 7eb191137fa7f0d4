/*
 * Reads and writes the news settings JSON. parse_cfg parses with duplicate keys refused, then
 * cfg_from_json starts from NewsCfg defaults and overwrites only the keys present, failing with a
 * message that names the field. cfg_object builds the output once for two json types: ordered for
 * the stored text, plain for the page view, where a set key becomes kKeyMask. masked_text masks
 * the key in stored text without reading it as settings.
 */
#include "feeds/news/cfg.h"

#include "base/args.h"
#include "base/json.h"
#include "json/json.h"

namespace tw::feeds::news {

namespace {

// Gives messages such as "invalid news settings: `bwe`: invalid type: ...", naming the field
// before the reason.
std::unexpected<Error> refuse(std::string_view field, const std::string& why) {
  return fail("invalid news settings: `" + std::string(field) + "`: " + why);
}

Result<TgChannel> channel_from_json(const nlohmann::json& v) {
  // Errors name the field telegram, not the channel's position in the list.
  if (!v.is_object()) return refuse("telegram", base::invalid_type(v, "struct TgChannel"));
  TgChannel c;
  auto name = v.find("name");
  if (name == v.end()) return refuse("telegram", "missing field `name`");
  if (!name->is_string()) return refuse("telegram.name", base::invalid_type(*name, "a string"));
  c.name = name->get<std::string>();
  // A missing role keeps the default "news".
  if (auto role = v.find("role"); role != v.end()) {
    if (!role->is_string()) return refuse("telegram.role", base::invalid_type(*role, "a string"));
    c.role = role->get<std::string>();
  }
  return c;
}

template <class Json>
Json cfg_object(const NewsCfg& cfg, std::string key) {
  Json channels = Json::array();
  for (const TgChannel& c : cfg.telegram) channels.push_back(Json{{"name", c.name}, {"role", c.role}});
  Json out = Json::object();
  out["telegram"] = std::move(channels);
  out["bwe"] = cfg.bwe;
  out["tree"] = cfg.tree;
  out["tree_key"] = std::move(key);
  return out;
}

}  // namespace

Result<NewsCfg> cfg_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid news settings: " + base::invalid_type(value, "struct NewsCfg"));
  NewsCfg cfg;
  if (auto it = value.find("telegram"); it != value.end()) {
    if (!it->is_array()) return refuse("telegram", base::invalid_type(*it, "a sequence"));
    // Clearing drops the default channel, so an empty array means no channels rather than the
    // default.
    cfg.telegram.clear();
    for (const nlohmann::json& el : *it) {
      auto c = channel_from_json(el);
      // The first bad channel fails the whole settings text.
      if (!c) return std::unexpected(c.error());
      cfg.telegram.push_back(std::move(*c));
    }
  }
  // Pairs each key with a member pointer so bwe and tree share one type check.
  for (auto [name, member] : {std::pair{"bwe", &NewsCfg::bwe}, std::pair{"tree", &NewsCfg::tree}}) {
    auto it = value.find(name);
    if (it == value.end()) continue;
    if (!it->is_boolean()) return refuse(name, base::invalid_type(*it, "a boolean"));
    cfg.*member = it->get<bool>();
  }
  if (auto it = value.find("tree_key"); it != value.end()) {
    if (!it->is_string()) return refuse("tree_key", base::invalid_type(*it, "a string"));
    cfg.tree_key = it->get<std::string>();
  }
  return cfg;
}

Result<NewsCfg> parse_cfg(std::string_view text) {
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return fail("invalid news settings: " + parsed.error().message);
  return cfg_from_json(*parsed);
}

// ordered_json keeps insertion order (telegram, bwe, tree, tree_key), and this text carries the
// real key.
std::string cfg_text(const NewsCfg& cfg) { return cfg_object<nlohmann::ordered_json>(cfg, cfg.tree_key).dump(); }

nlohmann::json cfg_json_masked(const NewsCfg& cfg) {
  return cfg_object<nlohmann::json>(cfg, cfg.tree_key.empty() ? "" : std::string(kKeyMask));
}

std::string masked_text(std::string_view stored) {
  auto parsed = base::parse_ordered_json(stored);
  if (!parsed || !parsed->is_object()) return std::string(stored);
  auto it = parsed->find("tree_key");
  if (it == parsed->end()) return std::string(stored);
  // Any value except an empty string is replaced by the mask, including non-strings; an empty
  // string stays empty.
  if (!(it->is_string() && it->get<std::string>().empty())) *it = std::string(kKeyMask);
  return parsed->dump();
}

}  // namespace tw::feeds::news
