#include <gtest/gtest.h>

#include "base/strings.h"
#include "doc_test_util.h"
#include "documents/text_extraction.h"
#include "pdf_maker.h"

namespace parlenza::documents {
namespace {

using test::makePdf;
using test::ScratchDir;
using test::writeBytes;

TEST(ExtractTextFromPDF, PagesAreTrimmedAndSeparatedByABlankLine) {
  ScratchDir dir;
  writeBytes(dir.file("three.pdf"), makePdf({{"Page one text"}, {}, {"Page three text"}}));
  // The empty middle page still adds its blank line.
  EXPECT_EQ(extractTextFromPDF(dir.file("three.pdf")), "Page one text\n\n\n\nPage three text");
  EXPECT_EQ(extractTextFromFile(dir.file("three.pdf"), "PDF"),
            "Page one text\n\n\n\nPage three text");

  writeBytes(dir.file("lines.pdf"), makePdf({{"First line", "Second line"}}));
  const std::string text = extractTextFromPDF(dir.file("lines.pdf"));
  EXPECT_TRUE(base::startsWith(text, "First line")) << text;
  EXPECT_TRUE(base::endsWith(text, "Second line")) << text;
  EXPECT_TRUE(base::contains(text, "\n")) << text;
}

TEST(ExtractTextFromPDF, UnopenableFilesFallBackToTheirRawText) {
  ScratchDir dir;
  // Encrypted with the standard handler: the empty user password does not match /U,
  // so the reader reports the document as locked.
  const std::string key(64, 'A');
  const std::string encrypted = makePdf(
      {{"Secret words"}},
      " /Encrypt 6 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]",
      {"<< /Filter /Standard /V 1 /R 2 /O <" + key + "> /U <" + key + "> /P -4 >>"});
  using namespace std::string_literals;
  const std::string garbage = "%PDF-1.7\nnot \x01\x02 really a\x00 document"s;
  for (const auto& [name, bytes] : {std::pair{"locked.pdf", encrypted}, {"garbage.pdf", garbage}}) {
    writeBytes(dir.file(name), bytes);
    EXPECT_EQ(extractTextFromPDF(dir.file(name)), bestEffortBinaryText(bytes)) << name;
  }
  EXPECT_TRUE(base::contains(extractTextFromPDF(dir.file("locked.pdf")), "Secret words"));
  EXPECT_EQ(extractTextFromPDF(dir.file("garbage.pdf")), "%PDF-1.7 not really a document");

  EXPECT_EQ(extractTextFromPDF(dir.file("missing.pdf")), "");
  EXPECT_EQ(extractTextFromPDF(dir.file("")), "");
}

}  // namespace
}  // namespace parlenza::documents
