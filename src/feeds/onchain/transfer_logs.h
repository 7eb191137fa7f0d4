// A poll's Transfer logs in the few texts the watcher reads of them, all kept in one buffer. A poll
// brings thousands of logs; as a JSON document each would be some 25 small allocations to make and
// free, and the watcher reads only seven texts of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tw::feeds::onchain {

class TransferLogs {
 public:
  // A member that is absent or no text reads as "".
  enum Field : uint8_t { kAddress, kTx, kData, kLogIndex, kBlockTime, kFrom, kTo, kFields };

  struct Log {
    struct Span {
      uint32_t at = 0;
      uint32_t size = 0;
    };
    Span texts[kFields];
    uint32_t topics = 0;  // how many topics, texts or not; kFrom and kTo are the second and third
    bool removed = false;
  };

  // The answer's entries, objects or not: the count a poll reports.
  size_t entries() const { return logs_.size() + others_; }
  const std::vector<Log>& logs() const { return logs_; }
  std::string_view text(const Log& log, Field f) const {
    return std::string_view(text_).substr(log.texts[f].at, log.texts[f].size);
  }

  // One entry of an answer as a document; an entry that is no object is counted only.
  void add(const nlohmann::json& entry);
  void append(TransferLogs&& more);

  // Building one log field by field (the answer's reader does).
  void begin_log();
  void set(Field f, std::string_view value);
  void clear(Field f) { logs_.back().texts[f] = {}; }
  Log& back() { return logs_.back(); }
  void count_other() { ++others_; }

 private:
  std::string text_;
  std::vector<Log> logs_;
  size_t others_ = 0;
};

// Reads an eth_getLogs answer's `result` array straight from the body into `out`. Answers false,
// with `out` as it was, for a body that is not a plain success (no JSON, not an object, an `error`
// member, a `result` that is no array or named twice): the caller reads those as a document.
bool read_transfer_logs(std::string_view body, TransferLogs& out);

}  // namespace tw::feeds::onchain
