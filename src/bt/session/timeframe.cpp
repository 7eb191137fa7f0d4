/*
 * Reads a timeframe from text or JSON by exact comparison with the interval text of each of the
 * six timeframes. A miss is refused with a text that names all six.
 */
#include "bt/session/timeframe.h"

#include <array>
#include <string>

#include "json/json.h"

namespace tw::bt::model {

namespace {
constexpr std::array kAll{Tf::m1, Tf::m5, Tf::m15, Tf::h1, Tf::h4, Tf::d1};
constexpr const char* kExpected = "one of `1m`, `5m`, `15m`, `1h`, `4h`, `1d`";
}  // namespace

base::Read<Tf> tf_from_text(std::string_view text) {
  for (Tf tf : kAll)
    if (text == interval(tf)) return tf;
  return std::unexpected("unknown variant `" + std::string(text) + "`, expected " + kExpected);
}

base::Read<Tf> read_tf(const nlohmann::json& value) {
  // A number, null or object is refused before any text is compared.
  if (!value.is_string()) return std::unexpected(base::invalid_type(value, kExpected));
  return tf_from_text(value.get_ref<const std::string&>());
}

}  // namespace tw::bt::model
