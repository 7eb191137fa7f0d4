/*
 * Round-trips both formats, including empty input and input larger than one internal chunk. Checks
 * the exact text of the cap error, and expects every broken input to fail.
 */
#include "base/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tw::base {
namespace {

TEST(Gzip, RoundTripsGzipAndZlib) {
  const std::string text = R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[]}})";
  EXPECT_EQ(inflate(gzip_compress(text)).value(), text);
  EXPECT_EQ(inflate(zlib_compress(text, 9)).value(), text);
  EXPECT_EQ(zlib_compress(text, 9).substr(0, 2), "\x78\xda");  // a zlib header, best compression
  EXPECT_EQ(inflate(gzip_compress("")).value(), "");
  // Larger than one internal chunk.
  const std::string big(100'000, 'x');
  EXPECT_EQ(inflate(gzip_compress(big)).value(), big);
}

TEST(Gzip, RefusesOutputBeyondTheCap) {
  // A million identical bytes compress to a small frame, so only the cap stops the inflation. A
  // cap of exactly 1'000'000 still succeeds, because the check refuses only output greater than
  // the cap.
  const std::string bomb = gzip_compress(std::string(1'000'000, 'a'));
  auto r = inflate(bomb, 1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "inflate: output exceeds 1000 bytes");
  EXPECT_TRUE(inflate(bomb, 1'000'000));
}

TEST(Gzip, RejectsBrokenInput) {
  const std::string good = gzip_compress("hello hello hello");
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not compressed", "hello"},
      {"truncated", good.substr(0, good.size() - 6)},
      {"corrupt body",
       [&] {
         std::string s = good;
         // Byte 12 lies past the 10-byte gzip header, so flipping bits there damages the deflate
         // data itself.
         s[12] ^= 0x55;
         return s;
       }()},
      {"trailing bytes", good + "zz"},
  };
  for (const Case& c : cases) EXPECT_FALSE(inflate(c.input)) << c.name;
}

}  // namespace
}  // namespace tw::base
