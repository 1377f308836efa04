/*
 * Turns the model registry into the flat list of rows the selector shows, and gives each row its
 * label. Building and labelling both read the caller's OpenState through the same lookup and let a
 * filter open a category, so arrow and rows agree when both get the same arguments. toggleCategory
 * changes only that state; the rows have to be built again afterwards.
 */
#include "models/selector.h"

#include "base/strings.h"

namespace parlenza::models {
namespace {

bool isOpen(const OpenState& state, const ModelCategory& category) {
  auto it = state.find(category);
  return it != state.end() && it->second;
}

}  // namespace

std::vector<ListItem> buildSelectorRows(const ModelRegistry& registry, std::string_view filter,
                                        const OpenState& openState) {
  const std::string needle = base::foldCase(filter);
  std::vector<ListItem> rows;
  for (const ModelCategory& category : registry.GetCategories()) {
    std::vector<ModelInfo> kept;
    for (ModelInfo& m : registry.GetModelsByCategory(category))
      if (needle.empty() || base::contains(base::foldCase(m.name), needle))
        kept.push_back(std::move(m));
    if (kept.empty()) continue;
    rows.push_back({category, true, false, std::nullopt, category});
    if (needle.empty() && !isOpen(openState, category)) continue;
    for (ModelInfo& m : kept) {
      // The name is copied before the model is moved into the row; later it would be read from a
      // moved-from object.
      std::string text = m.name;
      rows.push_back({std::move(text), false, true, std::move(m), category});
    }
  }
  return rows;
}

RowLabel selectorRowLabel(const ListItem& row, const OpenState& openState,
                          std::string_view filter) {
  if (row.isCategory) {
    const bool open = !filter.empty() || isOpen(openState, row.category);
    return {std::string(open ? "⌄" : "›") + "  " + row.text, true,
            row.text + (open ? ", expanded" : ", collapsed")};
  }
  const bool installed = row.modelInfo && row.modelInfo->isInstalled;
  return {std::string(installed ? "     ✓ " : "     ↓ ") + row.text, false,
          row.text + (installed ? ", installed" : ", not downloaded")};
}

void toggleCategory(OpenState& openState, const ModelCategory& category) {
  // A missing category is inserted as false, so its first toggle opens it.
  bool& open = openState[category];
  open = !open;
}

}  // namespace parlenza::models
