/*
 * Holds the model list in memory behind one shared mutex: changes lock it exclusively, while
 * queries share it and hand out copies that stay valid after the lock is released. The constructor
 * seeds the list from the catalogue, and later calls find entries by a linear search on the name,
 * so the vector's order is also the order of the results.
 */
#include "models/model_registry.h"

#include <algorithm>
#include <mutex>

namespace parlenza::models {

// categories_ is a reference, so the list behind modelCategoryOrder has to outlive the registry.
ModelRegistry::ModelRegistry() : categories_(modelCategoryOrder()) {
  for (const CatalogueGroup& group : modelCatalogue())
    for (const std::string& ref : group.references)
      models_.push_back({ref, group.category, false, false, {}});
}

void ModelRegistry::AddModel(const std::string& name, const ModelCategory& category,
                             bool isInstalled, bool isGGUF, const std::string& filePath) {
  // Built before locking, so the string copies do not lengthen the exclusive section.
  ModelInfo info{name, category, isInstalled, isGGUF, filePath};
  std::unique_lock lock(mutex_);
  auto it = std::find_if(models_.begin(), models_.end(),
                         [&](const ModelInfo& m) { return m.name == name; });
  // Replacement covers the whole entry, install flag included: adding a known name with
  // isInstalled false clears an earlier true. The position in the list stays.
  if (it != models_.end())
    *it = std::move(info);
  else
    models_.push_back(std::move(info));
}

void ModelRegistry::UpdateInstallStatus(std::string_view name, bool installed) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(models_.begin(), models_.end(),
                         [&](const ModelInfo& m) { return m.name == name; });
  if (it != models_.end()) it->isInstalled = installed;
}

std::vector<ModelInfo> ModelRegistry::GetModelsByCategory(std::string_view category) const {
  std::shared_lock lock(mutex_);
  std::vector<ModelInfo> out;
  for (const ModelInfo& m : models_)
    if (m.category == category) out.push_back(m);
  return out;
}

bool ModelRegistry::categoryHasModels(std::string_view category) const {
  // Must not lock: GetCategories already holds the shared lock, and taking a shared_mutex twice in
  // one thread is undefined behaviour.
  return std::any_of(models_.begin(), models_.end(),
                     [&](const ModelInfo& m) { return m.category == category; });
}

std::vector<ModelCategory> ModelRegistry::GetCategories() const {
  std::shared_lock lock(mutex_);
  std::vector<ModelCategory> out;
  for (const ModelCategory& c : categories_)
    if (categoryHasModels(c)) out.push_back(c);
  return out;
}

std::optional<ModelInfo> ModelRegistry::GetModel(std::string_view name) const {
  std::shared_lock lock(mutex_);
  for (const ModelInfo& m : models_)
    if (m.name == name) return m;
  return std::nullopt;
}

std::vector<ModelInfo> ModelRegistry::GetAllModels() const {
  std::shared_lock lock(mutex_);
  return models_;
}

std::unique_ptr<ModelRegistry> NewModelRegistry() {
  return std::make_unique<ModelRegistry>();
}

}  // namespace parlenza::models
