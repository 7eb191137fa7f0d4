/*
 * Builds the stored and emitted JSON form of a news item. Every text member, including each coin,
 * passes through valid_utf8, and the timestamp goes in as a number.
 */
#include "feeds/news/item.h"

#include "feeds/news/text.h"
#include "json/json.h"

namespace tw::feeds::news {

nlohmann::json item_json(const NewsItem& item) {
  nlohmann::json coins = nlohmann::json::array();
  for (const std::string& c : item.coins) coins.push_back(valid_utf8(c));
  // nlohmann::json objects keep their keys sorted by default, so the pairs come out in ascending
  // key order whatever order they are listed in.
  return nlohmann::json{
      {"body", valid_utf8(item.body)}, {"coins", std::move(coins)},   {"id", valid_utf8(item.id)},
      {"src", valid_utf8(item.src)},   {"src_name", valid_utf8(item.src_name)}, {"tag", valid_utf8(item.tag)},
      {"title", valid_utf8(item.title)}, {"ts", item.ts},             {"url", valid_utf8(item.url)},
  };
}

}  // namespace tw::feeds::news
