/*
 * Pins down how a Markdown reply is split into text and fenced code blocks, comparing the complete
 * block list including white space. Two small builders create the expected blocks for a
 * parameterised test that runs once per table entry. A last test checks the variant that drops the
 * text and returns just the code.
 */
#include "chat/code_blocks.h"

#include <gtest/gtest.h>

namespace parlenza::chat {
namespace {

using Kind = ReplyBlock::Kind;

// The language stays empty; blocks are compared whole, so a text block that carried one would not
// be equal.
ReplyBlock text(std::string t) {
  return {Kind::Text, {}, std::move(t)};
}
ReplyBlock code(std::string language, std::string t) {
  return {Kind::Code, std::move(language), std::move(t)};
}

struct BlocksCase {
  const char* name;
  std::string reply;
  std::vector<ReplyBlock> blocks;
  // GoogleTest finds this through argument-dependent lookup and prints the case name for a failing
  // parameter instead of a dump of the whole struct.
  friend void PrintTo(const BlocksCase& c, std::ostream* os) { *os << c.name; }
};

class SplitReplyBlocks : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(SplitReplyBlocks, SeparatesTextFromCodeExactly) {
  const BlocksCase& c = GetParam();
  EXPECT_EQ(splitReplyBlocks(c.reply), c.blocks);
}

// The break before a closing fence is not part of the code, while spaces at the end of a code line
// are. CRLF becomes \n inside code but stays as it is in text. A fence indented by 2 takes 2
// spaces off its code lines, so "    b;" becomes "  b;"; one indented by 4 is no fence. A block
// closes only on a bare run of the same character, at least as long as the opening one: five
// tildes close four, three backticks do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitReplyBlocks,
    ::testing::Values(BlocksCase{"NoCode", "Just **text**\n", {text("Just **text**\n")}},
                      BlocksCase{
                          "LanguageAndExactCode",
                          "Try:\n```python title=\"a.py\"\nx = 1\n\n  y\t= 2  \n```\nDone.",
                          {text("Try:\n"), code("python", "x = 1\n\n  y\t= 2  "), text("Done.")}},
                      BlocksCase{"NoLanguageTildesAndEmptyCode",
                                 "~~~~\n```\nnot a fence here\n~~~~~\n```\n```\n",
                                 {code("", "```\nnot a fence here"), code("", "")}},
                      BlocksCase{"CrLfIsOneBreak",
                                 "```sh\r\nls -l\r\n\r\necho\r\n```\r\nok\r\n",
                                 {code("sh", "ls -l\n\necho"), text("ok\r\n")}},
                      BlocksCase{"UnterminatedRunsToTheEnd",
                                 "Start\n```js\nlet a = 1;\nlet b",
                                 {text("Start\n"), code("js", "let a = 1;\nlet b")}},
                      BlocksCase{"AShorterOrDecoratedRunDoesNotClose",
                                 "````md\n```\ninner\n``` x\n````\n",
                                 {code("md", "```\ninner\n``` x")}},
                      BlocksCase{"FenceIndentIsRemovedFromTheCode",
                                 "- item\n\n  ```c\n  int a;\n    b;\n  ```\n",
                                 {text("- item\n\n"), code("c", "int a;\n  b;")}},
                      BlocksCase{"IndentedCodeAndInlineTicksAreText",
                                 "    ```\n    x\nuse ``` `a` ``` inline\n",
                                 {text("    ```\n    x\nuse ``` `a` ``` inline\n")}},
                      BlocksCase{"AdjacentBlocksStaySeparate",
                                 "```py\na\n```\n```py\nb\n```",
                                 {code("py", "a"), code("py", "b")}}));

TEST(CodeBlocksOf, KeepsOnlyTheCodeInOrder) {
  // The text "a" and "b" is dropped without merging the blocks around it, and a fence without a
  // language yields an empty one.
  EXPECT_EQ(codeBlocksOf("a\n```x\n1\n```\nb\n```\n2\n```\n"),
            (std::vector<ReplyBlock>{code("x", "1"), code("", "2")}));
}

}  // namespace
}  // namespace parlenza::chat
