/*
 * Converts the selected model, the user's model folders and the open state of the selector's
 * categories to preference strings and back. Folders and categories are stored as compact JSON,
 * with each save going through an encoder and each load through the matching decoder, so a change
 * of format has to touch both. Decoding is all or nothing: a single element of the wrong type
 * discards the whole stored value.
 */
#include "models/model_preferences.h"

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"

namespace parlenza::models {

namespace keys = base::prefkeys;

void saveSelectedModel(base::Preferences& prefs, const std::string& name) {
  if (name.empty() || name == kDownloadModelsPlaceholder) return;
  prefs.setString(keys::kSelectedModel, name);
}

std::string loadSelectedModel(const base::Preferences& prefs) {
  return prefs.stringOr(keys::kSelectedModel, "");
}

std::string encodeModelDirectories(const std::vector<std::string>& dirs) {
  base::JsonWriter w(base::JsonWriter::Style::Compact);
  w.beginArray();
  for (const std::string& d : dirs) w.value(d);
  w.endArray();
  return w.take();
}

std::optional<std::vector<std::string>> decodeModelDirectories(std::string_view json) {
  auto parsed = base::parseJson(json);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> dirs;
  for (const auto& v : *parsed) {
    // Keeping the good elements would hide a damaged value: ["/a",1] gives nullopt, not a list
    // holding "/a".
    if (!v.is_string()) return std::nullopt;
    dirs.push_back(v.get<std::string>());
  }
  return dirs;
}

void saveModelDirectories(base::Preferences& prefs, const std::vector<std::string>& dirs) {
  prefs.setString(keys::kModelDirectories, encodeModelDirectories(dirs));
}

std::vector<std::string> loadModelDirectories(const base::Preferences& prefs) {
  const std::string stored = prefs.stringOr(keys::kModelDirectories, "");
  // An absent value is settled here without parsing; to the caller it looks the same as a stored
  // empty list.
  if (stored.empty()) return {};
  return decodeModelDirectories(stored).value_or(std::vector<std::string>{});
}

OpenState defaultExpandedCategories() {
  OpenState state;
  for (const ModelCategory& c : modelCategoryOrder()) state[c] = false;
  // Has to follow the loop, which sets each listed category to closed.
  state[kCategoryTiny] = true;
  return state;
}

std::string encodeExpandedCategories(const OpenState& state) {
  // std::map orders std::string keys bytewise (char_traits compares as unsigned char).
  base::JsonWriter w(base::JsonWriter::Style::Compact);
  w.beginObject();
  for (const auto& [category, open] : state) {
    w.key(category);
    w.value(open);
  }
  w.endObject();
  return w.take();
}

OpenState decodeExpandedCategories(std::string_view json) {
  if (json.empty()) return defaultExpandedCategories();
  auto parsed = base::parseJson(json);
  if (!parsed || !parsed->is_object()) return defaultExpandedCategories();
  OpenState state;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_boolean()) return defaultExpandedCategories();
    state[key] = value.get<bool>();
  }
  // try_emplace leaves existing entries alone, so a stored true survives and just the missing
  // categories are added. The default open category is not reopened here: a stored {} gives a map
  // with each listed category closed.
  for (const ModelCategory& c : modelCategoryOrder()) state.try_emplace(c, false);
  return state;
}

void saveExpandedCategories(base::Preferences& prefs, const OpenState& state) {
  prefs.setString(keys::kExpandedCategories, encodeExpandedCategories(state));
}

OpenState loadExpandedCategories(const base::Preferences& prefs) {
  return decodeExpandedCategories(prefs.stringOr(keys::kExpandedCategories, ""));
}

}  // namespace parlenza::models
