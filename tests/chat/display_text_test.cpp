// How long texts are cut for drawing, and which part of a Markdown text still being
// written can be drawn once and for all.

#include "chat/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace parlenza::chat {
namespace {

TEST(SettledMarkdown, EndsAfterTheLastBlankLineOutsideACodeBlockOnceTheNextLineBegan) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t settled;
  };
  const std::string one = "First paragraph.\n\n";
  const std::vector<Case> cases = {
      {"nothing complete", "Some words", 0},
      {"blank line, next line not begun", one, 0},
      {"blank line, next line begun", one + "Sec", one.size()},
      {"the last of several", one + "Second.\n\nThi", one.size() + 9},
      {"inside an open fence", "Intro\n\n```cpp\nint a;\n\nint b;\n", 7},
      {"after the fence closed", "```\na\n\nb\n```\n\nNext", 14},
      {"a longer closing fence", "````\na\n```\n\nb\n````\n\nc", 20},
      {"tildes are not closed by backticks", "~~~\na\n```\n\nb", 0},
      {"an indented line may continue a list item", "- item\n\n  more", 0},
      {"a blank line of spaces counts", "a\n  \nb", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(settledMarkdownLength(c.text), c.settled) << c.name;

  // Scanning on from an earlier result gives what a scan from the start gives.
  const std::string text = "A\n\nB\n\n```\nx\n\ny\n```\n\nC\n\nD";
  std::size_t from = 0;
  for (std::size_t end = 1; end <= text.size(); ++end) {
    from = settledMarkdownLength(std::string_view(text).substr(0, end), from);
    ASSERT_EQ(from, settledMarkdownLength(std::string_view(text).substr(0, end))) << end;
  }
  EXPECT_EQ(text.substr(from), "D");
}

TEST(SettledMarkdown, ALongTextIsCutOnlyWhereBothSidesRenderAsInTheWhole) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text +=
        "Para " + std::to_string(i) + "\n\n```\ncode\n\n\nmore\n```\n\n- item\n\n  continued\n\n";
  const auto ends = splitMarkdownIntoPieces(text, 300);
  ASSERT_GT(ends.size(), 3u);
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    if (end != text.size()) {
      EXPECT_GE(end - begin, 300u);
      // A place where a text being written would be settled, and only there.
      EXPECT_EQ(settledMarkdownLength(std::string_view(text).substr(0, end + 1)), end);
    }
    begin = end;
  }
  EXPECT_EQ(begin, text.size());
  EXPECT_EQ(splitMarkdownIntoPieces("short", 300), std::vector<std::size_t>{5});
  EXPECT_TRUE(splitMarkdownIntoPieces("", 300).empty());
}

TEST(LongText, PiecesCoverTheTextAtLineEndsOrCharacterBoundaries) {
  // Lines of 100 bytes: each piece of about 1000 ends after a line break.
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += std::string(99, 'a') + "\n";
  auto ends = splitIntoPieces(lines, 1000);
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    EXPECT_GT(end, begin);
    EXPECT_LE(end - begin, 1000u);
    EXPECT_EQ(lines[end - 1], '\n');
    begin = end;
  }
  EXPECT_EQ(begin, lines.size());

  // One line of three-byte characters: no piece starts inside a character.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "€";
  begin = 0;
  for (std::size_t end : splitIntoPieces(wide, 1000)) {
    EXPECT_EQ(end % 3, 0u) << end;
    begin = end;
  }
  EXPECT_EQ(begin, wide.size());
  EXPECT_TRUE(splitIntoPieces("", 100).empty());
}

TEST(LongText, TheShownPartStopsAtTheByteOrLineLimitOnACharacterBoundary) {
  EXPECT_EQ(shownPrefixLength("short", 100, 10), 5u);
  EXPECT_EQ(shownPrefixLength("€€€€", 7, 10), 6u);  // not inside the third euro sign
  EXPECT_EQ(shownPrefixLength("a\nb\nc\nd\n", 100, 2), 4u);
  EXPECT_EQ(shownPrefixLength(std::string(5000, '\n'), 100, 20), 20u);
  EXPECT_FALSE(exceedsMarkdownLimit(std::string(kMarkdownDisplayLimit, 'x')));
  EXPECT_TRUE(exceedsMarkdownLimit(std::string(kMarkdownDisplayLimit + 1, 'x')));
}

}  // namespace
}  // namespace parlenza::chat
