/*
 * Checks the three wire helpers against fixed inputs: a table of header values that must parse or
 * give nothing, status codes with and without a standard phrase, and body excerpts that are cut at
 * characters and have invalid bytes replaced.
 */
#include "reliability/limiter_wire.h"

#include <gtest/gtest.h>

namespace tw::reliability {
namespace {

TEST(LimiterWire, HeaderIntegerTakesOnlyWholeDecimalIntegers) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {"1500", 1500},
      {"0", 0},
      {"-3", -3},
      {"+7", 7},
      {"15a0", std::nullopt},
      {"", std::nullopt},
      {" 7", std::nullopt},
      {"7.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"99999999999999999999", std::nullopt},  // beyond 64 bits
      {"12\x01", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Prints the offending value, or "<absent>" for a missing header, so a failing case can be
    // told apart.
    EXPECT_EQ(header_integer(c.value), c.expected) << (c.value ? std::string(*c.value) : "<absent>");
  }
}

TEST(LimiterWire, StatusTextCarriesTheStandardPhrase) {
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  // 599 has no standard phrase, so the text is the code alone with no trailing space.
  EXPECT_EQ(status_text(599), "599");
}

TEST(LimiterWire, BodyExcerptCountsCharactersAndReplacesBadBytes) {
  EXPECT_EQ(body_excerpt(std::string(250, 'x'), 200), std::string(200, 'x'));
  EXPECT_EQ(body_excerpt("short", 200), "short");

  // Two-byte characters are cut between characters, never inside one.
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\xc3\xa9";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\xc3\xa9";
  // 250 two-byte characters are 500 bytes; a limit of 200 characters keeps 400 bytes, ending on a
  // whole character.
  EXPECT_EQ(body_excerpt(accents, 200), expected);

  const std::string replacement = "\xef\xbf\xbd";
  EXPECT_EQ(body_excerpt("a\xff" "b", 200), "a" + replacement + "b");
  // Both bytes are a valid prefix, so bad reaches 2 and they become a single replacement.
  EXPECT_EQ(body_excerpt("\xe2\x82", 200), replacement);                 // truncated sequence: one character
  // 0xed 0xa0 fails the narrowed second-byte range, so each of the three bytes is replaced on its
  // own.
  EXPECT_EQ(body_excerpt("\xed\xa0\x80", 200), replacement + replacement + replacement);  // a surrogate
  EXPECT_EQ(body_excerpt("\xe2\x82\xac!", 1), "\xe2\x82\xac");          // the euro sign is one character
}

}  // namespace
}  // namespace tw::reliability
