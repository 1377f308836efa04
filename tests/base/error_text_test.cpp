#include "base/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace parlenza::base {
namespace {

TEST(ErrorBodyText, JsonStandsAndAnythingElseIsShortPlainText) {
  EXPECT_EQ(errorBodyText(R"({"error":"out of memory"})"), R"({"error":"out of memory"})");
  EXPECT_EQ(errorBodyText("  plain\ntext  "), "plain\ntext");
  EXPECT_EQ(errorBodyText("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  // JSON up to a NUL byte is not JSON.
  EXPECT_EQ(errorBodyText(std::string("0\0\xff", 3)), std::string("0\0\xEF\xBF\xBD", 5));
  EXPECT_EQ(errorBodyText("<p>a &lt;b&gt; &AMP; &quot;c&#39; &unknown;</p>"),
            "a <b> & \"c' &unknown;");
  EXPECT_EQ(errorBodyText("<p>cut <b"), "cut");  // an unclosed tag ends the text

  // A long body is cut to its first characters, whole characters only.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é ";
  EXPECT_EQ(errorBodyText(accents), accents.substr(0, 150 * 3) + "…");
  EXPECT_EQ(errorBodyText(std::string(10 * 1024 * 1024, 'y')),
            std::string(kMaxErrorBodyChars, 'y') + "…");
  EXPECT_EQ(errorBodyText("<html><body>" + std::string(10 * 1024 * 1024, 'x')),
            std::string(kMaxErrorBodyChars, 'x') + "…");
  // Past the part that is read, a page whose text is short still says it was cut.
  EXPECT_EQ(errorBodyText("<p>short</p><div>" + std::string(100 * 1024, ' ') + "more</div>"),
            "short…");
}

}  // namespace
}  // namespace parlenza::base
