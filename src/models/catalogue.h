#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlenza::models {

/** A category is its display text; there is no separate identifier. */
using ModelCategory = std::string;

inline constexpr const char* kCategoryTiny = "TINY (< 1B) - Fast, low resource";
inline constexpr const char* kCategorySmall = "SMALL (1-3B) - Good balance";
inline constexpr const char* kCategoryMedium = "MEDIUM (7-9B) - High quality";
inline constexpr const char* kCategoryLarge = "LARGE (13-27B) - Very capable";
inline constexpr const char* kCategoryExtraLarge = "EXTRA LARGE (70B+) - Best quality";
inline constexpr const char* kCategoryCoding = "CODING SPECIALISTS";
inline constexpr const char* kCategoryLocalGguf = "LOCAL GGUF FILES";

/** The seven categories in display order. */
const std::vector<ModelCategory>& modelCategoryOrder();

/** One catalogue group: a category and its recommended model references, in order. */
struct CatalogueGroup {
  ModelCategory category;
  std::vector<std::string> references;
};

/** The built-in catalogue: the first six categories, 30 references in all. */
const std::vector<CatalogueGroup>& modelCatalogue();

/** Names of embedding models, which are never offered for chatting. */
const std::vector<std::string>& embeddingModelNames();

/** Whether a server model is an embedding model (by name, or by name without ":latest"). */
bool isEmbeddingModel(std::string_view name);

}  // namespace parlenza::models
