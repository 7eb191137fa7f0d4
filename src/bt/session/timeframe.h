// The trainer's chart timeframes as they travel in JSON: the texts "1m", "5m", "15m", "1h", "4h" and
// "1d". One reader serves command arguments and stored values; any other value is refused with a
// text that names the six.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/args.h"
#include "bt/history/ingest.h"

namespace tw::bt::model {

// The timeframe of a text, or the refusal "unknown variant `2m`, expected one of `1m`, ...".
base::Read<Tf> tf_from_text(std::string_view text);
// The timeframe of a JSON value: a string of the six, else the reader's refusal.
base::Read<Tf> read_tf(const nlohmann::json& value);

}  // namespace tw::bt::model

namespace tw::base {

template <>
struct ArgType<bt::model::Tf> {
  static Read<bt::model::Tf> read(const nlohmann::json& v) { return bt::model::read_tf(v); }
};

}  // namespace tw::base
