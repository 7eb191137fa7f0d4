/*
 * Checks version ordering and the version texts that must be refused, then that parse_manifest
 * reads both the flat manifest and the per-platform one and refuses each unusable manifest with
 * its own message prefix.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include "update/manifest.h"

using namespace tw::update;

TEST(Version, Ordering) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"0.2.3", "0.2.2", 1},         {"0.10.0", "0.9.9", 1},       {"1.0.0", "1.0.0", 0},
      {"v1.2.3", "1.2.3", 0},        {"1.0.0-rc.1", "1.0.0", -1},  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1}, {"1.0.0-1", "1.0.0-alpha", -1}, {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compare(*a, *b);
    // Reduces the result to -1, 0 or 1, since compare promises only a sign.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Each text breaks one rule: empty, too few or too many numbers, a leading zero, a non-number,
  // an empty or zero-led pre-release identifier, an empty identifier between dots, and a leading
  // space.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b", " 1.2.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Manifest, ReadsTheFlatAndThePerPlatformForms) {
  auto flat = parse_manifest(R"({"version":"0.3.0","notes":"Faster charts","pub_date":"2026-12-01T10:00:00Z",
                                 "url":"https://h/t.gz","signature":"sig"})");
  ASSERT_TRUE(flat) << flat.error().message;
  EXPECT_EQ(flat->version, "0.3.0");
  EXPECT_EQ(flat->notes, "Faster charts");
  EXPECT_EQ(flat->url, "https://h/t.gz");

  // The platform argument picks one entry under "platforms"; url and signature must come from that
  // entry, and a null notes gives an empty optional.
  auto per_platform = parse_manifest(
      R"({"version":"0.3.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/x","signature":"s1"},
                                                      "linux-aarch64":{"url":"https://h/a","signature":"s2"}}})",
      "linux-aarch64");
  ASSERT_TRUE(per_platform) << per_platform.error().message;
  EXPECT_FALSE(per_platform->notes);
  EXPECT_EQ(per_platform->url, "https://h/a");
  EXPECT_EQ(per_platform->signature, "s2");
}

TEST(Manifest, RefusesWhatCannotBeUsed) {
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"{", "the manifest is not JSON"},
      {"[]", "the manifest is not a JSON object"},
      {R"({"url":"https://h/x","signature":"s"})", "the manifest has no version"},
      {R"({"version":"soon","url":"https://h/x","signature":"s"})", "the manifest's version `soon` is not a version"},
      {R"({"version":"1.0.0","signature":"s"})", "the manifest has no download address"},
      {R"({"version":"1.0.0","url":"file:///etc/passwd","signature":"s"})", "the manifest's download address is not an http"},
      {R"({"version":"1.0.0","url":"https://h/x"})", "the manifest has no signature"},
      {R"({"version":"1.0.0","notes":5,"url":"https://h/x","signature":"s"})", "the manifest's notes are not a text"},
      {R"({"version":"1.0.0","version":"9.0.0","url":"https://h/x","signature":"s"})", "the manifest is not JSON: duplicate key"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/x","signature":"s"}}})",
       "the manifest has no download for linux-x86_64"},
  };
  for (const auto& c : cases) {
    // Every case is read for linux-x86_64, so the last one, offering only a Windows download, has
    // no entry to use.
    auto m = parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(m) << c.text;
    // Only the message start is compared, so details appended after it, such as the offending key,
    // may vary.
    EXPECT_TRUE(m.error().message.starts_with(c.error)) << c.text << " -> " << m.error().message;
  }
}
