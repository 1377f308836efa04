/*
 * Checks the rows of the model selector and the text shown for each. A registry, a filter and a
 * map of open categories go into the row builder, and each resulting row is turned into a label
 * with the same filter and map. Without a filter the map decides which categories show their
 * models; with one, the matches decide. The expected lists follow the order of the built-in
 * catalogue.
 */
#include "models/selector.h"

#include <gtest/gtest.h>

namespace parlenza::models {
namespace {

// Turns rows into their texts and checks each on the way: header rows are bold, and a row is
// either a category or a model, not both.
std::vector<std::string> labels(const std::vector<ListItem>& rows, const OpenState& state,
                                std::string_view filter) {
  std::vector<std::string> out;
  for (const ListItem& row : rows) {
    RowLabel l = selectorRowLabel(row, state, filter);
    EXPECT_EQ(l.bold, row.isCategory);
    EXPECT_NE(row.isCategory, row.isModel);
    out.push_back(l.text);
  }
  return out;
}

TEST(SelectorRows, DefaultStateOpensOnlyTheFirstCategory) {
  ModelRegistry registry;
  registry.UpdateInstallStatus("smollm2:135m", true);
  const OpenState state = defaultExpandedCategories();
  auto rows = buildSelectorRows(registry, "", state);
  EXPECT_EQ(labels(rows, state, ""),
            (std::vector<std::string>{
                "⌄  TINY (< 1B) - Fast, low resource", "     ↓ qwen2.5:0.5b", "     ✓ smollm2:135m",
                "     ↓ smollm2:360m", "›  SMALL (1-3B) - Good balance",
                "›  MEDIUM (7-9B) - High quality", "›  LARGE (13-27B) - Very capable",
                "›  EXTRA LARGE (70B+) - Best quality", "›  CODING SPECIALISTS"}));
  // Row 0 is the header and row 1 the first tiny model, so the installed one is row 2. The
  // pointer-like member must be set before it is read below.
  ASSERT_TRUE(rows[2].modelInfo);
  EXPECT_EQ(rows[2].modelInfo->name, "smollm2:135m");
  EXPECT_EQ(rows[2].category, kCategoryTiny);
  EXPECT_FALSE(rows[0].modelInfo);
  // A map without an entry for a category shows it closed.
  EXPECT_EQ(buildSelectorRows(registry, "", {}).size(), 6u);
}

TEST(SelectorRows, FilterShowsMatchesUnderOpenHeadersAndHidesTheRest) {
  ModelRegistry registry;
  registry.AddModel("GGUF: m.gguf", kCategoryLocalGguf, true, true, "/m.gguf");
  const OpenState closed = decodeExpandedCategories("{}");
  // The map has every category closed, yet the matching ones appear open, and the map itself is
  // not changed. Coding and local GGUF have no match, so even their headers are left out.
  auto rows = buildSelectorRows(registry, "QWEN", closed);
  EXPECT_EQ(
      labels(rows, closed, "QWEN"),
      (std::vector<std::string>{
          "⌄  TINY (< 1B) - Fast, low resource", "     ↓ qwen2.5:0.5b",
          "⌄  SMALL (1-3B) - Good balance", "     ↓ qwen2.5:3b", "⌄  MEDIUM (7-9B) - High quality",
          "     ↓ qwen2.5:7b", "⌄  LARGE (13-27B) - Very capable", "     ↓ qwen2.5:14b",
          "     ↓ qwen2.5:32b", "⌄  EXTRA LARGE (70B+) - Best quality", "     ↓ qwen2.5:72b"}));
  EXPECT_TRUE(buildSelectorRows(registry, "no-such-model", closed).empty());
  // One header and one model row.
  EXPECT_EQ(buildSelectorRows(registry, ".gguf", closed).size(), 2u);
  // A file name in another script matches its other case too.
  registry.AddModel("GGUF: Ärzte-Modell.gguf", kCategoryLocalGguf, true, true, "/a.gguf");
  EXPECT_EQ(buildSelectorRows(registry, "ärzte", closed).size(), 2u);
}

TEST(SelectorRows, TappingAHeaderTogglesItsCategory) {
  ModelRegistry registry;
  OpenState state = defaultExpandedCategories();
  // Tiny starts open and small closed, so one call closes and the other opens.
  toggleCategory(state, kCategoryTiny);
  toggleCategory(state, kCategorySmall);
  EXPECT_FALSE(state[kCategoryTiny]);
  EXPECT_TRUE(state[kCategorySmall]);
  auto rows = buildSelectorRows(registry, "", state);
  ASSERT_EQ(rows.size(), 12u);  // 6 headers and the 6 small models
  EXPECT_EQ(selectorRowLabel(rows[0], state, "").text, "›  TINY (< 1B) - Fast, low resource");
  EXPECT_EQ(selectorRowLabel(rows[1], state, "").text, "⌄  SMALL (1-3B) - Good balance");

  // A category missing from the map is inserted by the toggle, in the open state.
  OpenState empty;
  toggleCategory(empty, kCategoryLocalGguf);  // missing counts as closed
  EXPECT_TRUE(empty[kCategoryLocalGguf]);
}

}  // namespace
}  // namespace parlenza::models
