// The user's news settings, stored as JSON under the key-value entry "feeds_news" with the keys in the
// order telegram, bwe, tree, tree_key. Reading is lenient about what is missing (defaults fill in,
// unknown keys are ignored) and strict about what is there: a value of the wrong type, a channel
// without a name or a key named twice makes the whole text unreadable.
//
// The Tree of Alpha key is a secret: whatever leaves the backend for the page or a remote client shows
// kKeyMask in its place, and a set that sends the mask back keeps the stored key.
#pragma once

#include "base/error.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tw::feeds::news {

inline constexpr std::string_view kCfgKey = "feeds_news";
inline constexpr std::string_view kKeyMask = "********";

struct TgChannel {
  std::string name;  // as the user typed it; the Telegram reader normalises it
  std::string role = "news";  // "news" or "listings"

  friend bool operator==(const TgChannel&, const TgChannel&) = default;
};

struct NewsCfg {
  std::vector<TgChannel> telegram = {{"binance_announcements", "news"}};
  bool bwe = true;   // BWEnews: stream and RSS list
  bool tree = true;  // Tree of Alpha: stream and public list
  std::string tree_key;  // the user's Tree of Alpha API key; none built in

  friend bool operator==(const NewsCfg&, const NewsCfg&) = default;
};

Result<NewsCfg> cfg_from_json(const nlohmann::json& value);
Result<NewsCfg> parse_cfg(std::string_view text);
// The stored text, key included.
std::string cfg_text(const NewsCfg& cfg);
// The settings as the page sees them: a set key shows as kKeyMask.
nlohmann::json cfg_json_masked(const NewsCfg& cfg);

// A stored "feeds_news" text as kv_get may show it: the key masked. A text that is not a JSON object
// is answered unchanged (it holds no readable key).
std::string masked_text(std::string_view stored);

}  // namespace tw::feeds::news
