/*
 * Keeps a list of reusable prompt texts in memory and stores it as a JSON file. Start-up goes
 * through loadOrCreate(), which reads and decodes the file or falls back to the built-in set, and
 * records in two flags what may be done with a file it could not read. save() consults those flags
 * through prepareToWrite() before it encodes and writes the list. Adding, editing and deleting
 * touch only the list in memory, so a change reaches the disk with a later save().
 */
#include "prompts/prompt_library.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/utf8.h"

namespace parlenza::prompts {

using base::Error;
using base::ErrorKind;
using nlohmann::json;

// The flag set on these entries blocks deletePrompt() but not editPrompt(), so a reworded built-in
// still cannot be removed.
std::vector<Prompt> getDefaultPrompts() {
  return {
      {"Explain Like I'm 5",
       "Explain this concept in simple terms that a 5-year-old could understand:", "Learning",
       true},
      {"Code Review",
       "Please review this code for best practices, potential bugs, and improvements:",
       "Development", true},
      {"Summarize Text",
       "Please provide a concise summary of the following text, highlighting the key points:",
       "Writing", true},
      {"Debug Code",
       "Help me debug this code. It's supposed to [describe expected behavior] but instead "
       "[describe actual behavior]:",
       "Development", true},
      {"Writing Assistant", "Help me improve this text for clarity, grammar, and style:", "Writing",
       true},
      {"Brainstorm Ideas", "Help me brainstorm creative ideas for:", "Creative", true},
      {"Explain Error",
       "I'm getting this error message. Please explain what it means and how to fix it:",
       "Development", true},
      {"Create Test Cases",
       "Generate comprehensive test cases for the following functionality:", "Development", true},
      {"Language Translation",
       "Translate the following text to [target language], maintaining the tone and context:",
       "Language", true},
      {"Data Analysis",
       "Analyze this data and provide insights about patterns, trends, and anomalies:", "Analysis",
       true},
  };
}

std::string encodePrompts(const std::vector<Prompt>& prompts) {
  base::JsonWriter w;
  w.beginObject();
  w.key("prompts");
  w.beginArray();
  for (const Prompt& p : prompts) {
    w.beginObject();
    w.key("title");
    w.value(p.title);
    w.key("content");
    w.value(p.content);
    w.key("category");
    w.value(p.category);
    // Leaving the key out loses nothing, because decodePrompts() reads a missing flag as false.
    if (p.isDefault) {
      w.key("is_default");
      w.value(true);
    }
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

namespace {

Error shapeError(const std::string& where, const char* expected) {
  return base::jsonShapeError("prompts file", where, expected);
}

base::Status readString(const json& obj, const char* key, const std::string& where,
                        std::string& out) {
  return base::readJsonString(obj, key, "prompts file", where, out);
}

}  // namespace

// Stops at the first problem and returns no partial list. An empty document object or a null root
// is not an error: it gives an empty list, which load() then takes over in place of the built-ins.
base::Result<std::vector<Prompt>> decodePrompts(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return Error("prompts file: " + parsed.error().message(), ErrorKind::Decode);
  const json& root = *parsed;
  std::vector<Prompt> prompts;
  if (root.is_null()) return prompts;
  if (!root.is_object()) return shapeError("the file", "an object");
  auto list = root.find("prompts");
  if (list == root.end() || list->is_null()) return prompts;
  if (!list->is_array()) return shapeError("prompts", "a list");
  prompts.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& entry = (*list)[i];
    // Names the entry in error messages, counted from zero: a bad flag in the third entry is
    // reported at "prompts[2].is_default".
    const std::string where = "prompts[" + std::to_string(i) + "]";
    Prompt p;
    if (!entry.is_null()) {
      if (!entry.is_object()) return shapeError(where, "an object");
      // Each key is paired with a pointer into `p`, so one loop fills the three fields and the
      // first one of the wrong type ends the decoding.
      for (auto [key, field] : {std::pair{"title", &p.title}, std::pair{"content", &p.content},
                                std::pair{"category", &p.category}})
        if (auto s = readString(entry, key, where, *field); !s) return s.error();
      auto flag = entry.find("is_default");
      if (flag != entry.end() && !flag->is_null()) {
        if (!flag->is_boolean()) return shapeError(where + ".is_default", "true or false");
        p.isDefault = flag->get<bool>();
      }
    }
    // A null entry is added too, as a prompt with empty fields, so the entries after it keep their
    // positions.
    prompts.push_back(std::move(p));
  }
  return prompts;
}

PromptLibrary::PromptLibrary(std::string path)
    : prompts(getDefaultPrompts()), filePath(std::move(path)) {}

// The text is decoded into a separate value and assigned last, which is what keeps the current
// list intact on failure.
base::Status PromptLibrary::load() {
  auto bytes = base::readStoredFile(filePath);
  if (!bytes) return bytes.error();
  auto decoded = decodePrompts(*bytes);
  if (!decoded) return decoded.error();
  prompts = std::move(decoded).value();
  return {};
}

base::Status PromptLibrary::prepareToWrite() {
  if (leaveInPlace)
    return Error("the prompts file " + filePath + " could not be read and is left untouched",
                 ErrorKind::Refused);
  if (!mustKeepAside) return {};
  // With nothing at the path there is nothing to preserve, and the flag is simply cleared. If the
  // move fails, the flag stays set and the next save() tries again.
  if (base::fileExists(filePath) || base::isDirectory(filePath)) {
    auto aside = base::keepAside(filePath);
    if (!aside)
      return Error::wrap("cannot move the unreadable prompts file " + filePath + " aside",
                         aside.error());
  }
  mustKeepAside = false;
  return {};
}

base::Status PromptLibrary::save() {
  if (auto ready = prepareToWrite(); !ready) return ready;
  return base::saveFileAtomically(filePath, encode());
}

// Sorts load failures by kind. Refused must be tested first, since the later branch would move the
// file; NotFound skips straight to writing the built-ins; other failures, such as a Decode error,
// move the file aside before that write.
base::Status PromptLibrary::loadOrCreate() {
  base::Status loaded = load();
  if (loaded) return {};
  if (loaded.error().is(ErrorKind::Refused)) {
    // A pipe, a device or a file beyond the limit: left where it is, never written over.
    base::logf("Could not load prompts %s: %s\n", filePath.c_str(),
               loaded.error().message().c_str());
    prompts = getDefaultPrompts();
    leaveInPlace = true;
    return Error::wrap("prompts file " + filePath + " left untouched", loaded.error());
  }
  if (!loaded.error().is(ErrorKind::NotFound)) {
    base::logf("Could not load prompts %s: %s\n", filePath.c_str(),
               loaded.error().message().c_str());
    // The user's prompts may still be in there: move them out of the way first.
    auto aside = base::keepAside(filePath);
    if (!aside) {
      // Work on with the built-ins, but never write over the file this run could not read.
      prompts = getDefaultPrompts();
      // Makes each later save() retry the move through prepareToWrite() before it writes.
      mustKeepAside = true;
      return Error::wrap("prompts file " + filePath + " left untouched", aside.error());
    }
    keptAsideAs = *aside;
  }
  prompts = getDefaultPrompts();
  // The result is that of the write alone: after a successful move and save the caller gets
  // success, and only `keptAsideAs` and the log tell that a file was unreadable.
  return save();
}

bool PromptLibrary::addPrompt(std::string title, std::string content, std::string category) {
  if (title.empty() || content.empty()) return false;
  if (category.empty()) category = kDefaultCategory;
  // Appending leaves the positions of existing prompts valid.
  prompts.push_back({std::move(title), std::move(content), std::move(category), false});
  return true;
}

bool PromptLibrary::editPrompt(int index, std::string title, std::string content,
                               std::string category) {
  if (index < 0 || static_cast<std::size_t>(index) >= prompts.size()) return false;
  if (title.empty() || content.empty()) return false;
  Prompt& p = prompts[static_cast<std::size_t>(index)];
  p.title = std::move(title);
  p.content = std::move(content);
  p.category = std::move(category);
  return true;
}

bool PromptLibrary::deletePrompt(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= prompts.size()) return false;
  if (prompts[static_cast<std::size_t>(index)].isDefault) return false;
  // Later prompts move down by one, so positions held by a caller are stale afterwards: with 12
  // prompts, deleting position 10 turns 11 into 10.
  prompts.erase(prompts.begin() + index);
  return true;
}

// The flag belongs to the old path and is cleared before save(); otherwise prepareToWrite() would
// move aside whatever lies at the new one. The new path stays in force even if the write fails.
base::Status PromptLibrary::moveTo(std::string path) {
  // The unreadable file stays where it is; the library goes elsewhere.
  mustKeepAside = false;
  filePath = std::move(path);
  return save();
}

std::string insertPromptIntoText(std::string_view current, std::string_view content) {
  std::string text(current);
  // Other endings, a tab included, get the space: "Fix" and "this" give "Fix this", while "Fix "
  // gains no second one.
  if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
  text += content;
  return text;
}

std::string contentPreview(std::string_view content) {
  // The 97 bytes kept and the three dots add up to the limit of 100, so a shortened preview never
  // exceeds it.
  return base::truncateUtf8(content, 100, 97);
}

}  // namespace parlenza::prompts
