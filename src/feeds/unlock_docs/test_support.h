// What the reader's tests share: a host over a fresh database (from the feeds' tests), a reader
// folder of its own, and small builders of coins, schedules and dates.
#pragma once

#include "fakes/temp_dir.h"
#include "feeds/test_support.h"
#include "feeds/unlock_docs/records.h"
#include "feeds/unlock_docs/schedule.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace tw::feeds::unlock_docs::testing {

using feeds::testing::TestHost;

// Midnight UTC of a "%Y-%m-%d" date, in ms.
inline int64_t day_ms(std::string_view date) {
  auto d = parse_date(date);
  if (!d) throw std::invalid_argument(std::string(date));
  return static_cast<int64_t>(d->time_since_epoch().count()) * 86'400'000;
}

inline DocCoin coin(std::string ticker) {
  DocCoin c;
  c.coin = ticker;
  c.name = ticker + " Project";
  c.circ = 1000;
  c.total = 10000;
  c.price = 2;
  return c;
}

inline Group group(std::string name, std::string category, double tokens) {
  Group g;
  g.name = std::move(name);
  g.category = std::move(category);
  g.tokens = tokens;
  return g;
}

inline void write_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
}

inline bool present(const std::filesystem::path& file) { return std::filesystem::exists(file); }

}  // namespace tw::feeds::unlock_docs::testing
