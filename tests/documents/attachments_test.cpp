/*
 * Tests how attached files are turned into a label for display and into text blocks for a model's
 * context. The context length sets a byte budget, and the blocks are added in order until that
 * budget is used up. The expected strings are built from a header helper, so the cutting tests can
 * work out exactly how many bytes are left for the text.
 */
#include "documents/attachments.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "doc_test_util.h"

namespace parlenza::documents {
namespace {

Attachment named(std::string name, std::string kind = "txt", std::string text = "text") {
  Attachment a;
  a.name = std::move(name);
  // Reads a.name rather than name, which was moved from on the line above.
  a.path = "/files/" + a.name;
  a.kind = std::move(kind);
  a.text = std::move(text);
  return a;
}

// The kind is used as given, so callers pass it in the upper case they expect in the output.
std::string header(const std::string& name, const std::string& kind) {
  return "\n\n--- Attachment: " + name + " (" + kind + ") ---\n";
}

TEST(Attachments, LabelText) {
  const std::vector<std::string> names = {"a.pdf", "b.txt", "c.docx", "d.ppt", "e.rtf"};
  const std::vector<std::string> expected = {
      "No attachments",
      "Attached: a.pdf",
      "Attached: a.pdf, b.txt",
      "Attached: a.pdf, b.txt, c.docx",
      "Attached: a.pdf, b.txt, c.docx, +1 more",
      "Attached: a.pdf, b.txt, c.docx, +2 more",
  };
  std::vector<Attachment> list;
  // Checks the label before adding the next name, so every length from 0 to 5 is covered.
  for (std::size_t n = 0; n <= names.size(); ++n) {
    EXPECT_EQ(attachmentsLabelText(list), expected[n]);
    if (n < names.size()) list.push_back(named(names[n]));
  }
}

// The rows fit twice the larger of c - 512 and c / 2, and at least 512: 2048 gives 1536 * 2 =
// 3072, and 1023 gives 511 * 2 = 1022. Zero and negative lengths count as 4096.
TEST(Attachments, BudgetFromContextLength) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {4096, 7168}, {2048, 3072}, {8192, 15360}, {1000, 1000}, {300, 512},
      {1024, 1024}, {1023, 1022}, {0, 7168},     {-5, 7168},   {1, 512}};
  for (auto [context, budget] : cases) EXPECT_EQ(attachmentBudgetBytes(context), budget) << context;
}

TEST(Attachments, ContextBlocks) {
  EXPECT_EQ(buildAttachmentContext({}, 4096), "");
  EXPECT_EQ(buildAttachmentContext({named("notes.txt", "txt", "abc")}, 4096),
            "\n\n--- Attachment: notes.txt (TXT) ---\nabc");
  // Empty texts are skipped; the same file attached twice is sent twice.
  EXPECT_EQ(buildAttachmentContext({named("x.pdf", "pdf", "one"), named("e.doc", "doc", ""),
                                    named("x.pdf", "pdf", "one"), named("noext", "", "two")},
                                   4096),
            header("x.pdf", "PDF") + "one" + header("x.pdf", "PDF") + "one" + header("noext", "") +
                "two");
}

TEST(Attachments, ContextIsCutToTheBudget) {
  // c = 300: budget 512, the text fills what the header leaves.
  const std::string text(1000, 'z');
  const std::string out =
      buildAttachmentContext({named("big.txt", "txt", text), named("later.txt")}, 300);
  const std::string h = header("big.txt", "TXT");
  // The header takes 36 bytes, which leaves 476 of the 512 for the text.
  EXPECT_EQ(out, h + text.substr(0, 512 - h.size()));
  EXPECT_EQ(out.size(), 512u);

  // A header that would reach the budget stops everything from there on.
  const std::string longName = std::string(480, 'n') + ".txt";
  // The long header is 513 bytes by itself. c.txt would still fit, but nothing after the stop is
  // sent.
  EXPECT_EQ(buildAttachmentContext(
                {named("a.txt", "txt", "abc"), named(longName), named("c.txt", "txt", "xyz")}, 300),
            header("a.txt", "TXT") + "abc");

  // A text that fills the budget exactly ends the block.
  const std::string exact(512 - h.size(), 'e');
  EXPECT_EQ(buildAttachmentContext({named("big.txt", "txt", exact), named("c.txt")}, 300),
            h + exact);
}

TEST(Attachments, CutNeverSplitsACharacter) {
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";  // é
  const std::string h = header("ee.txt", "TXT");
  // The header is 35 bytes, leaving 477. That holds 238 two-byte characters, 476 bytes, so the
  // output ends at 511.
  ASSERT_EQ((512 - h.size()) % 2, 1u);  // the budget ends inside an é
  const std::string out =
      buildAttachmentContext({named("ee.txt", "txt", accents), named("c.txt")}, 300);
  EXPECT_EQ(out.size(), 511u);
  EXPECT_TRUE(base::isValidUtf8(out));
  EXPECT_EQ(out, h + accents.substr(0, 511 - h.size()));
}

TEST(Attachments, MakeAttachmentReadsNameKindSizeAndText) {
  test::ScratchDir dir;
  test::writeBytes(dir.file("Notes.Final.TXT"), "hello\n");
  const Attachment a = makeAttachment(dir.file("Notes.Final.TXT"));
  EXPECT_EQ(a.name, "Notes.Final.TXT");
  EXPECT_EQ(a.path, dir.file("Notes.Final.TXT"));
  // The kind is the part after the last dot, in lower case; "Final" stays in the name only.
  EXPECT_EQ(a.kind, "txt");
  EXPECT_EQ(a.size, 6);
  EXPECT_EQ(a.text, "hello\n");

  // A file that can't be read still gives an attachment with its name and kind, but with no text,
  // so the context builder skips it.
  const Attachment missing = makeAttachment(dir.file("gone.pdf"));
  EXPECT_EQ(missing.name, "gone.pdf");
  EXPECT_EQ(missing.kind, "pdf");
  EXPECT_EQ(missing.size, 0);
  EXPECT_EQ(missing.text, "");
}

}  // namespace
}  // namespace parlenza::documents
