#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "models/model_registry.h"

namespace parlenza::models {

/** Receives the lines of the debug log (each ends with a line break). */
using LogSink = std::function<void(const std::string& line)>;

namespace texts {
inline constexpr const char* kOllamaNotRunning =
    "Ollama not running - Click 'Download Models' to set up";
inline constexpr const char* kInvalidTagsResponse =
    "Connected to Ollama but received invalid response";
inline constexpr const char* kScanning = "Scanning...";
/** "Found %d models" */
std::string foundModels(int count);
}  // namespace texts

/**
 * Marks and adds the models the server reports (embedding models skipped, reply
 * order): the entry of each name is marked installed, and for "x:latest" also "x";
 * names without an entry of their own are added, installed, under "CODING SPECIALISTS".
 */
void applyInstalledModels(ModelRegistry& registry, const std::vector<std::string>& names);

/** The folders searched for GGUF files: the default one, then the user's, in order. */
std::vector<std::string> directoriesToScan(const std::string& modelsDir,
                                           const std::vector<std::string>& modelDirectories);

/**
 * Walks each folder recursively (entries in byte order, links not followed) and
 * adds every file whose name ends in ".gguf" (any case) as "GGUF: <relative path>"
 * under "LOCAL GGUF FILES". Missing folders and unreadable entries are logged and
 * skipped. Returns the number of files found.
 */
int scanGgufDirectories(ModelRegistry& registry, const std::vector<std::string>& dirs,
                        const LogSink& log);

/** Entries marked installed, GGUF files included. */
int countInstalled(const ModelRegistry& registry);
/** Whether the server has at least one installed model (the start-up retries stop then). */
bool hasInstalledServerModel(const ModelRegistry& registry);

/** How the model button asks for attention. */
enum class ButtonEmphasis { High, Success, Normal };
struct ModelButtonState {
  std::string text;
  ButtonEmphasis emphasis = ButtonEmphasis::Normal;
  bool operator==(const ModelButtonState&) const = default;
};
/** "🖥️  Choose Model" (high) with nothing chosen, "✓ <name>" (success) when the choice is
 *  installed, else the bare name (normal). */
ModelButtonState modelButtonState(const std::string& selected, const ModelRegistry& registry);

/** What one discovery pass leaves for the window. */
struct DiscoveryOutcome {
  /** New status line text, when the pass sets one. */
  std::optional<std::string> status;
  /** The chosen model after the pass. */
  std::string selectedModel;
  /** The model button, when the pass got far enough to update it. */
  std::optional<ModelButtonState> button;
};

/**
 * One discovery pass after the server was asked for its models (`tags`: the names,
 * or the failure; a Decode failure means the server answered with something else).
 * Marks and adds server models, scans `scanDirs`, restores `storedSelection` when
 * that model is installed, and works out the button and the status line.
 */
DiscoveryOutcome runDiscoveryPass(ModelRegistry& registry,
                                  const base::Result<std::vector<std::string>>& tags,
                                  const std::vector<std::string>& scanDirs,
                                  const std::string& storedSelection,
                                  const std::string& currentSelection, const LogSink& log);

}  // namespace parlenza::models
