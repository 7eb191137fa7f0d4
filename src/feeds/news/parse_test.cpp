/*
 * Checks the pure parsers of the news wire formats against hand-built inputs: the two date
 * grammars, the RSS list and Telegram preview page built by the news fakes, channel-name
 * normalisation, and the BWEnews and Tree of Alpha message readers. Each test pairs accepted
 * inputs with their exact results and a list of rejects that must yield nothing. A parser change
 * therefore shows up as a mismatch in value, in order or in what is skipped.
 */
#include "feeds/news/parse.h"

#include "fakes/news_fake.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::feeds::news {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;

// A fixed "now" passed to the message readers; an item whose own time is missing or unusable must
// come out dated exactly this.
constexpr int64_t kNow = 1'765'000'000'000;

// Each accepted spelling here names the same instant, 1'700'000'000'000 ms. The +0100 case writes
// a wall time one hour later and the EST case one five hours earlier, yet both convert to the same
// value as the GMT case.
TEST(Dates, Rfc2822AndRfc3339) {
  EXPECT_EQ(rfc2822_ms("Tue, 14 Nov 2023 22:13:20 GMT"), 1'700'000'000'000);
  EXPECT_EQ(rfc2822_ms(" Tue, 14 Nov 2023 23:13:20 +0100 "), 1'700'000'000'000);
  EXPECT_EQ(rfc2822_ms("14 Nov 2023 17:13:20 EST"), 1'700'000'000'000);
  // Seconds may be left out and the comma need not be followed by a space: a minute-only time is
  // 20 s before the base instant, hence 1'699'999'980'000.
  EXPECT_EQ(rfc2822_ms("Tue,14 Nov 2023 22:13 UT"), 1'699'999'980'000);
  // Rejects: empty text, an RFC 3339 text, a day past the month's end (31 Nov), an unknown month,
  // a missing zone and an hour of 25.
  for (const char* bad : {"", "2023-11-14T22:13:20Z", "Tue, 31 Nov 2023 22:13:20 GMT", "Tue, 14 Foo 2023 22:13:20 GMT",
                          "Tue, 14 Nov 2023 22:13:20", "Tue, 14 Nov 2023 25:13:20 GMT"})
    EXPECT_EQ(rfc2822_ms(bad), std::nullopt) << bad;

  EXPECT_EQ(rfc3339_ms("2023-11-14T22:13:20+00:00"), 1'700'000'000'000);
  // Fractional seconds are kept as ms: 23:13:20.250 at +01:00 is 22:13:20.250 UTC, 250 ms past the
  // base value.
  EXPECT_EQ(rfc3339_ms("2023-11-14T23:13:20.250+01:00"), 1'700'000'000'250);
  // A lowercase "t" separator and "z" zone are accepted too.
  EXPECT_EQ(rfc3339_ms("2023-11-14t22:13:20z"), 1'700'000'000'000);
  // Rejects: a date alone, a time with no offset, 30 February, and an RFC 2822 text.
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-02-30T00:00:00Z", "Tue, 14 Nov 2023 22:13:20 GMT"})
    EXPECT_EQ(rfc3339_ms(bad), std::nullopt) << bad;
}

// Of the seven items only three survive. The undated one, the CDATA title that cleans to nothing,
// the unreadable date and the trailing item without a link are all skipped; the survivors keep
// document order.
TEST(ParseRss, KeepsDatedTitledItemsInDocumentOrder) {
  const std::string doc = fakes::NewsFake::rss({
      {"Binance Will List XYZ\n\u2014\u2014\u2014\u2014\nSource text", "  https://a.example/1  ", "Tue, 14 Nov 2023 22:13:20 GMT"},
      {"Undated", "https://a.example/2", ""},
      {"<![CDATA[Text]]>", "https://a.example/3", "Tue, 14 Nov 2023 22:13:20 GMT"},
      {"Bad date", "https://a.example/4", "yesterday"},
      {"A &amp;amp; B", "https://a.example/5", "Tue, 14 Nov 2023 22:13:21 GMT"},
      {"Query link", "https://a.example/6?id=6&amp;lang=en", "Tue, 14 Nov 2023 22:13:22 GMT"},
  });
  // The extra item is appended after the fake's document and has a title but no link, so it must
  // be dropped as well.
  const std::vector<RssItem> got = parse_rss(doc + "<item><title>No link</title></item>");
  // The first title is cut before its em-dash line and its padded link is trimmed. The doubly
  // escaped ampersand ends as a plain "&", and each second of pubDate adds 1000 to ts.
  EXPECT_EQ(got, (std::vector<RssItem>{{"https://a.example/1", 1'700'000'000'000, "Binance Will List XYZ"},
                                       {"https://a.example/5", 1'700'000'001'000, "A & B"},
                                       {"https://a.example/6?id=6&lang=en", 1'700'000'002'000, "Query link"}}))
      << "a link's XML escapes are undone, so it opens and matches the stream's address";
}

