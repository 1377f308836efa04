#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace parlenza::prompts {

/** A reusable prompt text. Built-in prompts (`isDefault`) cannot be deleted. */
struct Prompt {
  std::string title;
  std::string content;
  std::string category;
  bool isDefault = false;

  bool operator==(const Prompt&) const = default;
};

/** The category of a prompt added without one. */
inline constexpr const char* kDefaultCategory = "General";

/** A fresh copy of the ten built-in prompts, in their order. */
std::vector<Prompt> getDefaultPrompts();

/**
 * The prompts file's text: {"prompts": [...]} with "title", "content", "category"
 * and "is_default" only when true; two-space indent, no final line break.
 */
std::string encodePrompts(const std::vector<Prompt>& prompts);

/**
 * Reads a prompts file. Unknown keys are ignored; a missing key (or null) leaves
 * the field empty. A "prompts" that is not a list, an entry that is not an object
 * or a field of the wrong type is a Decode error.
 */
base::Result<std::vector<Prompt>> decodePrompts(std::string_view text);

/**
 * The prompt library and the file it lives in. Changing operations only change
 * the list and report whether anything changed, so the caller decides where the
 * write happens (the window queues it on a background task); save() writes here
 * and now.
 */
class PromptLibrary {
 public:
  /** A library holding the built-in prompts, kept at `filePath`. */
  explicit PromptLibrary(std::string filePath);

  std::vector<Prompt> prompts;
  std::string filePath;
  /** The file at `filePath` could not be read nor moved aside at start: it holds the
   *  user's prompts and must be moved aside before anything is written there. */
  bool mustKeepAside = false;
  /** The file at `filePath` is no regular file or beyond the size limit: it stays where
   *  it is and nothing is written there this run. */
  bool leaveInPlace = false;
  /** Where loadOrCreate() moved a file it could not read; empty when it moved none. */
  std::string keptAsideAs;

  /** Replaces the list by the file's; on any failure the list is unchanged. */
  base::Status load();
  /** Writes the list to `filePath` atomically (after moving an unreadable file aside). */
  base::Status save();
  /** Moves an unreadable file out of the way before a write; an error while that fails. */
  base::Status prepareToWrite();
  /** The file's text for the current list. */
  std::string encode() const { return encodePrompts(prompts); }

  /**
   * Start-up: loads the file. When there is none, or it cannot be read or decoded,
   * the built-in set is written in its place; an existing file is kept aside first
   * and is never overwritten when that fails. Returns the failure, if any.
   */
  base::Status loadOrCreate();

  /** Appends a user prompt ("General" without a category). False, and nothing added,
   *  when the title or the content is empty. */
  bool addPrompt(std::string title, std::string content, std::string category);
  /** Changes a prompt, keeping whether it is built in; an empty category stays empty.
   *  False when the position is outside the list or the title or content is empty. */
  bool editPrompt(int index, std::string title, std::string content, std::string category);
  /** Removes a user prompt. False for a position outside the list or a built-in prompt. */
  bool deletePrompt(int index);

  /** Makes `path` the library's file for the rest of the run and writes the list there. */
  base::Status moveTo(std::string path);
};

/**
 * The input text after inserting a prompt: a space is put between them unless the
 * text is empty or ends with a space or a line feed.
 */
std::string insertPromptIntoText(std::string_view current, std::string_view content);

/** A prompt's content as the manager lists it: over 100 bytes, its first 97
 *  (whole characters) and "...". */
std::string contentPreview(std::string_view content);

}  // namespace parlenza::prompts
