/*
 * Checks how a model's reply is divided into hidden reasoning and the text a user sees, both for
 * finished replies and for text still arriving. The finished replies run as a parameterized suite,
 * one named test per row. The two checks on unfinished text loop over local tables and print the
 * input on failure, since those rows have no names. Rows are independent and share no state.
 */
#include "chat/reasoning.h"

#include <gtest/gtest.h>

namespace parlenza::chat {
namespace {

struct SplitCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits or underscores.
  const char* name;
  std::string text;
  std::string reasoning;
  std::string visible;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise a
  // failure would show the object's raw bytes.
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class SplitThinking : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitThinking, SeparatesReasoningFromTheVisibleReply) {
  const SplitCase& c = GetParam();
  SplitReply r = splitThinkingAndVisible(c.text);
  EXPECT_EQ(r.visible, c.visible);
  EXPECT_EQ(r.reasoning, c.reasoning);
}

// Rows are {name, input, reasoning, visible}. Removing blocks leaves the blanks around them, and
// only the ends are trimmed: " x " and " y " become "x  y". Without blocks, the text before a
// marker counts as reasoning when it has three lines or the word "think" in either case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitThinking,
    ::testing::Values(
        SplitCase{"PlainText", "  Hello there \n", "", "Hello there"},
        SplitCase{"UnicodeWhiteSpaceIsTrimmed", "\u3000\u2028 Hello\u00a0\u0085\n", "", "Hello"},
        SplitCase{"InvalidBytesAreNotWhiteSpace", "\x85 Hi \xc2", "", "\x85 Hi \xc2"},
        SplitCase{"OneBlock", "<think>\n  weighing it\n</think>\n\nHello", "weighing it", "Hello"},
        SplitCase{"TwoBlocksKeepSurroundingBlanks", "<think>a</think> x <think>b</think> y ",
                  "a\nb", "x  y"},
        SplitCase{"MixedWordsClose", "<thinking>plan</think>Done", "plan", "Done"},
        SplitCase{"ThinkingClosesThinking", "<thinking>p</thinking>ok", "p", "ok"},
        SplitCase{"NestedEndsAtFirstClose", "<think>a <think>b</think> c</think> d", "a <think>b",
                  "c</think> d"},
        SplitCase{"EmptyBlock", "<think></think>Hi", "", "Hi"},
        SplitCase{"NotATag", "<thinker>x</thinker> <think >y</think>", "",
                  "<thinker>x</thinker> <think >y</think>"},
        SplitCase{"UnclosedTagThenAnswerMarker", "<think>\nline one\nline two\nAnswer: 42",
                  "<think>\nline one\nline two", "Answer: 42"},
        SplitCase{"UnclosedTagWithoutMarker", "<think>\nstill going", "", "<think>\nstill going"},
        SplitCase{"ThreeLinesThenFinalAnswer", "one\ntwo\nthree\nFinal answer: yes",
                  "one\ntwo\nthree", "Final answer: yes"},
        SplitCase{"OneLineBeforeMarkerStays", "The result. Answer: 7", "", "The result. Answer: 7"},
        SplitCase{"ThinkWordOnOneLineCounts", "Let me THINK. Answer: 7", "Let me THINK.",
                  "Answer: 7"},
        SplitCase{"MarkerAtStartIsSkippedLaterOnesTried", "Answer: a\nb\nc\nResponse: d",
                  "Answer: a\nb\nc", "Response: d"},
        SplitCase{"OnlyFirstOccurringMarkerIsExamined", "intro\nResponse: r\nx\ny\nSolution: s", "",
                  "intro\nResponse: r\nx\ny\nSolution: s"},
        SplitCase{"MarkersAreCaseSensitive", "a\nb\nc\nanswer: no", "", "a\nb\nc\nanswer: no"},
        SplitCase{"BlockReasoningJoinsMarkerReasoning",
                  "<think>first</think>I think so.\nAnswer: yes", "first\nI think so.",
                  "Answer: yes"},
        SplitCase{"MarkerSearchRunsOnTextWithoutBlocks", "<think>x</think>Answer: kept", "x",
                  "Answer: kept"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(EndsInsideReasoning, TrueOnlyWhileAnOpeningTagIsUnclosed) {
  struct Case {
    const char* text;
    bool inside;
  };
  // A block stays open until its closing tag is complete, so "</think" without ">" still counts as
  // inside. Either closing spelling ends either opening one.
  for (const Case& c : {Case{"", false}, Case{"Hello", false}, Case{"<think>plan", true},
                        Case{"<thinking>plan </think", true}, Case{"<think>a</thinking>Hi", false},
                        Case{"<think>a</think>b<think>c", true}, Case{"<thinker>x", false},
                        Case{"a <think>", true}})
    EXPECT_EQ(endsInsideReasoning(c.text), c.inside) << c.text;
}

// A tail that could still grow into an opening tag is held back along with the blank before it:
// "Hi <thin" shows "Hi". "a <b" is shown whole, because no think tag starts that way.
TEST(VisibleWhileStreaming, HidesReasoningStillOpenAndATagBeingWritten) {
  struct Case {
    const char* text;
    const char* visible;
  };
  for (const Case& c :
       {Case{"Hello", "Hello"}, Case{"<think>plan", ""},
        Case{"<think>plan</think>Hi <think>more", "Hi"}, Case{"<think>plan</thi", ""},
        Case{"Hi <thin", "Hi"}, Case{"Hi <", "Hi"}, Case{"a <b", "a <b"},
        Case{"<think>x</think>Hello", "Hello"}, Case{"1 < 2 <thinker>", "1 < 2 <thinker>"}})
    EXPECT_EQ(visibleWhileStreaming(c.text), c.visible) << c.text;
}

}  // namespace
}  // namespace parlenza::chat
