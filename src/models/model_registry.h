#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalogue.h"

namespace parlenza::models {

/** One known model: a server model reference, or a GGUF file found on disk. */
struct ModelInfo {
  /** The reference ("llama3.2:1b"), or "GGUF: " and the file's path relative to its folder. */
  std::string name;
  ModelCategory category;
  /** Usable now: reported by the server, found on disk, or downloaded in this run. */
  bool isInstalled = false;
  bool isGGUF = false;
  /** Full path of a GGUF file; empty for server models. */
  std::string filePath;

  bool operator==(const ModelInfo&) const = default;
};

/** One row of the model selector: a category header or a model. */
struct ListItem {
  std::string text;
  bool isCategory = false;
  bool isModel = false;
  /** A private copy of the model's entry taken when the list was built (models only). */
  std::optional<ModelInfo> modelInfo;
  ModelCategory category;
};

/**
 * Every model the program knows, in insertion order, tagged with a category.
 * Background discovery writes while the GUI thread reads, so every operation takes
 * the readers-writer lock for its own duration and readers receive copies. Entries
 * are identified by exact name and never removed.
 */
class ModelRegistry {
 public:
  /** A registry holding the built-in catalogue, nothing installed. */
  ModelRegistry();

  /** Overwrites the first entry with this name in place, or appends a new one. */
  void AddModel(const std::string& name, const ModelCategory& category, bool isInstalled,
                bool isGGUF, const std::string& filePath);
  /** Sets the install flag of the first entry with this name; unknown names are ignored. */
  void UpdateInstallStatus(std::string_view name, bool installed);

  /** Copies of the entries of one category, in list order. */
  std::vector<ModelInfo> GetModelsByCategory(std::string_view category) const;
  /** The categories of the fixed order that hold at least one entry. */
  std::vector<ModelCategory> GetCategories() const;
  /** A copy of the first entry with exactly this name. */
  std::optional<ModelInfo> GetModel(std::string_view name) const;
  /** Copies of all entries in list order. */
  std::vector<ModelInfo> GetAllModels() const;

 private:
  bool categoryHasModels(std::string_view category) const;  // expects the lock held

  mutable std::shared_mutex mutex_;
  std::vector<ModelInfo> models_;
  const std::vector<ModelCategory>& categories_;
};

/** The registry the controller keeps for the whole run. */
std::unique_ptr<ModelRegistry> NewModelRegistry();

}  // namespace parlenza::models
