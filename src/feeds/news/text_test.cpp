/*
 * Table-driven tests for unescape, html_text, valid_utf8, trim and split_title, with each case
 * printing its input on failure.
 */
#include "feeds/news/text.h"

#include <gtest/gtest.h>

namespace tw::feeds::news {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(Unescape, ReplacesOnlyWellFormedReferences) {
  // The padded cases probe the 10-byte window: nine digits put the ';' 11 bytes past the '&', and
  // eight digits put it 10 bytes past.
  for (const Case& c : std::vector<Case>{
           {"a &amp; b", "a & b"},
           {"&#65;&#x42;&#X43;", "ABC"},
           {"&#xD800;", "&#xD800;"},  // a surrogate is no character
           {"&#x110000;", "&#x110000;"},
           {"&#x1F600;", "\U0001F600"},
           {"&foo;", "&foo;"},
           {"&nbsp;", " "},
           {"AT&T", "AT&T"},
           {"&&amp;", "&&"},
           {"&amp;lt;", "&lt;"},  // replaced text is not read again
           {"&#+65;", "A"},
           {"&#+;", "&#+;"},
           {"&#-65;", "&#-65;"},
           {"&#;", "&#;"},
           {"&;", "&;"},
           {"&lt;&gt;&quot;&apos;", "<>\"'"},
           {"&LT;", "&LT;"},
           {"&#000000065;", "&#000000065;"},  // the ';' lies 11 bytes after the '&'
           {"&#00000065;", "A"},
           {"tail &", "tail &"},
       }) {
    EXPECT_EQ(unescape(c.in), c.want) << c.in;
  }
}

TEST(HtmlText, BreaksTagsReferencesAndBlankLines) {
  // "<p>One</p><p>Two</p>" joins into "OneTwo" because only the <br> forms become line breaks.
  for (const Case& c : std::vector<Case>{
           {"One<br>Two<br><br><br>Three", "One\nTwo\n\nThree"},
           {"a<br/>b<br />c", "a\nb\nc"},
           {"<p>One</p><p>Two</p>", "OneTwo"},
           {"a > b", "a > b"},
           {"<b>bold</b>", "bold"},
           {"&lt;b&gt;", "<b>"},
           {"<a href=\"x\">link <i>in</i></a> text", "link in text"},
           {"<img src=x onerror=alert(1)>", ""},
           {"before <unclosed tag", "before"},
           {"\n\n  one  \r\n \n\n\ntwo\n\n", "one\n\ntwo"},
       }) {
    EXPECT_EQ(html_text(c.in), c.want) << c.in;
  }
}

TEST(ValidUtf8, ReplacesEveryIllFormedByte) {
  // Each byte of an ill-formed sequence becomes its own U+FFFD, as the counts of replacement
  // characters show.
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
           {"a\xff" "b", "a\uFFFD" "b"},
           {"\xe2\x82", "\uFFFD\uFFFD"},          // cut short
           {"\xc0\xaf", "\uFFFD\uFFFD"},          // overlong
           {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
           {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
       }) {
    EXPECT_EQ(valid_utf8(c.in), c.want) << c.in;
  }
}

TEST(Trim, TakesUnicodeWhiteSpace) {
  // U+00A0, U+3000 and U+2003 are trimmed as white space, while U+00E9 is left alone.
  EXPECT_EQ(trim("\u00a0 \t x y \u3000\n"), "x y");
  EXPECT_EQ(trim(" \u2003 "), "");
  EXPECT_EQ(trim("\u00e9"), "\u00e9");
}

TEST(SplitTitle, FirstLineIsTheTitleAndTheRestTheBody) {
  TitleBody got = split_title("\n\n  Headline  \n\nline two\r\n  \nline three");
  EXPECT_EQ(got.title, "Headline");
  EXPECT_EQ(got.body, "line two\nline three");
  EXPECT_EQ(split_title(" \n \n").title, "");

  // Characters are counted, not bytes: 400 'a's keep 300, and 300 two-byte characters give 600
  // bytes.
  EXPECT_EQ(split_title(std::string(400, 'a')).title, std::string(300, 'a'));
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\u00e9";
  const TitleBody multi = split_title(wide + "\n" + wide + "\n" + wide);
  EXPECT_EQ(multi.title.size(), 600u) << "300 two-byte characters";
  // The body holds all 400 characters of the second line, the newline and 299 characters of the
  // third, so 800 + 1 + 598 bytes, with the newline at byte 800.
  EXPECT_EQ(multi.body.size(), 400u * 2 + 1 + 299u * 2) << "700 characters: 400, the line break, 299";
  EXPECT_EQ(multi.body.substr(800, 1), "\n");
}

}  // namespace
}  // namespace tw::feeds::news
