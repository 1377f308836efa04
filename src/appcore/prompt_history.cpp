/*
 * Steps an index through sent prompts, from the draft's place just past the newest down to 0.
 */
#include "appcore/prompt_history.h"

namespace parlenza::appcore {

void PromptHistory::record(std::string entry) {
  entries_.push_back(std::move(entry));
  position_ = entries_.size();
  draft_.clear();
}

std::optional<std::string> PromptHistory::up(const std::string& currentText) {
  if (position_ == 0 || entries_.empty()) return std::nullopt;
  // Saved only when leaving the draft's place, so a recalled entry never overwrites it.
  if (position_ == entries_.size()) draft_ = currentText;
  --position_;
  return entries_[position_];
}

std::optional<std::string> PromptHistory::down() {
  if (position_ >= entries_.size()) return std::nullopt;
  ++position_;
  return position_ < entries_.size() ? entries_[position_] : draft_;
}

}  // namespace parlenza::appcore
