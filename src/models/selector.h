#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/model_preferences.h"
#include "models/model_registry.h"

namespace parlenza::models {

/**
 * The model selector's rows for a filter: for each category that has models (in
 * display order), the models whose lower-cased name contains the lower-cased
 * filter; a category with none gets no row; a header row, then the model rows when
 * the filter is non-empty or the category is open (missing from `openState`: closed).
 */
std::vector<ListItem> buildSelectorRows(const ModelRegistry& registry, std::string_view filter,
                                        const OpenState& openState);

/** What a selector row shows. */
struct RowLabel {
  std::string text;
  bool bold = false;
  /** What a screen reader says for the row: the name and its state in words, not the
   *  marks ("SMALL (1-3B) - Good balance, collapsed", "qwen2.5:0.5b, installed"). */
  std::string spoken;
  bool operator==(const RowLabel&) const = default;
};

/**
 * Header: "⌄" (open, or any filter) or "›", two spaces, the category, bold.
 * Model: "     ✓ " (installed) or "     ↓ " and the name.
 */
RowLabel selectorRowLabel(const ListItem& row, const OpenState& openState, std::string_view filter);

/** Opens a closed category or closes an open one (a missing one counts as closed). */
void toggleCategory(OpenState& openState, const ModelCategory& category);

}  // namespace parlenza::models
