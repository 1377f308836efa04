/*
 * Turns the catalogue into rows for a download dialog, and a pull's progress lines into a bar
 * value and a label. For each line, PullProgressTracker::update has phaseOf classify the status
 * text, then passes the phase to calculateOverallProgress and downloadLabel. The tracker's digest
 * map is the only state kept between lines and is never cleared, so each pull needs its own
 * tracker. The row functions share a text convention: "###" starts a header, an empty row
 * separates groups, and anything else is a model reference.
 */
#include "models/download.h"

#include "base/strings.h"
#include "models/catalogue.h"

namespace parlenza::models {

namespace texts {

std::string downloading(std::string_view model) {
  return "Downloading " + std::string(model) + "...";
}
std::string storeError(std::string_view error) {
  return "Error: " + std::string(error);
}
std::string alreadyInstalled(std::string_view model) {
  return "Model " + std::string(model) + " already installed";
}
std::string failedToStartDownload(std::string_view error) {
  return "Failed to start download: " + std::string(error);
}
std::string downloadedSuccessfully(std::string_view model) {
  return "Model " + std::string(model) + " downloaded successfully!";
}
std::string downloadFailed(std::string_view model, std::string_view detail) {
  return "Failed to download model '" + std::string(model) + "'\n\n" + std::string(detail);
}
std::string logPullLine(std::string_view rawLine) {
  return "OLLAMA API: " + std::string(rawLine) + "\n";
}

}  // namespace texts

const std::vector<std::string>& popularModelRows() {
  static const std::vector<std::string> rows = [] {
    std::vector<std::string> r;
    for (const CatalogueGroup& g : modelCatalogue()) {
      // Puts the empty row before every group but the first. Six headers, 30 references and five
      // separators make the 41 rows.
      if (!r.empty()) r.emplace_back();
      r.push_back("### " + g.category);
      r.insert(r.end(), g.references.begin(), g.references.end());
    }
    return r;
  }();
  return rows;
}

namespace {
bool isHeader(std::string_view row) {
  return row.starts_with("###");
}
}  // namespace

std::vector<std::string> filterPopularRows(const std::vector<std::string>& rows,
                                           std::string_view filter) {
  if (filter.empty()) return rows;
  const std::string needle = base::foldCase(filter);
  std::vector<std::string> shown;
  // Points into `rows`, which doesn't change during the loop. The header is held back until a
  // reference below it matches, so a group without matches leaves no header behind. Filtering the
  // built-in rows by "PHI3" gives three headers, each followed by one reference: phi3:mini, phi3
  // and phi3:14b.
  const std::string* header = nullptr;
  bool headerShown = false;
  for (const std::string& row : rows) {
    if (isHeader(row)) {
      header = &row;
      headerShown = false;
      continue;
    }
    if (row.empty() || !base::contains(base::foldCase(row), needle)) continue;
    if (header && !headerShown) {
      shown.push_back(*header);
      headerShown = true;
    }
    shown.push_back(row);
  }
  return shown;
}

PopularRowLabel popularRowLabel(std::string_view row) {
  if (isHeader(row)) {
    // Removes the "###", then at most one blank, so "### CODING SPECIALISTS" becomes "CODING
    // SPECIALISTS".
    row.remove_prefix(3);
    if (row.starts_with(" ")) row.remove_prefix(1);
    return {std::string(row), true};
  }
  if (row.empty()) return {" ", false};
  return {"  " + std::string(row), false};
}

std::optional<std::string> popularRowSelection(std::string_view row) {
  if (row.empty() || isHeader(row)) return std::nullopt;
  return base::trimmed(row);
}

bool listOutputContains(std::string_view listOutput, std::string_view model) {
  return base::contains(listOutput, model);
}

// Downloading fills the bar from 0 to 0.8, and the later phases jump to fixed marks above that. An
// unknown phase gives 0.
double calculateOverallProgress(const OllamaDownloadPhase& p) {
  if (p.phase == "manifest") return 0;
  if (p.phase == "downloading") {
    // Keeps a phase without layers, such as a default one, from dividing by zero.
    if (p.layerTotal < 1) return 0;
    // Each layer gets an equal share whatever its size in bytes. Layer 2 of 4 at 50% gives (1 +
    // 0.5) / 4 * 0.8 = 0.3.
    return ((p.layerIndex - 1) + p.layerPct / 100.0) / p.layerTotal * 0.8;
  }
  if (p.phase == "verifying") return 0.85;
  if (p.phase == "writing") return 0.92;
  if (p.phase == "cleanup") return 0.97;
  if (p.phase == "success") return 1.0;
  return 0;
}

std::string downloadLabel(const OllamaDownloadPhase& p, std::string_view model) {
  const std::string m(model);
  if (p.phase == "manifest") return base::strprintf("Preparing %s...", m.c_str());
  // The cast cuts off the fraction, so 99.9 shows as 99% and 100% appears only once the layer is
  // complete.
  if (p.phase == "downloading")
    return base::strprintf("Downloading %s (layer %d/%d) - %d%%", m.c_str(), p.layerIndex,
                           p.layerTotal, static_cast<int>(p.layerPct));
  if (p.phase == "verifying") return base::strprintf("Verifying %s integrity...", m.c_str());
  if (p.phase == "writing") return base::strprintf("Writing %s to disk...", m.c_str());
  if (p.phase == "cleanup") return base::strprintf("Finalizing %s...", m.c_str());
  if (p.phase == "success") return base::strprintf("✓ %s installed successfully", m.c_str());
  return {};
}

std::string logParsedPhase(const OllamaDownloadPhase& p) {
  return base::strprintf("PARSED PHASE: %s, Progress: %.2f%%\n", p.phase.c_str(), p.layerPct);
}

std::optional<OllamaDownloadPhase> PullProgressTracker::phaseOf(const PullProgress& line) {
  OllamaDownloadPhase p;
  p.message = line.status;
  auto has = [&](std::string_view word) { return base::contains(line.status, word); };
  // The order of the tests matters: "pulling manifest" also contains "pulling", so it must be
  // tested first. A "pulling" line without a digest can't be assigned to a layer and falls through
  // to the later tests.
  if (has("pulling manifest")) {
    p.phase = "manifest";
  } else if (has("pulling") && !line.digest.empty()) {
    p.phase = "downloading";
    // The new number is computed before the insertion, so an unseen digest gets the old size plus
    // one, while a known digest keeps its number. Digests a, b, a get indexes 1, 2, 1 with totals
    // 1, 2, 2.
    auto it = layers_.try_emplace(line.digest, static_cast<int>(layers_.size()) + 1).first;
    p.layerIndex = it->second;
    p.layerTotal = static_cast<int>(layers_.size());
    // A line without a total leaves it at 0, which must not be divided by. With 512 of 2048 bytes
    // done the result is 25.0.
    p.layerPct = line.total >= 1
                     ? static_cast<double>(line.completed) / static_cast<double>(line.total) * 100.0
                     : 0.0;
  } else if (has("verifying")) {
    p.phase = "verifying";
  } else if (has("writing")) {
    p.phase = "writing";
  } else if (has("removing")) {
    p.phase = "cleanup";
  } else if (has("success")) {
    p.phase = "success";
  } else {
    return std::nullopt;
  }
  return p;
}

std::optional<PullDisplay> PullProgressTracker::update(const PullProgress& line) {
  auto phase = phaseOf(line);
  if (!phase) return std::nullopt;
  PullDisplay d;
  d.value = calculateOverallProgress(*phase);
  d.label = downloadLabel(*phase, model_);
  // Moved last, because the value and the label above are computed from the phase.
  d.phase = std::move(*phase);
  return d;
}

std::optional<std::string> pullFailureDetail(int httpStatus, std::string_view serverError,
                                             const base::Error* readError) {
  // A 200 stream that carried an error line: the server's own words say it all.
  if (httpStatus == 200 && !serverError.empty()) return std::string(serverError);
  // The server's text is known to be empty here, so status 200 without a reading error is the one
  // case of success.
  if (httpStatus == 200 && !readError) return std::nullopt;
  std::string detail = base::strprintf("HTTP %d", httpStatus);
  // The server's text takes precedence over the reading error: status 404 with "not found" gives
  // "HTTP 404: not found". With neither, the detail is just the status.
  if (!serverError.empty())
    detail += ": " + std::string(serverError);
  else if (readError)
    detail += ": " + readError->message();
  return detail;
}

}  // namespace parlenza::models
