#include "net/web_url.h"

#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::net {
namespace {

// The cases were answered once by Node 20's URL (tests/fixtures/web_url/make_cases.mjs), the browser's
// own reading of the standard; every answer must be ours too.
TEST(WebUrl, ReadsAddressesAsTheBrowserDoes) {
  const auto doc = nlohmann::json::parse(fakes::fixture("../web_url/cases.json"));
  ASSERT_GE(doc["cases"].size(), 40u);
  for (const auto& c : doc["cases"]) {
    const std::string ref = c["ref"];
    const auto got = c["base"].is_null() ? web_url(ref) : web_url(ref, c["base"].get<std::string>());
    if (c["want"].is_null()) {
      EXPECT_FALSE(got.has_value()) << "[" << ref << "] gave " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(none)"), c["want"].get<std::string>()) << "[" << ref << "]";
    }
  }
}

TEST(WebUrl, ABaseThatIsNotAWebAddressResolvesNothing) {
  EXPECT_FALSE(web_url("page", "mailto:x@example.com"));
  EXPECT_FALSE(web_url("page", "/relative"));
  EXPECT_EQ(web_url("https://example.com/x", "not a base").value_or(""), "") << "the base is checked first";
}

}  // namespace
}  // namespace tw::net
