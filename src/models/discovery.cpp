/*
 * Brings the model registry up to date from the server's reply and a folder scan, then derives the
 * button and the status line from it. runDiscoveryPass fixes the order: server names, GGUF scan,
 * stored selection, button and count, because the later steps read the installed flags that the
 * earlier ones set. The registry is the state these steps share. A failed reply ends the pass
 * before the registry is touched, so the folders are not scanned either.
 */
#include "models/discovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/strings.h"

namespace parlenza::models {

namespace fs = std::filesystem;

std::string texts::foundModels(int count) {
  return base::strprintf("Found %d models", count);
}

// Works in two passes: the first sets flags on entries that exist, the second adds names that have
// none. It only ever sets the flag to true, so a model missing from `names` keeps the flag it had.
void applyInstalledModels(ModelRegistry& registry, const std::vector<std::string>& names) {
  constexpr std::string_view kLatest = ":latest";
  for (const std::string& name : names) {
    if (isEmbeddingModel(name)) continue;
    registry.UpdateInstallStatus(name, true);
    // The server reports a model pulled without a tag as "phi3:latest", while an entry may be
    // called plain "phi3"; this marks that one too.
    if (std::string_view(name).ends_with(kLatest))
      registry.UpdateInstallStatus(std::string_view(name).substr(0, name.size() - kLatest.size()),
                                   true);
  }
  for (const std::string& name : names) {
    if (isEmbeddingModel(name) || registry.GetModel(name)) continue;
    registry.AddModel(name, kCategoryCoding, true, false, {});
  }
}

std::vector<std::string> directoriesToScan(const std::string& modelsDir,
                                           const std::vector<std::string>& modelDirectories) {
  std::vector<std::string> dirs{modelsDir};
  dirs.insert(dirs.end(), modelDirectories.begin(), modelDirectories.end());
  return dirs;
}

namespace {

struct Walker {
  ModelRegistry& registry;
  const LogSink& log;
  int found = 0;

  void logLine(const std::string& line) const {
    // Calling an empty std::function throws, so a missing sink must be tested first.
    if (log) log(line);
  }

  void accessError(const fs::path& p, const std::error_code& ec) const {
    logLine(base::strprintf("Error accessing path %s: %s\n", p.c_str(), ec.message().c_str()));
  }

  // `rel` is the folder's path relative to the scanned root ("" for the root).
  void walk(const fs::path& dir, const std::string& rel) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return accessError(dir, ec);
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    // After an error, increment leaves the iterator at the end, which stops the loop. The names
    // read before it are still sorted and processed.
    if (ec) accessError(dir, ec);
    // directory_iterator gives entries in an unspecified order; sorting makes the order of
    // AddModel calls repeatable.
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
      const fs::path full = dir / name;
      const std::string relName =
          rel.empty() ? name : rel + char(fs::path::preferred_separator) + name;
      // symlink_status describes the link itself, so a link to a folder is not entered and a
      // circular link can't cause endless recursion. A link whose own name ends in ".gguf" still
      // passes the name test below.
      const fs::file_status st = fs::symlink_status(full, ec);
      if (ec) {
        accessError(full, ec);
        continue;
      }
      if (fs::is_directory(st)) {
        walk(full, relName);
      } else if (base::endsWith(base::toLowerAscii(name), ".gguf")) {
        // The entry is named by its path below the scanned root, so "b.gguf" in subfolder "a"
        // becomes "GGUF: a/b.gguf" where the separator is a slash. The full path goes along as the
        // last argument.
        registry.AddModel("GGUF: " + relName, kCategoryLocalGguf, true, true, full.string());
        ++found;
        logLine(base::strprintf("Found GGUF file: %s\n", full.c_str()));
      }
    }
  }
};

}  // namespace

int scanGgufDirectories(ModelRegistry& registry, const std::vector<std::string>& dirs,
                        const LogSink& log) {
  auto logLine = [&](const std::string& line) {
    if (log) log(line);
  };
  logLine("Scanning directories for GGUF files: [" + base::join(dirs, " ") + "]\n");
  int total = 0;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    // With an error code, is_directory returns false on failure instead of throwing, so an
    // unreadable path is skipped like a missing one. It follows links, so a root that is itself a
    // link to a folder is scanned.
    if (dir.empty() || !fs::is_directory(dir, ec)) {
      logLine(base::strprintf("Skipping invalid directory: %s\n", dir.c_str()));
      continue;
    }
    logLine(base::strprintf("Scanning directory: %s\n", dir.c_str()));
    // A new Walker for each folder starts `found` at zero, which keeps the per-folder log line
    // separate from the total.
    Walker walker{registry, log};
    walker.walk(dir, "");
    logLine(base::strprintf("Found %d GGUF files in %s\n", walker.found, dir.c_str()));
    total += walker.found;
  }
  return total;
}

int countInstalled(const ModelRegistry& registry) {
  const auto all = registry.GetAllModels();
  return static_cast<int>(
      std::count_if(all.begin(), all.end(), [](const ModelInfo& m) { return m.isInstalled; }));
}

bool hasInstalledServerModel(const ModelRegistry& registry) {
  const auto all = registry.GetAllModels();
  return std::any_of(all.begin(), all.end(),
                     [](const ModelInfo& m) { return m.isInstalled && !m.isGGUF; });
}

ModelButtonState modelButtonState(const std::string& selected, const ModelRegistry& registry) {
  if (selected.empty()) return {"🖥️  Choose Model", ButtonEmphasis::High};
  auto model = registry.GetModel(selected);
  if (model && model->isInstalled) return {"✓ " + selected, ButtonEmphasis::Success};
  return {selected, ButtonEmphasis::Normal};
}

DiscoveryOutcome runDiscoveryPass(ModelRegistry& registry,
                                  const base::Result<std::vector<std::string>>& tags,
                                  const std::vector<std::string>& scanDirs,
                                  const std::string& storedSelection,
                                  const std::string& currentSelection, const LogSink& log) {
  DiscoveryOutcome out;
  out.selectedModel = currentSelection;
  // On this path `button` stays empty and the current selection is kept.
  if (!tags) {
    out.status = tags.error().kind() == base::ErrorKind::Decode ? texts::kInvalidTagsResponse
                                                                : texts::kOllamaNotRunning;
    return out;
  }
  applyInstalledModels(registry, *tags);
  scanGgufDirectories(registry, scanDirs, log);
  // An installed stored selection replaces the current one; otherwise the current one stays, even
  // if it isn't installed. This must follow the scan, since the stored model may be a GGUF file
  // that the scan has just added.
  if (!storedSelection.empty()) {
    auto stored = registry.GetModel(storedSelection);
    if (stored && stored->isInstalled) out.selectedModel = storedSelection;
  }
  out.button = modelButtonState(out.selectedModel, registry);
  // The count covers the whole registry, not just this pass's finds. At zero the status stays
  // unset, which leaves the caller's text alone.
  if (int n = countInstalled(registry); n > 0) out.status = texts::foundModels(n);
  return out;
}

}  // namespace parlenza::models
