/*
 * Pins the page reading functions down with worked inputs: link and coin scores, relevance counts
 * with their cap, the lines focus keeps around a match, how page_text lays out and strips HTML,
 * and how page_links reads well-formed and broken anchors. It also checks two news text helpers on
 * breaks and entities. Expected scores are written as sums of the weights in reading.cpp, so a
 * changed weight shows which rule moved.
 */
#include "feeds/unlock_docs/reading.h"

#include "feeds/news/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::feeds::unlock_docs {
namespace {

TEST(LinkScore, ScoresLinksByTheirAddressAndText) {
  struct Case {
    std::string url, text;
    int32_t score;
  };
  // Each row traces one rule. A skipped file ending or skip word zeroes the score even beside
  // "vesting", and a bare "token" gives 2. The last row hits every weight once, reaching the
  // maximum of 47.
  const std::vector<Case> cases = {
      {"https://project.io/tokenomics", "Tokenomics", 12},
      {"https://project.io/token", "Token", 2},
      {"https://project.io/docs", "Docs", 5},
      {"https://project.io/blog", "Blog", 0},
      {"https://project.io/vesting.png", "Vesting chart", 0},
      {"https://project.io/vesting.png?x=1", "chart", 0},
      {"https://project.io/privacy", "Vesting", 0},
      {"https://project.io/a", "Privacy and vesting", 0},
      {"https://docs.project.io/intro", "Intro", 5},
      {"https://project.io/token-supply", "", 6 + 0},
      {"https://project.io/x", "Vesting, unlock, allocation and tokenomics docs with token supply", 12 + 10 + 8 + 6 + 6 + 5},
  };
  for (const auto& c : cases) EXPECT_EQ(link_score(c.url, c.text), c.score) << c.url << " " << c.text;
}

TEST(CoinLinkBonus, TheTickerAsADollarWordOrATokenPathSegment) {
  struct Case {
    std::string url, text, ticker;
    int32_t bonus;
  };
  // These rows pin the edges: "$abcd" must not match ABC, and a path segment must equal a listed
  // word exactly, so "tokenomics" does not count. An empty ticker with a lone "$" gives 0.
  const std::vector<Case> cases = {
      {"https://p.io/a", "Buy $ABC now", "ABC", 8},   {"https://p.io/a", "about abc", "ABC", 0},
      {"https://p.io/a", "the $abcd token", "ABC", 0}, {"https://p.io/a", "($abc)", "abc", 8},
      {"https://p.io/token", "x", "ABC", 8},           {"https://p.io/en/Tokens/", "x", "ABC", 8},
      {"https://p.io/the-token?x", "x", "ABC", 8},     {"https://p.io/token-overview", "x", "ABC", 8},
      {"https://p.io/economics", "x", "ABC", 8},       {"https://p.io/tokenomics", "x", "ABC", 0},
      {"https://p.io/a", "$", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(coin_link_bonus(c.url, c.text, c.ticker), c.bonus) << c.url << " " << c.text;
}

TEST(Relevance, CountsTheUnlockWordsOnlyWithSharesOrAllocations) {
  const std::string eleven = "Vesting and vesting, a cliff, then an unlock of 5%";
  // Two "vesting" and one "cliff" weigh 3 each and one "unlock" weighs 2; "per month" then adds 1
  // more.
  EXPECT_EQ(relevance(eleven), 3 * 3 + 2 * 1);
  EXPECT_EQ(relevance(eleven + " per month"), 12);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "vesting ";
  // Twenty "vesting" count as 8, giving 3 × 8 = 24.
  EXPECT_EQ(relevance(twenty + "10%"), 24) << "each word counts at most 8 times";
  EXPECT_EQ(relevance(twenty), 0) << "no % and no allocation";
  EXPECT_EQ(relevance("Allocation: 20% team"), 0) << "no vesting, cliff or unlock";
  // The unlock word and "allocation" open the gate; TGE, unlock, token generation and allocation
  // then weigh 2 each.
  EXPECT_EQ(relevance("The TGE unlock, token generation event: allocation"), 2 * (1 + 1 + 1 + 1));
}

TEST(Focus, KeepsShortTextsWholeAndTheLinesAroundTheWordsOfLongOnes) {
  const std::string exact(kFocusBytes, 'x');
  EXPECT_EQ(focus(exact), exact);
  std::string text;
  // Two thousand filler lines with one match at index 1000 push the text past 30,000 bytes.
  for (int i = 0; i < 2000; ++i) text += (i == 1000 ? std::string("The cliff is 12 months") : "line " + std::to_string(i) + " of filler text") + "\n";
  ASSERT_GT(text.size(), 30'000u);
  const std::string kept = focus(text);
  // The kept run opens with an ellipsis because the lines before 985 are dropped.
  EXPECT_TRUE(kept.starts_with("\u2026\nline 985 of filler text\n")) << kept.substr(0, 60);
  EXPECT_NE(kept.find("The cliff is 12 months\n"), std::string::npos);
  EXPECT_TRUE(kept.ends_with("line 1015 of filler text\n")) << "no mark after the last kept line";
  EXPECT_EQ(kept.find("line 984 "), std::string::npos);
  EXPECT_EQ(focus(std::string(40'000, 'y')), "") << "nothing matched";
  std::string dense;
  while (dense.size() < 100'000) dense += "vesting line\n";
  EXPECT_EQ(focus(dense).size(), kFocusBytes);
}

TEST(PageText, LaysOutBlocksCellsAndRemovesWholeElements) {
  const auto page = page_text(
      "<html><head><title> Token &amp; Vesting </title><style>p{}</style></head><body>"
      "<header>Project</header><nav>Menu</nav><p>First   <b>bold</b>\tline</p>"
      "<table><tr><td>Team</td><td>20%</td></tr></table><script>var x</script>"
      "<div>after<br>break</div></body></html>");
  EXPECT_EQ(page.title, "Token & Vesting");
  EXPECT_EQ(page.text, "Project\nFirst bold line\nTeam | 20%\nafter\nbreak");
  // Each check isolates one rule: an open script takes the rest, "<headline" is not "<head",
  // entities decode after tags, inline tags join while an unknown tag adds a space, and an
  // unclosed tag is dropped.
  EXPECT_EQ(page_text("<p>kept</p><script>var x = 1; <p>lost</p>").text, "kept") << "an unclosed script drops the rest";
  EXPECT_EQ(page_text("<p>a</p><headline>b</headline>").text, "a\nb") << "only <head followed by a delimiter is the head";
  EXPECT_EQ(page_text("<p>1 &lt; 2</p><span>x</span>y<img src=z>w").text, "1 < 2\nxy w");
  EXPECT_EQ(page_text("<p>open <b never closed").text, "open");
  EXPECT_EQ(page_text("no title here").title, "");
}

TEST(PageLinks, ResolvesHttpLinksAgainstThePageAndSkipsOthers) {
  // Tag and attribute names match regardless of case, but the address keeps its case; the fragment
  // is dropped and the query is kept.
  const auto links = page_links(
      "<A HREF=\"../docs/Vesting#part\">Vesting <b>plan</b></a>"
      "<a href='mailto:team@p.io'>mail</a><a\thref=https://other.org/x class=y>Other</a>"
      "<abbr href=\"/no\">not an anchor</abbr><a name=top>no address</a>"
      "<a href=\"/tokenomics?lang=en\">Tokenomics</a><a href=\"javascript:void(0)\">js</a>"
      "<a href=\"/unclosed\">never closed",
      "https://p.io/en/start/page");
  // Four of the seven "<a" starts give links: mailto and javascript have other schemes, <abbr> is
  // not an anchor, and name=top has no address.
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].url, "https://p.io/en/docs/Vesting");
  EXPECT_EQ(links[0].text, "Vesting plan");
  EXPECT_EQ(links[1].url, "https://other.org/x");
  EXPECT_EQ(links[1].text, "Other");
  EXPECT_EQ(links[2].url, "https://p.io/tokenomics?lang=en");
  EXPECT_EQ(links[3].url, "https://p.io/unclosed");
  EXPECT_EQ(links[3].text, "") << "no </a>: no text";
  // Without any '>', no tag ends, so no link is read.
  EXPECT_TRUE(page_links("<a href=\"/x\" never ends", "https://p.io/").empty());
  const auto long_text = page_links("<a href=/x>" + std::string(500, 'w') + "</a>", "https://p.io/");
  ASSERT_EQ(long_text.size(), 1u);
  EXPECT_EQ(long_text[0].text.size(), kLinkTextChars);
}

// The searches run forward only; what they find on broken markup is what a search from each anchor
// would find.
TEST(PageLinks, BrokenMarkupReadsAsItComes) {
  struct Case {
    std::string html;
    std::vector<std::pair<std::string, std::string>> links;
  };
  // Each case shows one rule of the forward searches on malformed markup.
  const std::vector<Case> cases = {
      // Anchors closed late: each text runs to the first "</a>" after its tag.
      {"<a href=/a>A <a href=/b>B</a> <a href=/c>C", {{"https://p.io/a", "A B"}, {"https://p.io/b", "B"}, {"https://p.io/c", ""}}},
      // Anchors inside one tag without "href=": the search moves on to the next "<a", whose tag ends at the same ">".
      {"<a <a title=t>no</a><a href=/x>X</a>", {{"https://p.io/x", "X"}}},
      // An "href=" beyond the tag's end is not the tag's.
      {"<a title=t>no</a><p href=/y>", {}},
      // An unclosed quote ends with the tag.
      {"<a href=\"/q>Q</a>", {{"https://p.io/q", "Q"}}},
      {"<a href=/z", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& l : page_links(c.html, "https://p.io/")) got.emplace_back(l.url, l.text);
    EXPECT_EQ(got, c.links) << c.html;
  }
}

TEST(PageText, BreaksAndEntitiesOfLongTexts) {
  // The test expects "<br  >" with inner spaces not to break the text, while the other three forms
  // do.
  EXPECT_EQ(news::html_text("a<br>b<br/>c<br />d<br  >e"), "a\nb\nc\nde");
  // Only a ';' within ten bytes of the '&' can end an entity.
  EXPECT_EQ(news::unescape("&amp; &amp &ampxxxxxxxx; &#37;"), "& &amp &ampxxxxxxxx; %");
  const std::string many(200'000, '&');
  // A long run of bare ampersands must come back unchanged.
  EXPECT_EQ(news::unescape(many), many);
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
