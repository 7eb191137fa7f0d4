/*
 * Checks that overrides replace defaults and lose a trailing slash, that "*" covers every other
 * service, and that bad texts or files are refused with the previous table kept. Each test ends by
 * clearing the table with an empty text, since the overrides are shared by the whole process.
 */
#include "base/endpoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using tw::base::endpoint;
using tw::base::set_endpoints;

TEST(Endpoints, OverridesReplaceDefaultsAndLoseTrailingSlash) {
  ASSERT_TRUE(set_endpoints(R"({"binance.fapi":"http://127.0.0.1:9001/"})"));
  EXPECT_EQ(endpoint("binance.fapi", "https://fapi.binance.com"), "http://127.0.0.1:9001");
  // With no "*" entry, a service absent from the table keeps its default.
  EXPECT_EQ(endpoint("bybit", "https://api.bybit.com"), "https://api.bybit.com");
  ASSERT_TRUE(set_endpoints(""));
  EXPECT_EQ(endpoint("binance.fapi", "https://fapi.binance.com"), "https://fapi.binance.com");
}

TEST(Endpoints, StarStandsForEveryServiceWithoutAnEntryOfItsOwn) {
  ASSERT_TRUE(set_endpoints(R"({"binance.fapi":"http://127.0.0.1:9001","*":"127.0.0.1:1"})"));
  EXPECT_EQ(endpoint("binance.fapi", "https://fapi.binance.com"), "http://127.0.0.1:9001");
  EXPECT_EQ(endpoint("bybit.api", "https://api.bybit.com"), "http://127.0.0.1:1");
  EXPECT_EQ(endpoint("bybit.ws", "wss://stream.bybit.com"), "ws://127.0.0.1:1");
  ASSERT_TRUE(set_endpoints(""));
}

TEST(Endpoints, ReadsAFileAndRefusesBadTextsWithoutChangingAnything) {
  const char* path = "/tmp/tw-endpoints-test.json";
  std::ofstream(path) << R"({"okx":"http://127.0.0.1:9002"})";
  ASSERT_TRUE(set_endpoints(path));
  EXPECT_EQ(endpoint("okx", "https://www.okx.com"), "http://127.0.0.1:9002");
  // One refusal each: a non-object, a value that is not a string, an unreadable path and a
  // duplicated key.
  for (auto bad : {"[1]", R"({"okx":5})", "/nonexistent/file.json", R"({"a":"x","a":"y"})"}) {
    EXPECT_FALSE(set_endpoints(bad)) << bad;
    EXPECT_EQ(endpoint("okx", "https://www.okx.com"), "http://127.0.0.1:9002") << bad;
  }
  std::remove(path);
  ASSERT_TRUE(set_endpoints(""));
}
