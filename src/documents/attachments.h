#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlenza::documents {

/** A file attached to the conversation, read into text once when attached. */
struct Attachment {
  std::string name;   // base name
  std::string path;   // as the file dialog returned it
  std::string kind;   // extension, lower-cased, without the dot; "" when none
  int64_t size = 0;   // bytes at attach time; 0 when unknown
  std::string text;   // extracted text; may be empty
  std::string error;  // why the file could not be read at all (no PDF support); "" otherwise

  bool operator==(const Attachment&) const = default;
};

/** The kinds that can be attached (extensions without the dot), in the order the attach
 *  dialog offers them. */
inline constexpr const char* kAttachableKinds[] = {"pdf", "docx", "doc", "pptx",
                                                   "ppt", "rtf",  "txt"};
/** Whether a file of this kind (lower-cased extension) can be attached. */
bool isAttachableKind(std::string_view kind);
/** Why a file cannot be attached: "Cannot attach <name>: only PDF, DOCX, ... files can be
 *  attached". */
std::string notAttachableText(std::string_view name);

/** Reads a file into an Attachment (size and text are empty when it cannot be read; error
 *  says why when a PDF cannot be read for want of PDF support). */
Attachment makeAttachment(const std::string& path);

/** "No attachments", or "Attached: " with up to three names and "+N more". */
std::string attachmentsLabelText(const std::vector<Attachment>& attachments);

/** Bytes of attachment text that fit a model with `contextLength` tokens (<= 0: 4096). */
int64_t attachmentBudgetBytes(int64_t contextLength);

/**
 * The attachments' texts, each after a "--- Attachment: name (KIND) ---" header, cut
 * to the budget of `contextLength`. A cut backs off to a character boundary, so the
 * block stays valid UTF-8 when the texts are. Empty texts are skipped; "" when
 * nothing is attached.
 */
std::string buildAttachmentContext(const std::vector<Attachment>& attachments,
                                   int64_t contextLength);

}  // namespace parlenza::documents
