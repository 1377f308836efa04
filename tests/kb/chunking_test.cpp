/*
 * Checks how text is cut into sentences and how sentences are packed into chunks up to a maximum
 * length. Both functions are pure, so each row is just an input with its exact list of pieces.
 */
#include "kb/chunking.h"

#include <gtest/gtest.h>

namespace parlenza::kb {
namespace {

using Texts = std::vector<std::string>;

TEST(SplitIntoSentences, Table) {
  // Marks split wherever they stand, even inside a number, and are dropped: "3.14" yields "3" and
  // "14". A run such as "!?!" is one separator, and pieces left empty vanish.
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"One. Two! Three? Four", {"One", "Two", "Three", "Four"}},
      {"Pi is 3.14 or so.", {"Pi is 3", "14 or so"}},
      {"Wait!?!  Really...\n\tYes", {"Wait", "Really", "Yes"}},
      {". . ! ?", {}},
      {"   \n\t ", {}},
      {"", {}},
      {"no marks at all", {"no marks at all"}},
      // Only ASCII white space joins the separator; the rest is trimmed off the piece.
      {"Hello.\u3000World.\u00a0", {"Hello", "World"}},
      {"  spaced out  .  next", {"spaced out", "next"}},
      {"e.g. this", {"e", "g", "this"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(splitIntoSentences(text), expected) << text;
}

TEST(ChunkDocument, Table) {
  const std::string s250(250, 'a'), s300(300, 'b'), s2000(2000, 'c');
  struct Case {
    const char* what;
    std::string text;
    int64_t max;
    Texts expected;
  };
  // The limit compares the sum of sentence lengths without the joining spaces: 4 + 4 + 2 = 10
  // still fits a maximum of 10 although the chunk is 12 characters long, and 250 + 250 fits 500
  // although it is 501.
  const std::vector<Case> cases = {
      {"each sentence over the limit with the next",
       "Abcdefghi. Abcdefghij! Abcde?",
       10,
       {"Abcdefghi", "Abcdefghij", "Abcde"}},
      {"300 + 300 exceeds 500", s300 + ". " + s300 + ".", 500, {s300, s300}},
      {"250 + 250 does not exceed 500", s250 + ". " + s250 + ".", 500, {s250 + " " + s250}},
      {"joining spaces are not counted", "aaaa. bbbb. cc", 10, {"aaaa bbbb cc"}},
      {"a long sentence is never cut", s2000 + ".", 500, {s2000}},
      {"long sentence between short ones", "x. " + s2000 + ". y", 500, {"x", s2000, "y"}},
      {"no sentence marks", "just one line", 500, {"just one line"}},
      {"white space only", " \n\t ", 500, {}},
      {"zero maximum means 500", s250 + ". " + s250 + ". z", 0, {s250 + " " + s250, "z"}},
      {"negative maximum means 500", s300 + ". " + s300, -7, {s300, s300}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunkDocument(c.text, c.max), c.expected) << c.what;
}

}  // namespace
}  // namespace parlenza::kb
