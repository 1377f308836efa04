/*
 * Checks how the selected model, the model folders and the open state of the categories are
 * written to preferences and read back. Each test works on its own in-memory store, so nothing
 * carries over from one to the next. Some tests save and load through the functions, while others
 * put raw text under a key or decode it directly to see how damaged values are handled.
 */
#include "models/model_preferences.h"

#include <gtest/gtest.h>

namespace parlenza::models {
namespace {

namespace keys = base::prefkeys;

TEST(SelectedModelPreference, EmptyAndPlaceholderAreNeverStored) {
  auto prefs = base::inMemoryPreferences();
  EXPECT_EQ(loadSelectedModel(*prefs), "");
  saveSelectedModel(*prefs, "GGUF: sub/m.gguf");
  // Neither an empty choice nor the placeholder entry clears or replaces the model saved before.
  saveSelectedModel(*prefs, "");
  saveSelectedModel(*prefs, "Download Models...");
  EXPECT_EQ(loadSelectedModel(*prefs), "GGUF: sub/m.gguf");
  EXPECT_EQ(prefs->getString(keys::kSelectedModel), "GGUF: sub/m.gguf");  // plain text
}

TEST(ModelDirectoriesPreference, CompactJsonArrayRoundTrip) {
  auto prefs = base::inMemoryPreferences();
  const std::vector<std::string> dirs{"/data/models", "C:\\Models & <More>", "/ü"};
  saveModelDirectories(*prefs, dirs);
  EXPECT_EQ(prefs->getString(keys::kModelDirectories),
            R"(["/data/models","C:\\Models \u0026 \u003cMore\u003e","/ü"])");
  EXPECT_EQ(loadModelDirectories(*prefs), dirs);

  // One element of the wrong type discards the whole list: "ok" is not kept from the last value.
  for (const char* stored : {"", "not json", R"({"a":1})", R"(["ok", 3])"}) {
    prefs->setString(keys::kModelDirectories, stored);
    EXPECT_TRUE(loadModelDirectories(*prefs).empty()) << stored;
  }
  prefs->setString(keys::kModelDirectories, R"( [ "/x" ,"/y"] )");  // any valid JSON is read
  EXPECT_EQ(loadModelDirectories(*prefs), (std::vector<std::string>{"/x", "/y"}));
}

TEST(ExpandedCategoriesPreference, EncodesKeysInByteOrderWithEscapes) {
  // Byte order puts capitals before small letters, so "a" comes last although it would lead an
  // alphabetical list.
  OpenState state{{kCategoryTiny, true}, {kCategoryCoding, false}, {"a", true}};
  EXPECT_EQ(
      encodeExpandedCategories(state),
      R"({"CODING SPECIALISTS":false,"TINY (\u003c 1B) - Fast, low resource":true,"a":true})");
}

TEST(ExpandedCategoriesPreference, DefaultsAndMissingCategories) {
  const OpenState defaults = defaultExpandedCategories();
  ASSERT_EQ(defaults.size(), 7u);
  for (const auto& [category, open] : defaults) EXPECT_EQ(open, category == kCategoryTiny);

  auto prefs = base::inMemoryPreferences();
  EXPECT_EQ(loadExpandedCategories(*prefs), defaults);
  // A single value that is not a boolean brings back all the defaults, not just the one for its
  // category.
  for (const char* stored : {"", "[true]", R"({"CODING SPECIALISTS":"yes"})", "{"})
    EXPECT_EQ(decodeExpandedCategories(stored), defaults) << stored;

  // A stored map is taken as it is; categories it lacks are closed, the first one too.
  OpenState none = decodeExpandedCategories("{}");
  ASSERT_EQ(none.size(), 7u);
  for (const auto& [category, open] : none) EXPECT_FALSE(open) << category;

  OpenState mine = defaults;
  mine[kCategoryTiny] = false;
  mine[kCategoryLarge] = true;
  // A category the program does not know survives saving and loading.
  mine["retired category"] = true;
  saveExpandedCategories(*prefs, mine);
  EXPECT_EQ(loadExpandedCategories(*prefs), mine);

  OpenState partial = decodeExpandedCategories(R"({"LARGE (13-27B) - Very capable":true})");
  EXPECT_TRUE(partial[kCategoryLarge]);
  EXPECT_FALSE(partial[kCategoryTiny]);
  // One stored entry plus six filled in as closed.
  EXPECT_EQ(partial.size(), 7u);
}

}  // namespace
}  // namespace parlenza::models
