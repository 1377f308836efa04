// Text out of the XML parts of Word and PowerPoint archives.

#include <zip.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/dynamic_library.h"
#include "base/strings.h"
#include "documents/text_extraction.h"

namespace parlenza::documents {
namespace {

// What textElements adds for a text element that breaks off in the middle.
enum class OnFailedElement { AddSpace, AddNothing };

// Collects the text of each element whose local name is "t", with a space after each. The reader
// works directly on the bytes of `xml`, which must stay alive and unchanged during the call.
// Malformed or cut XML ends the loop, and the text gathered before that point is still returned.
std::string textElements(std::string_view xml, OnFailedElement onFailure) {
  // Namespace processing is off so that a part with an undeclared prefix still reads:
  // only the local name matters.
  QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
  reader.setNamespaceProcessing(false);
  std::string out;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    const auto name = reader.qualifiedName();
    // lastIndexOf gives -1 without a prefix, so mid(0) keeps the whole name: "w:t" and "t" both
    // match.
    const auto colon = name.lastIndexOf(QLatin1Char(':'));
    if (name.mid(colon + 1) != QLatin1String("t")) continue;
    const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
    // The broken element's own partial text is dropped.
    if (reader.hasError()) {
      if (onFailure == OnFailedElement::AddSpace) out += ' ';
      break;
    }
    out += text.toStdString();
    out += ' ';
  }
  return out;
}

// The ZIP library is loaded with the first office document read.
// clang-format off
#define PARLENZA_ZIP_FUNCTIONS(X)                                                      \
  X(zip_open) X(zip_discard) X(zip_get_num_entries) X(zip_get_name) X(zip_fopen_index) \
  X(zip_fread) X(zip_fclose) X(zip_error_init_with_code) X(zip_error_strerror)         \
  X(zip_error_fini)
// clang-format on

struct ZipLibrary {
  // One list declares the members and looks them up, so a library function needed here is added to
  // PARLENZA_ZIP_FUNCTIONS only.
  PARLENZA_ZIP_FUNCTIONS(PARLENZA_LIBRARY_MEMBER)
  std::string problem;
  void findAll(base::DynamicLibrary& so) { PARLENZA_ZIP_FUNCTIONS(PARLENZA_LIBRARY_FIND) }
};

const ZipLibrary& zip() {
  return base::loadLibraryTable<ZipLibrary>(PARLENZA_LIBZIP_SONAME, "ZIP library");
}

struct ArchiveCloser {
  // The archive is only read, so it is discarded, which frees it without writing anything back.
  void operator()(zip_t* z) const { zip().zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip().zip_fclose(f); }
};

base::Result<Archive> openArchive(const std::string& path) {
  // Must come before the first call through the table, whose functions may not have been found.
  if (const std::string& problem = zip().problem; !problem.empty())
    return base::Error("cannot open archive: " + problem, base::ErrorKind::Decode);
  // A failed zip_open leaves no archive to ask for its error, only this code. The message belongs
  // to `err`, so it is copied before zip_error_fini releases it.
  int code = 0;
  zip_t* z = zip().zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t err;
    zip().zip_error_init_with_code(&err, code);
    std::string text = "cannot open archive: ";
    text += zip().zip_error_strerror(&err);
    zip().zip_error_fini(&err);
    return base::Error(std::move(text), base::ErrorKind::Decode);
  }
  return Archive(z);
}

/**
 * Up to kMaxArchiveEntryBytes of one entry; nullopt when it cannot be opened or
 * read. A longer entry is cut at the limit (its XML then ends early, keeping the
 * text read so far), so a small entry that inflates enormously costs no more.
 */
std::optional<std::string> readEntry(zip_t* archive, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, EntryCloser> file(zip().zip_fopen_index(archive, index, 0));
  if (!file) return std::nullopt;
  std::string data;
  constexpr std::size_t kStep = 1 << 16;
  while (data.size() < kMaxArchiveEntryBytes) {
    // The last step shrinks to what is left, so the data never grows past the limit.
    const std::size_t want = std::min(kStep, kMaxArchiveEntryBytes - data.size());
    const std::size_t old = data.size();
    data.resize(old + want);
    const zip_int64_t got = zip().zip_fread(file.get(), data.data() + old, want);
    // An error partway discards what was already read; extractParts then skips the entry.
    if (got < 0) return std::nullopt;
    // A read may deliver fewer bytes than asked for, so the unused tail is cut off before the next
    // one appends.
    data.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return data;
}

// Joins the text of the entries that `select` accepts, in the order the archive lists them, with
// `separator` after each, the last included. Only a failure to open the archive is reported as an
// error; an entry that cannot be read is left out and the rest still count.
template <class Select, class Extract>
ExtractedText extractParts(const std::string& path, Select select, Extract extract,
                           std::string_view separator) {
  auto archive = openArchive(path);
  if (!archive) return {"", archive.error()};
  std::string out;
  const zip_int64_t count = zip().zip_get_num_entries(archive->get(), 0);
  // The limit is tested between entries, not within one, so the result can pass it by the last
  // part's text.
  for (zip_int64_t i = 0; i < count && out.size() < kMaxExtractedTextBytes; ++i) {
    const char* name = zip().zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), 0);
    if (!name || !select(std::string_view(name))) continue;
    auto data = readEntry(archive->get(), static_cast<zip_uint64_t>(i));
    if (!data) continue;
    out += extract(*data);
    out += separator;
  }
  return {std::move(out), {}};
}

// Names must match in full, so further headers such as "word/header4.xml" are not read.
bool isWordTextPart(std::string_view name) {
  static constexpr std::string_view kParts[] = {
      "word/document.xml", "word/header1.xml", "word/header2.xml", "word/header3.xml",
      "word/footer1.xml",  "word/footer2.xml", "word/footer3.xml"};
  for (auto p : kParts)
    if (name == p) return true;
  return false;
}

// Accepts "ppt/slides/slide1.xml" but not "ppt/slides/_rels/slide1.xml.rels", which fails both
// tests.
bool isSlidePart(std::string_view name) {
  return base::startsWith(name, "ppt/slides/slide") && base::endsWith(name, ".xml");
}

}  // namespace

// Differs from the slide version only when an element breaks off: after a complete "Hi" this one
// returns "Hi" and two spaces, the other "Hi" and one.
std::string extractTextFromWordXML(std::string_view xml) {
  return textElements(xml, OnFailedElement::AddSpace);
}

std::string extractTextFromPptSlideXML(std::string_view xml) {
  return textElements(xml, OnFailedElement::AddNothing);
}

ExtractedText extractTextFromDOCX(const std::string& path) {
  return extractParts(path, isWordTextPart, extractTextFromWordXML, "\n");
}

// Slides are set apart by a blank line, where Word parts get a single line break.
ExtractedText extractTextFromPPTX(const std::string& path) {
  return extractParts(path, isSlidePart, extractTextFromPptSlideXML, "\n\n");
}

}  // namespace parlenza::documents
