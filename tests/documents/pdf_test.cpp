/*
 * Runs the PDF reader on small documents built in memory and written to a scratch folder. The
 * first tests look at page layout and at the fallback to raw text for files that cannot be opened;
 * the later ones look at the shared object that does the reading, first as found beside the
 * program and then with its folder redirected to places where loading fails. The folder override
 * is state of the whole process, so the test that sets it must also take it back.
 */
#include <gtest/gtest.h>

#include <link.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "doc_test_util.h"
#include "documents/attachments.h"
#include "documents/pdf_module.h"
#include "documents/text_extraction.h"
#include "pdf_maker.h"
#include "platform/platform.h"

namespace parlenza::documents {
namespace {

using test::makePdf;
using test::ScratchDir;
using test::writeBytes;

TEST(ExtractTextFromPDF, PagesAreTrimmedAndSeparatedByABlankLine) {
  ScratchDir dir;
  writeBytes(dir.file("three.pdf"), makePdf({{"Page one text"}, {}, {"Page three text"}}));
  // The empty middle page still adds its blank line.
  const ExtractedText three = extractTextFromPDF(dir.file("three.pdf"));
  EXPECT_TRUE(three.status.ok());
  // Four line breaks come from two separators around nothing: page one, a blank line, the empty
  // page, a blank line, page three.
  EXPECT_EQ(three.text, "Page one text\n\n\n\nPage three text");
  EXPECT_EQ(extractTextFromFile(dir.file("three.pdf"), "PDF"),
            "Page one text\n\n\n\nPage three text");

  writeBytes(dir.file("lines.pdf"), makePdf({{"First line", "Second line"}}));
  // Only the two ends and some line break between them are checked, which leaves the exact spacing
  // of lines within a page to the PDF library.
  const std::string text = extractTextFromPDF(dir.file("lines.pdf")).text;
  EXPECT_TRUE(base::startsWith(text, "First line")) << text;
  EXPECT_TRUE(base::endsWith(text, "Second line")) << text;
  EXPECT_TRUE(base::contains(text, "\n")) << text;
}

TEST(ExtractTextFromPDF, UnopenableFilesFallBackToTheirRawText) {
  ScratchDir dir;
  // Encrypted with the standard handler: the empty user password does not match /U,
  // so the reader reports the document as locked.
  const std::string key(64, 'A');
  // With one page makePdf numbers the catalog 1, the page tree 2, the font 3, the page 4 and its
  // content 5, so the first extra object is 6, the number /Encrypt refers to. A second page would
  // move it to 8.
  const std::string encrypted = makePdf(
      {{"Secret words"}},
      " /Encrypt 6 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]",
      {"<< /Filter /Standard /V 1 /R 2 /O <" + key + "> /U <" + key + "> /P -4 >>"});
  using namespace std::string_literals;
  // The zero byte before " document" needs the s literal, since a plain C string would end there.
  const std::string garbage = "%PDF-1.7\nnot \x01\x02 really a\x00 document"s;
  for (const auto& [name, bytes] : {std::pair{"locked.pdf", encrypted}, {"garbage.pdf", garbage}}) {
    writeBytes(dir.file(name), bytes);
    EXPECT_EQ(extractTextFromPDF(dir.file(name)).text, bestEffortBinaryText(bytes)) << name;
  }
  // makePdf writes page content uncompressed and does not encrypt it, so the drawn words can be
  // found in the raw bytes of the locked file.
  EXPECT_TRUE(base::contains(extractTextFromPDF(dir.file("locked.pdf")).text, "Secret words"));
  EXPECT_EQ(extractTextFromPDF(dir.file("garbage.pdf")).text, "%PDF-1.7 not really a document");

  // A path that cannot be read as a file counts as having no text, not as an error, unlike a
  // module that fails to load.
  for (const std::string& path : {dir.file("missing.pdf"), dir.file("")}) {
    const ExtractedText none = extractTextFromPDF(path);
    EXPECT_EQ(none.text, "") << path;
    EXPECT_TRUE(none.status.ok()) << path;
  }
}

// Paths of the shared objects loaded into this process.
std::vector<std::string> loadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        // The callback is a plain function pointer, so the lambda can capture nothing and gets the
        // vector through the void pointer.
        static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        // Zero asks for the next object; any other value would end the walk at the first one.
        return 0;
      },
      &names);
  return names;
}

TEST(ExtractTextFromPDF, ReadsThroughTheModuleBesideTheProgram) {
  ScratchDir dir;
  writeBytes(dir.file("one.pdf"), makePdf({{"Module text"}}));
  // The list of loaded objects is taken after this read, so that a module loaded only on first use
  // is in it.
  ASSERT_EQ(extractTextFromPDF(dir.file("one.pdf")).text, "Module text");
  const auto module =
      std::filesystem::path(platform::executablePath()).parent_path() / kPdfModuleFileName;
  const auto loaded = loadedObjects();
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), module.string()), loaded.end()) << module;
}

TEST(ExtractTextFromPDF, WithoutTheModuleTheReadFailsAndSaysWhy) {
  ScratchDir dir;
  writeBytes(dir.file("doc.pdf"), makePdf({{"Unread text"}}));
  parlenza::test::writeFile(dir.file("broken/parlenza_pdf.so"), "not a shared object");
  struct Case {
    std::string folder;
    std::string loaderSays;
  };
  const std::vector<Case> cases = {
      {dir.file("nowhere"), "No such file or directory"},
      {dir.file("broken"), "file too short"},
  };
  // The destructor also runs when an ASSERT leaves the test early; without it later tests in this
  // process would look for the module in the scratch folders.
  struct Restore {
    ~Restore() { setPdfModuleFolderForTesting(std::nullopt); }
  } restore;
  for (const Case& c : cases) {
    setPdfModuleFolderForTesting(c.folder);
    const std::string module = c.folder + "/parlenza_pdf.so";
    const ExtractedText read = extractTextFromPDF(dir.file("doc.pdf"));
    EXPECT_EQ(read.text, "") << c.folder;
    ASSERT_FALSE(read.status.ok()) << c.folder;
    const std::string& error = read.status.error().message();
    // The message names the full path tried and then quotes the loader's reason inside the
    // parentheses, so both ends are fixed and only the middle varies by case.
    EXPECT_TRUE(base::startsWith(error, "PDF support is not installed (" + module + ": ")) << error;
    EXPECT_TRUE(base::contains(error, c.loaderSays)) << error;
    EXPECT_TRUE(base::endsWith(error, ")")) << error;

    const Attachment attached = makeAttachment(dir.file("doc.pdf"));
    // The attachment carries the reader's message unchanged, with no text beside it.
    EXPECT_EQ(attached.error, error);
    EXPECT_EQ(attached.text, "");
  }
  // The size checks come first: a missing file is no error.
  EXPECT_TRUE(extractTextFromPDF(dir.file("missing.pdf")).status.ok());
}

}  // namespace
}  // namespace parlenza::documents