// Of the four posts only 101 and 104 have both a readable time and non-blank text. Bold tags are
// dropped, one <br/> becomes a newline, and three <br> in a row become two newlines.
TEST(ParseTg, PostsOfAPreviewPageAndNoneOfAPrivateOne) {
  fakes::TgPage page{"Binance &amp; Co \"Announcements\"", {
      {"binance_announcements/101", "2023-11-14T22:13:20+00:00", "<b>Binance Will List XYZ</b><br/>Trade from 10:00 &amp; more"},
      {"binance_announcements/102", "not a time", "Undated post"},
      {"binance_announcements/103", "2023-11-14T22:13:21+00:00", "  "},
      {"binance_announcements/104", "2023-11-14T22:13:22+00:00", "Second<br><br><br>post"},
  }};
  const std::string html = fakes::NewsFake::channel_page(page);
  EXPECT_EQ(parse_tg(html), (std::vector<TgPost>{
                                {"binance_announcements/101", 1'700'000'000'000, "Binance Will List XYZ\nTrade from 10:00 & more"},
                                {"binance_announcements/104", 1'700'000'002'000, "Second\n\npost"},
                            }));
  EXPECT_EQ(tg_title(html), "Binance &amp; Co \"Announcements\"") << "the page escapes it once; one unescape";

  // A page with a title but no posts, as a private channel shows, yields no posts but still yields
  // the title; a page with no og:title yields no title.
  const std::string closed = fakes::NewsFake::channel_page({"Secret club", {}});
  EXPECT_TRUE(parse_tg(closed).empty());
  EXPECT_EQ(tg_title(closed), "Secret club");
  EXPECT_EQ(tg_title("<html></html>"), std::nullopt);
}

// Accepted: a bare name, one or more leading "@", surrounding spaces, and t.me links with or
// without "/s/" and the scheme. Rejected: a hyphen, empty or blank text, a lone "@", a link with
// no name, a path with a post number, and non-ASCII letters.
TEST(TgChannel, NamesAndLinksNormaliseAndOddNamesAreSkipped) {
  for (const char* typed : {"abc", "@abc", " @@abc ", "https://t.me/abc", "https://t.me/s/abc", "t.me/s/abc"})
    EXPECT_EQ(tg_channel(typed), "abc") << typed;
  for (const char* typed : {"a-b", "", "   ", "@", "https://t.me/s/", "abc/1", "\u00e9t\u00e9"})
    EXPECT_EQ(tg_channel(typed), std::nullopt) << typed;
}

// The em-dash line and what follows leave the title, the trimmed url also forms the id, the
// seconds timestamp becomes ms, and the non-string 5 in coins_included is left out of the hints.
TEST(BweItem, TitleUrlTimeIdAndTag) {
  const json msg = {{"news_title", "Binance Will List XYZ\n\u2014\u2014\u2014\u2014\nSource text"},
                    {"url", "  https://bwe.example/a  "},
                    {"timestamp", 1'700'000'000},
                    {"coins_included", {"XYZ", 5, "BTC"}}};
  auto got = bwe_item(msg, kNow);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->item.title, "Binance Will List XYZ");
  EXPECT_EQ(got->item.url, "https://bwe.example/a");
  EXPECT_EQ(got->item.ts, 1'700'000'000'000);
  EXPECT_EQ(got->item.tag, "listing");
  EXPECT_EQ(got->item.id, "bwe:https://bwe.example/a");
  EXPECT_EQ(got->item.src, "bwe");
  EXPECT_EQ(got->item.src_name, "BWEnews");
  EXPECT_EQ(got->hints, (Words{"XYZ", "BTC"}));

  struct Case {
    json timestamp;
    int64_t want;
  };
  // A value already at ms scale is kept as is, while the seconds value above was multiplied by
  // 1000. A missing value, a float, a numeric string and an unsigned value too large for int64 all
  // fall back to kNow.
  for (const Case& c : std::vector<Case>{{1'700'000'000'123, 1'700'000'000'123},
                                         {nullptr, kNow},
                                         {1.7e9, kNow},
                                         {"1700000000", kNow},
                                         {json(18'446'744'073'709'551'615ull), kNow}}) {
    // With no url the title forms the id, and source_name replaces the default display name.
    json m = {{"news_title", "Hello"}, {"source_name", "Upbit"}};
    if (!c.timestamp.is_null()) m["timestamp"] = c.timestamp;
    auto item = bwe_item(m, kNow);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->item.ts, c.want) << c.timestamp.dump();
    EXPECT_EQ(item->item.id, "bwe:Hello") << "no url: the title makes the id";
    EXPECT_EQ(item->item.src_name, "Upbit");
  }
  // Rejects: a title made only of dashes and empty markup, a message with no title, and a JSON
  // value that is not an object.
  EXPECT_FALSE(bwe_item(json{{"news_title", "\u2014\u2014\n<b></b>"}}, kNow));
  EXPECT_FALSE(bwe_item(json{{"url", "https://x"}}, kNow));
  EXPECT_FALSE(bwe_item(json::array(), kNow));
}

