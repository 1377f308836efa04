#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/preferences.h"
#include "models/catalogue.h"

namespace parlenza::models {

/** The placeholder the model button may show; it is never stored as a choice. */
inline constexpr const char* kDownloadModelsPlaceholder = "Download Models...";

/** Stores the chosen model unless it is empty or the placeholder (the old value stays). */
void saveSelectedModel(base::Preferences& prefs, const std::string& name);
/** The stored choice, or an empty text. */
std::string loadSelectedModel(const base::Preferences& prefs);

/** The user's model folders as a compact JSON array: ["/a","/b"]. */
std::string encodeModelDirectories(const std::vector<std::string>& dirs);
/** The folders from a stored value; nullopt when it is not an array of strings. */
std::optional<std::vector<std::string>> decodeModelDirectories(std::string_view json);
void saveModelDirectories(base::Preferences& prefs, const std::vector<std::string>& dirs);
/** The stored folders; an absent or undecodable value gives no folders. */
std::vector<std::string> loadModelDirectories(const base::Preferences& prefs);

/** Open (true) or closed state of each selector category. */
using OpenState = std::map<ModelCategory, bool>;

/** The first category open, the others closed. */
OpenState defaultExpandedCategories();
/** Compact JSON object, keys in byte order, < > & escaped. */
std::string encodeExpandedCategories(const OpenState& state);
/**
 * The stored state: absent, empty or not an object of booleans gives the defaults;
 * otherwise the stored map, with every category it lacks added as closed.
 */
OpenState decodeExpandedCategories(std::string_view json);
void saveExpandedCategories(base::Preferences& prefs, const OpenState& state);
OpenState loadExpandedCategories(const base::Preferences& prefs);

}  // namespace parlenza::models
