#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace parlenza::models {

/** Texts of model downloads: status line, dialogs, debug log. */
namespace texts {
inline constexpr const char* kAlreadyDownloading = "A download is already in progress";
inline constexpr const char* kOllamaNotFound = "Ollama not found";
inline constexpr const char* kOllamaNotFoundDialog =
    "Ollama not found. Please ensure Ollama is installed.";
inline constexpr const char* kFailedToCreateRequest = "Failed to create request";
inline constexpr const char* kFailedToStartDownload = "Failed to start download";
inline constexpr const char* kSuccessTitle = "Success";
inline constexpr const char* kDownloadFailed = "Download failed";
inline constexpr const char* kDownloadCancelled = "Download cancelled";

// The download dialog.
inline constexpr const char* kDownloadDialogTitle = "Download Model";
inline constexpr const char* kDownloadButton = "Download";
inline constexpr const char* kCancelButton = "Cancel";
inline constexpr const char* kDownloadHeading = "Download Ollama Model";
inline constexpr const char* kFilterHint = "Type to filter, click list to navigate with ↑↓ keys:";
inline constexpr const char* kFilterPlaceholder = "e.g., llama3.2, mistral, phi3...";
inline constexpr const char* kPopularHeading = "Popular Models (click to focus, then use arrows):";

// The model selector.
inline constexpr const char* kSelectorTitle = "Select Model";
inline constexpr const char* kSelectorSearchPlaceholder = "🔍 Search models...";

/** "Downloading %s..." */
std::string downloading(std::string_view model);
/** "Error: %v" */
std::string storeError(std::string_view error);
/** "Model %s already installed" */
std::string alreadyInstalled(std::string_view model);
/** "Failed to start download: %v" */
std::string failedToStartDownload(std::string_view error);
/** "Model %s downloaded successfully!" */
std::string downloadedSuccessfully(std::string_view model);
/** "Failed to download model '%s'\n\n%s" */
std::string downloadFailed(std::string_view model, std::string_view detail);
/** "OLLAMA API: %s\n" */
std::string logPullLine(std::string_view rawLine);
}  // namespace texts

/**
 * The download dialog's popular models, 41 rows: per catalogue category a header
 * "### <category>", its references, and an empty row between groups.
 */
const std::vector<std::string>& popularModelRows();

/**
 * The rows shown for a filter: all of them for an empty text; otherwise every
 * reference containing the text (ignoring case), each group's header before its
 * first match. Headers and empty rows never match themselves.
 */
std::vector<std::string> filterPopularRows(const std::vector<std::string>& rows,
                                           std::string_view filter);

/** How a popular row is shown: headers bold without "### ", empty rows as one blank,
 *  references indented by two blanks. */
struct PopularRowLabel {
  std::string text;
  bool bold = false;
  bool operator==(const PopularRowLabel&) const = default;
};
PopularRowLabel popularRowLabel(std::string_view row);

/** The text a selected row puts in the entry; nullopt for headers and empty rows. */
std::optional<std::string> popularRowSelection(std::string_view row);

/** Whether the output of "ollama list" mentions the model (a plain substring test). */
bool listOutputContains(std::string_view listOutput, std::string_view model);

/** One progress line of a pull as the server sends it. */
struct PullProgress {
  std::string status;
  std::string digest;
  std::int64_t total = 0;
  std::int64_t completed = 0;
};

/** The program's reading of a progress line. */
struct OllamaDownloadPhase {
  /** "manifest", "downloading", "verifying", "writing", "cleanup" or "success". */
  std::string phase;
  int layerIndex = 0;   // downloading: 1-based, by first appearance of the digest
  int layerTotal = 0;   // downloading: distinct digests seen so far
  double layerPct = 0;  // downloading: percent of the layer done
  std::string message;  // the line's status text
};

/** The bar value of a phase, 0 to 1. */
double calculateOverallProgress(const OllamaDownloadPhase& phase);
/** The download label of a phase for `model`. */
std::string downloadLabel(const OllamaDownloadPhase& phase, std::string_view model);
/** "PARSED PHASE: %s, Progress: %.2f%%\n" */
std::string logParsedPhase(const OllamaDownloadPhase& phase);

/** What the download bar shows after a line. */
struct PullDisplay {
  OllamaDownloadPhase phase;
  double value = 0;
  std::string label;
};

/**
 * Follows one pull: numbers the layers by first appearance of their digests and
 * turns each progress line into a phase, a bar value and a label. A line whose
 * status matches no phase gives nullopt and changes nothing.
 */
class PullProgressTracker {
 public:
  explicit PullProgressTracker(std::string model) : model_(std::move(model)) {}

  std::optional<PullDisplay> update(const PullProgress& line);

  /** The phase of a line (layers are numbered as a side effect). */
  std::optional<OllamaDownloadPhase> phaseOf(const PullProgress& line);

 private:
  std::string model_;
  std::map<std::string, int> layers_;
};

/**
 * Whether a finished (not cancelled) pull failed, and the detail shown under
 * "Failed to download model": with status 200, the server's own error line when it
 * sent one; otherwise "HTTP <status>", followed by ": " and the server's error text
 * (or the reading error) when there is one. A stream that broke off fails even with
 * status 200. nullopt: success.
 */
std::optional<std::string> pullFailureDetail(int httpStatus, std::string_view serverError,
                                             const base::Error* readError);

}  // namespace parlenza::models
