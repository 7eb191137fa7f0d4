/*
 * Tests the shell's parts that need no window: Reply's one-answer rule, the content policy text,
 * user-dirs parsing, bridge-script injection, asset lookup and percent decoding, and the
 * single-instance claim over a real socket.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "json/json.h"
#include "shell/assets.h"
#include "shell/browser/page_server.h"
#include "shell/context.h"
#include "shell/platform_dirs.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

using nlohmann::json;
using namespace tw::shell;

// The copy answers first, so the original's reject is dropped, and the forgotten Reply's
// destructor sends the default rejection; the order of sent shows both.
TEST(Reply, FirstAnswerWinsAndADroppedCallIsRejected) {
  std::vector<std::string> sent;
  auto record = [&](const json* v, std::string_view err) { sent.push_back(v ? "ok " + v->dump() : "err " + std::string(err)); };
  {
    Reply r(record);
    Reply copy = r;
    copy.resolve(json("pong"));
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  { Reply forgotten(record); }
  EXPECT_EQ(sent, (std::vector<std::string>{"ok \"pong\"", "err the command gave no answer"}));
}

// The connect-src source is replaced by the given channel, while the directives keep their order.
TEST(Context, PolicyKeepsDirectiveOrderAndTakesTheShellsChannel) {
  Context c;
  c.csp = {{"default-src", "'self'"}, {"connect-src", "ipc:"}, {"object-src", "'none'"}};
  EXPECT_EQ(csp_text(c, "ws://127.0.0.1:9"), "default-src 'self'; connect-src ws://127.0.0.1:9; object-src 'none'");
}

TEST(PlatformDirs, UserDirsFileValues) {
  const char* text = "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Stuff/Downloads\"\n";
  // Quotes are stripped and $HOME is expanded; a relative value and an absent key both give an
  // empty path.
  EXPECT_EQ(user_dir_from(text, "XDG_DOWNLOAD_DIR", "/home/u"), "/home/u/Stuff/Downloads");
  EXPECT_EQ(user_dir_from("XDG_DOWNLOAD_DIR=\"relative\"\n", "XDG_DOWNLOAD_DIR", "/home/u"), "");
  EXPECT_EQ(user_dir_from(text, "XDG_MUSIC_DIR", "/home/u"), "");
}

// The script tag goes right after the head's opening tag, which is matched in any letter case and
// with attributes, or at the very start when there is no head.
TEST(PageBridge, BridgeScriptComesFirstInTheHead) {
  EXPECT_EQ(browser::with_bridge("<!doctype html><HTML><Head lang=x><title>t</title>"),
            "<!doctype html><HTML><Head lang=x><script src=\"/__tw/bridge.js\"></script><title>t</title>");
  EXPECT_EQ(browser::with_bridge("<p>no head</p>"), "<script src=\"/__tw/bridge.js\"></script><p>no head</p>");
  EXPECT_NE(browser_bridge_script().find("__TARNWICK_SHELL__"), std::string_view::npos);
  ASSERT_NE(find_page_asset("/"), nullptr);
  EXPECT_EQ(find_page_asset("/"), find_page_asset("/index.html"));
  // A path that climbs out with .. must find no asset.
  EXPECT_EQ(find_page_asset("/../index.html"), nullptr);
}

TEST(Assets, PercentDecoding) {
  // %2e decodes to a dot while + stays a plus, and %00 gives a real zero byte; a % without two hex
  // digits after it makes the whole input fail.
  EXPECT_EQ(percent_decode("a%20b%2Fc%2e+"), "a b/c.+");
  EXPECT_EQ(percent_decode(""), "");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  for (const char* bad : {"%", "%2", "%zz", "a%g0"}) EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}

TEST(Assets, ResolvingFallsBackToThePage) {
  const Asset* index = find_page_asset("/index.html");
  const Asset* style = find_page_asset("/style.css");
  ASSERT_NE(index, nullptr);
  ASSERT_NE(style, nullptr);
  struct Case {
    const char* path;
    const Asset* want;
  };
  // The leading slash is optional, a trailing slash and letter case are ignored, and escapes are
  // decoded; any unknown path, even one with an extension, falls back to the index page.
  for (const Case& c : {Case{"", index}, Case{"/", index}, Case{"style.css", style}, Case{"/style.css/", style},
                        Case{"/st%79le.css", style}, Case{"/settings", index}, Case{"/INDEX.HTML", index},
                        Case{"/x.js", index}}) {
    auto found = resolve_asset(c.path);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->asset, c.want) << c.path;
    EXPECT_EQ(found->mime, mime_type(c.want->path)) << c.path;
  }
  EXPECT_EQ(resolve_asset("/%zz"), std::nullopt);
}

TEST(SingleInstance, ASecondClaimGetsTheRunningCopysAnswer) {
  // The pid in the identifier keeps test runs that overlap from sharing one socket name.
  const std::string id = "dev.test.tarnwick." + std::to_string(::getpid());
  auto first = SingleInstance::claim(id, [] { return std::string("http://127.0.0.1:1/?s=x"); });
  ASSERT_TRUE(first.owner);
  auto second = SingleInstance::claim(id, [] { return std::string("never asked"); });
  EXPECT_FALSE(second.owner);
  EXPECT_EQ(second.running, "http://127.0.0.1:1/?s=x");
  // Dropping the owner closes its socket, so the name is free again for the third claim.
  first.owner.reset();
  auto third = SingleInstance::claim(id, {});
  EXPECT_TRUE(third.owner);
}
