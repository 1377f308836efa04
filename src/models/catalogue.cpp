/*
 * Builds the fixed model lists on first use and hands out references to them, so callers share one
 * read-only copy for the rest of the program's life. The display order ends with
 * kCategoryLocalGguf, which has no catalogue group: entries of that category come from a folder
 * scan instead. isEmbeddingModel tests names against the embedding list, so that list decides what
 * counts as an embedding model.
 */
#include "models/catalogue.h"

#include <algorithm>

namespace parlenza::models {

const std::vector<ModelCategory>& modelCategoryOrder() {
  static const std::vector<ModelCategory> order = {
      kCategoryTiny,       kCategorySmall,  kCategoryMedium,   kCategoryLarge,
      kCategoryExtraLarge, kCategoryCoding, kCategoryLocalGguf};
  return order;
}

const std::vector<CatalogueGroup>& modelCatalogue() {
  static const std::vector<CatalogueGroup> catalogue = {
      {kCategoryTiny, {"qwen2.5:0.5b", "smollm2:135m", "smollm2:360m"}},
      {kCategorySmall,
       {"llama3.2:1b", "smollm2:1.7b", "gemma2:2b", "phi3:mini", "llama3.2:3b", "qwen2.5:3b"}},
      {kCategoryMedium,
       {"llama3.3:7b", "mistral:7b", "qwen2.5:7b", "gemma2:9b", "phi3", "deepseek-r1:7b"}},
      {kCategoryLarge,
       {"phi3:14b", "qwen2.5:14b", "gemma2:27b", "gemma3:27b", "qwen2.5:32b", "mistral-small"}},
      {kCategoryExtraLarge, {"llama3.1:70b", "qwen2.5:72b", "deepseek-r1:70b", "qwq:32b"}},
      {kCategoryCoding,
       {"deepseek-coder-v2", "codellama:7b", "codellama:13b", "starcoder2:7b", "starcoder2:15b"}},
  };
  return catalogue;
}

const std::vector<std::string>& embeddingModelNames() {
  static const std::vector<std::string> names = {
      "nomic-embed-text",  "mxbai-embed-large",       "all-minilm",
      "all-minilm:latest", "nomic-embed-text:latest", "mxbai-embed-large:latest"};
  return names;
}

bool isEmbeddingModel(std::string_view name) {
  const auto& names = embeddingModelNames();
  auto known = [&](std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  if (known(name)) return true;
  constexpr std::string_view kLatest = ":latest";
  // Only the exact suffix ":latest" is dropped, and the comparison keeps case, so "all-minilm:v2"
  // and "All-Minilm" both give false.
  return name.ends_with(kLatest) && known(name.substr(0, name.size() - kLatest.size()));
}

}  // namespace parlenza::models