// The first title line becomes the title and the rest the body. Hints are built in order: the
// symbols (a _PERP suffix removed, non-strings dropped), then coin, then each suggestion's coin,
// ignoring suggestions that have none.
TEST(TreeItem, OriginsLinksHintsAndBody) {
  const json binance = {{"source", "Binance"},
                        {"_id", "abc123"},
                        {"title", "Binance Will Delist &amp; Remove XYZ\nMore details here"},
                        {"url", "https://www.binance.com/en/support/announcement/1"},
                        {"time", 1'700'000'000'500},
                        {"symbols", {"BTCUSDT_PERP", "ETH", 3}},
                        {"coin", "XYZ"},
                        {"suggestions", {{{"coin", "SOL"}}, {{"found", {"x"}}}, "junk"}}};
  auto got = tree_item(binance, kNow);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->item.id, "tree:abc123");
  EXPECT_EQ(got->item.src, "tree");
  EXPECT_EQ(got->item.src_name, "Tree \u00B7 Binance");
  EXPECT_EQ(got->item.title, "Binance Will Delist & Remove XYZ");
  EXPECT_EQ(got->item.body, "More details here");
  EXPECT_EQ(got->item.ts, 1'700'000'000'500);
  EXPECT_EQ(got->item.tag, "delisting");
  EXPECT_EQ(got->hints, (Words{"BTCUSDT", "ETH", "XYZ", "SOL"}));

  // An 800-byte body is cut to 700 bytes, "link" is read when "url" is absent, and a missing time
  // falls back to kNow.
  json plain = {{"source", "Upbit"}, {"_id", "u1"}, {"title", "Upbit notice"}, {"body", std::string(800, 'b')},
                {"link", "https://upbit.example/n/1"}};
  auto upbit = tree_item(plain, kNow);
  ASSERT_TRUE(upbit);
  EXPECT_EQ(upbit->item.body, std::string(700, 'b'));
  EXPECT_EQ(upbit->item.url, "https://upbit.example/n/1");
  EXPECT_EQ(upbit->item.ts, kNow);

  // An OKX announcement is not a tweet although its host ends in "x.com".
  plain["url"] = "https://www.okx.com/help/okx-to-list-abc";
  EXPECT_TRUE(tree_item(plain, kNow));

  // Skipped: a Blogs or Twitter source in any letter case, no source, a url on an x.com or
  // twitter.com host (any case, subdomains too), a numeric _id, and no title.
  for (const json& skip : {json{{"source", "Blogs"}, {"_id", "1"}, {"title", "t"}},
                           json{{"source", "TWITTER"}, {"_id", "1"}, {"title", "t"}},
                           json{{"_id", "1"}, {"title", "t"}},
                           json{{"source", "Binance"}, {"_id", "1"}, {"title", "t"}, {"url", "https://X.com/someone/status/1"}},
                           json{{"source", "Binance"}, {"_id", "1"}, {"title", "t"}, {"url", "https://mobile.twitter.com/a"}},
                           json{{"source", "Binance"}, {"_id", 1}, {"title", "t"}},
                           json{{"source", "Binance"}, {"_id", "1"}}}) {
    EXPECT_FALSE(tree_item(skip, kNow)) << skip.dump();
  }
}

}  // namespace
}  // namespace tw::feeds::news
