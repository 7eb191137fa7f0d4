/*
 * Checks that stored settings text is taken whole or replaced by the defaults, that harmful values
 * are clamped into bounds, and that the written text keeps its key order and reads back unchanged.
 */
#include "hub/settings.h"

#include <gtest/gtest.h>

namespace tw::hub {
namespace {

TEST(Settings, StoredTextReadsWholeOrNotAtAll) {
  const Settings defaults;
  struct Case {
    const char* text;
    Settings want;
  } cases[] = {
      {"", defaults},
      {"not json", defaults},
      {R"({"retention_days":5})", defaults},  // one field alone is not a record
      {R"({"session_off_ms":3600000,"retention_days":5,"max_symbols":12})", {3'600'000, 5, 12}},
      {R"({"session_off_ms":0,"retention_days":"5","max_symbols":12})", defaults},
      {R"({"session_off_ms":0,"retention_days":5,"max_symbols":-1})", defaults},
  };
  // Streaming the text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.want) << c.text;
}

TEST(Settings, StoredValuesThatWouldDoHarmAreBroughtIntoBounds) {
  // A retention of 0 would prune every trade; a cap of 0 would refuse every symbol.
  EXPECT_EQ(parse_settings(R"({"session_off_ms":0,"retention_days":0,"max_symbols":0})"), (Settings{0, 1, 1}));
  // The offset wraps into the day: -3,600,000 + 86,400,000 = 82,800,000. A retention of -4 days
  // rises to 1, and 99999 symbols falls to kMaxSymbols.
  EXPECT_EQ(parse_settings(R"({"session_off_ms":-3600000,"retention_days":-4,"max_symbols":99999})"),
            (Settings{82'800'000, 1, kMaxSymbols}));
}

TEST(Settings, TextKeepsTheKeyOrderAndReadsBack) {
  Settings s{60'000, 7, 40};
  EXPECT_EQ(settings_text(s), R"({"session_off_ms":60000,"retention_days":7,"max_symbols":40})");
  EXPECT_EQ(parse_settings(settings_text(s)), s);
}

}  // namespace
}  // namespace tw::hub
