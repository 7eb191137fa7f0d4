#include "base/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tw::base {
namespace {

std::string zlib_compress(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

TEST(Gzip, RoundTripsGzipAndZlib) {
  const std::string text = R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[]}})";
  EXPECT_EQ(inflate(gzip_compress(text)).value(), text);
  EXPECT_EQ(inflate(zlib_compress(text)).value(), text);
  EXPECT_EQ(inflate(gzip_compress("")).value(), "");
  // Larger than one internal chunk.
  const std::string big(100'000, 'x');
  EXPECT_EQ(inflate(gzip_compress(big)).value(), big);
}

TEST(Gzip, RefusesOutputBeyondTheCap) {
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
         s[12] ^= 0x55;
         return s;
       }()},
      {"trailing bytes", good + "zz"},
  };
  for (const Case& c : cases) EXPECT_FALSE(inflate(c.input)) << c.name;
}

}  // namespace
}  // namespace tw::base
