#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlenza::documents {

/**
 * Limits that keep a hostile or huge file from exhausting memory. Past a limit an
 * extractor returns the text gathered so far (or ""), never allocating more.
 */
/** Largest file read (plain text, RTF, binary, PDF); a larger file gives "". */
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;  // 256 MiB
/** Most bytes decompressed from one archive entry (a DOCX or PPTX part). */
inline constexpr std::size_t kMaxArchiveEntryBytes = std::size_t{64} << 20;  // 64 MiB
/** Text from one document stops growing once past this (PDF pages, archive parts). */
inline constexpr std::size_t kMaxExtractedTextBytes = std::size_t{256} << 20;  // 256 MiB

/** Text with the failure that cut it short, if any. */
struct ExtractedText {
  std::string text;
  base::Status status;
};

/**
 * The text of a file by its kind (extension without the dot, any case): txt and
 * unknown kinds verbatim, rtf, pdf, docx, pptx through their extractors, doc and
 * ppt as best-effort text of the raw bytes. An unreadable file gives "".
 */
std::string extractTextFromFile(const std::string& path, std::string_view kind);

/**
 * The text of each page, trimmed, pages separated by a blank line. A file the PDF
 * reader cannot open (damaged, or locked by a password) gives the best-effort text
 * of its raw bytes; a missing file or one over kMaxFileBytes gives "". When the PDF
 * module cannot be loaded: "" and "PDF support is not installed (<why>)".
 */
ExtractedText extractTextFromPDF(const std::string& path);

/** The text of the document, header and footer parts (1-3), each followed by a line feed,
 *  in archive order. Not an archive: "" and the error. */
ExtractedText extractTextFromDOCX(const std::string& path);

/** The text of every ppt/slides/slide*.xml part in archive order, each followed by a
 *  blank line. Not an archive: "" and the error. */
ExtractedText extractTextFromPPTX(const std::string& path);

/** The character data of every "t" element (any prefix), each followed by a space; stops
 *  at the first XML error with what it has. */
std::string extractTextFromWordXML(std::string_view xml);

/** As extractTextFromWordXML, except that an element whose content fails adds nothing. */
std::string extractTextFromPptSlideXML(std::string_view xml);

/** RTF source without hex escapes, control words and braces, words joined by single spaces;
 *  a Unicode escape (\uN and its fallback) gives its character; bytes that are not UTF-8
 *  (a raw byte of the file's code page) become U+FFFD. */
std::string extractTextFromRTF(std::string_view rtf);

/** Every printable run of the bytes read as UTF-8, joined by single spaces. */
std::string bestEffortBinaryText(std::string_view bytes);

}  // namespace parlenza::documents
