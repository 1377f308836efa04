/*
 * Tests text extraction from Word and PowerPoint files using small ZIP archives built on the spot.
 * Each test writes its parts in a chosen order into a scratch folder and compares the exact text,
 * blanks and line feeds included. Together they fix which parts are read, in what order, and what
 * remains of broken, oversized or non-archive input.
 */
#include <gtest/gtest.h>

#include "base/strings.h"
#include "doc_test_util.h"
#include "documents/text_extraction.h"

namespace parlenza::documents {
namespace {

using test::Entries;
using test::ScratchDir;
using test::slidePart;
using test::wordPart;
using test::writeZip;

// Yields no text; it stands in the archives as a part the extractors must pass over.
const std::pair<std::string, std::string> kContentTypes{"[Content_Types].xml", "<Types/>"};

TEST(ExtractTextFromDOCX, RunsAreSpacedAndPartsEndWithALineFeed) {
  ScratchDir dir;
  writeZip(dir.file("a.docx"),
           {kContentTypes, {"word/document.xml", wordPart({"Hello", "World"})}});
  const auto r = extractTextFromDOCX(dir.file("a.docx"));
  EXPECT_TRUE(r.status);
  // Each run is followed by a space and the part by a line feed, hence the blank before the break.
  EXPECT_EQ(r.text, "Hello World \n");
  EXPECT_EQ(extractTextFromFile(dir.file("a.docx"), "DOCX"), "Hello World \n");
}

TEST(ExtractTextFromDOCX, UsesTheKnownPartsInArchiveOrder) {
  ScratchDir dir;
  writeZip(dir.file("a.docx"),
           {kContentTypes,
            {"word/footer1.xml", wordPart({"Foot"}, "w:ftr")},
            {"word/header4.xml", wordPart({"Header4"}, "w:hdr")},
            {"word/footnotes.xml", wordPart({"Note"}, "w:footnotes")},
            {"word/document.xml", wordPart({"Body"})},
            // A broken part yields what was read before the fault; later parts still count.
            {"word/header1.xml", "<w:hdr xmlns:w=\"urn:w\"><w:t>Head</w:t><w:t>cut &oops; here"},
            {"word/header3.xml", wordPart({"Three"}, "w:hdr")},
            {"word/document2.xml", wordPart({"Other"})}});
  // The footer comes first because it is first in the archive. header4, footnotes and document2
  // add nothing.
  const auto r = extractTextFromDOCX(dir.file("a.docx"));
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.text, "Foot \nBody \nHead  \nThree \n");
}

TEST(ExtractTextFromPPTX, SlidesInArchiveOrderWithoutSorting) {
  ScratchDir dir;
  writeZip(dir.file("p.pptx"),
           {kContentTypes,
            {"ppt/slides/slide10.xml", slidePart({"Ten", "ten"})},
            {"ppt/slideLayouts/slideLayout1.xml", slidePart({"Layout"})},
            {"ppt/notesSlides/notesSlide1.xml", slidePart({"Notes"})},
            {"ppt/slides/_rels/slide2.xml.rels", "<Relationships/>"},
            {"ppt/slides/slide2.xml", slidePart({"Two"})},
            {"ppt/slides/slide3.xml", "<p:sld><a:t>Half &nope;</a:t></p:sld>"}});
  const auto r = extractTextFromPPTX(dir.file("p.pptx"));
  EXPECT_TRUE(r.status);
  // Each slide ends with two line feeds. slide10 stays ahead of slide2, and the broken slide3
  // loses its text but still adds its two line feeds.
  EXPECT_EQ(r.text, "Ten ten \n\nTwo \n\n\n\n");
  EXPECT_EQ(extractTextFromFile(dir.file("p.pptx"), "pptx"), r.text);
}

TEST(OfficeArchives, FilesThatAreNotArchivesGiveAnError) {
  ScratchDir dir;
  // Starts with the ZIP signature, so checking only the first bytes would not reject it.
  test::writeBytes(dir.file("fake.docx"), "PK\x03\x04 but not really a zip file");
  for (const std::string& path : {dir.file("fake.docx"), dir.file("missing.docx")}) {
    for (const auto& r : {extractTextFromDOCX(path), extractTextFromPPTX(path)}) {
      EXPECT_FALSE(r.status) << path;
      EXPECT_EQ(r.text, "") << path;
    }
  }
}

// A part that inflates past the entry limit is read only up to the limit: the text
// before the limit is kept and nothing after it is reached.
TEST(OfficeArchives, EntryInflatingPastTheLimitIsCut) {
  ScratchDir dir;
  std::string huge = "<w:document xmlns:w=\"urn:w\"><w:body><w:t>Start</w:t>";
  // The padding alone is 4 MiB over the limit, so "Tail" lies beyond the cut.
  huge.append(kMaxArchiveEntryBytes + (4u << 20), ' ');
  huge += "<w:t>Tail</w:t></w:body></w:document>";
  writeZip(dir.file("bomb.docx"),
           {{"word/document.xml", huge}, {"word/footer1.xml", wordPart({"After"})}});
  // Frees the large buffer before extraction. This must come after writeZip, which lends the
  // buffer to libzip until the archive is closed.
  huge.clear();
  huge.shrink_to_fit();
  // Confirms the premise: the file is small on disk, so only a limit on inflated bytes can stop
  // it.
  ASSERT_LT(std::filesystem::file_size(dir.file("bomb.docx")), 1u << 20);

  const auto r = extractTextFromDOCX(dir.file("bomb.docx"));
  EXPECT_TRUE(r.status);
  // The limit applies per entry, so the footer after the cut one is still read.
  EXPECT_EQ(r.text, "Start \nAfter \n");
}

}  // namespace
}  // namespace parlenza::documents
