// One news item as every source hands it to the aggregator, and its stored and emitted JSON form.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tw::feeds::news {

struct NewsItem {
  std::string id;        // "bwe:...", "tree:..." or "tg:..."
  int64_t ts = 0;        // time of the news, ms since the epoch
  std::string src;       // "bwe", "tree" or "tg"
  std::string src_name;  // the origin as shown
  std::string title;
  std::string body;
  std::string url;
  std::vector<std::string> coins;  // Binance USDT perpetuals the item names
  std::string tag;                 // "listing", "delisting" or empty
};

// The item's members in ascending key order; every text made valid UTF-8, so writing it never throws.
nlohmann::json item_json(const NewsItem& item);

}  // namespace tw::feeds::news
