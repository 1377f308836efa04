#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parlenza::appcore {

/**
 * The prompts sent in this run, stepped through with Up and Down in the input.
 * Stepping up from the text being written keeps that text as a draft, and stepping
 * down past the newest prompt brings it back, so nothing typed is lost.
 */
class PromptHistory {
 public:
  /** A prompt was sent: it becomes the newest entry, and the position moves past it. */
  void record(std::string entry);
  /** Up: the older entry to show, or nullopt when there is none (nothing changes). */
  std::optional<std::string> up(const std::string& currentText);
  /** Down: the newer entry to show, the draft after the newest one, or nullopt at the end. */
  std::optional<std::string> down();

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  // entries_.size() means "past the newest entry": the draft's place.
  std::size_t position_ = 0;
  std::string draft_;
};

}  // namespace parlenza::appcore
