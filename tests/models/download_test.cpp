/*
 * Checks the logic behind the model download dialog without a server or a window: the list of
 * popular models with its filter, the progress shown during a pull, and the wording of failures.
 * The rows are plain strings in which "### " marks a header and an empty string a gap, and the
 * filter, the labels and the selection all rely on that. Progress lines go one by one through a
 * PullProgressTracker, which remembers the layers it has seen, so their order matters.
 */
#include "models/download.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "models/catalogue.h"

namespace parlenza::models {
namespace {

TEST(PopularModels, FortyOneRowsInCatalogueOrder) {
  const auto& rows = popularModelRows();
  ASSERT_EQ(rows.size(), 41u);
  EXPECT_EQ(rows[0], "### TINY (< 1B) - Fast, low resource");
  EXPECT_EQ(rows[1], "qwen2.5:0.5b");
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5], "### SMALL (1-3B) - Good balance");
  EXPECT_EQ(rows[35], "### CODING SPECIALISTS");
  EXPECT_EQ(rows.back(), "starcoder2:15b");
}

// Matching ignores case. A header is kept only if a model below it matches, and the gaps
// disappear, so the result can be shown as it is.
TEST(PopularModels, FilterKeepsMatchesUnderTheirHeaders) {
  const auto& rows = popularModelRows();
  EXPECT_EQ(filterPopularRows(rows, "PHI3"),
            (std::vector<std::string>{"### SMALL (1-3B) - Good balance", "phi3:mini",
                                      "### MEDIUM (7-9B) - High quality", "phi3",
                                      "### LARGE (13-27B) - Very capable", "phi3:14b"}));
  // Header texts never match: "small" finds only the model that has it in its name.
  EXPECT_EQ(filterPopularRows(rows, "small"),
            (std::vector<std::string>{"### LARGE (13-27B) - Very capable", "mistral-small"}));
  EXPECT_TRUE(filterPopularRows(rows, "xyz").empty());
  // An empty filter returns everything, the gaps included.
  EXPECT_EQ(filterPopularRows(rows, "").size(), 41u);
}

// Labels strip the header mark, indent models by two spaces and turn a gap into a single space.
// Selection undoes the indent by trimming, and gives no value for rows that are not models.
TEST(PopularModels, RowLabelsAndSelection) {
  EXPECT_EQ(popularRowLabel("### CODING SPECIALISTS"),
            (PopularRowLabel{"CODING SPECIALISTS", true}));
  EXPECT_EQ(popularRowLabel(""), (PopularRowLabel{" ", false}));
  EXPECT_EQ(popularRowLabel("phi3"), (PopularRowLabel{"  phi3", false}));
  EXPECT_EQ(popularRowSelection("  phi3 "), std::optional<std::string>("phi3"));
  EXPECT_FALSE(popularRowSelection("### CODING SPECIALISTS"));
  EXPECT_FALSE(popularRowSelection(""));
}

// Downloading fills the first 0.8 of the bar, shared equally among the layers seen so far; the
// closing phases have fixed values above that.
TEST(PullProgress, TwoLayersThenTheClosingPhases) {
  PullProgressTracker tracker("llama3.2:1b");
  struct Step {
    PullProgress line;
    double value;
    const char* label;
  };
  // The value is (layers before this one + its done part) / layers seen * 0.8. At 337 of 1000 in
  // the only layer that is 0.337 * 0.8 = 0.2696, and the label cuts 33.7 to 33%. When bbb appears
  // there are two layers, so its start is 1 / 2 * 0.8 = 0.4, and a total of 0 counts as 0%. The
  // bar can move back: a repeated line for aaa gives 0.4 again after 0.8.
  const Step steps[] = {
      {{"pulling manifest", "", 0, 0}, 0.0, "Preparing llama3.2:1b..."},
      {{"pulling aaa", "sha256:aaa", 1000, 0}, 0.0, "Downloading llama3.2:1b (layer 1/1) - 0%"},
      {{"pulling aaa", "sha256:aaa", 1000, 337},
       0.2696,
       "Downloading llama3.2:1b (layer 1/1) - 33%"},
      {{"pulling aaa", "sha256:aaa", 1000, 1000},
       0.8,
       "Downloading llama3.2:1b (layer 1/1) - 100%"},
      {{"pulling bbb", "sha256:bbb", 0, 0}, 0.4, "Downloading llama3.2:1b (layer 2/2) - 0%"},
      {{"pulling bbb", "sha256:bbb", 10, 5}, 0.6, "Downloading llama3.2:1b (layer 2/2) - 50%"},
      {{"pulling bbb", "sha256:bbb", 10, 10}, 0.8, "Downloading llama3.2:1b (layer 2/2) - 100%"},
      {{"pulling aaa", "sha256:aaa", 1000, 1000},
       0.4,
       "Downloading llama3.2:1b (layer 1/2) - 100%"},
      {{"verifying sha256 digest", "", 0, 0}, 0.85, "Verifying llama3.2:1b integrity..."},
      {{"writing manifest", "", 0, 0}, 0.92, "Writing llama3.2:1b to disk..."},
      {{"removing any unused layers", "", 0, 0}, 0.97, "Finalizing llama3.2:1b..."},
      {{"success", "", 0, 0}, 1.0, "✓ llama3.2:1b installed successfully"},
  };
  // One tracker takes all the steps in turn; a fresh one for each step would never get to layer
  // 2/2.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line.status);
    auto d = tracker.update(s.line);
    ASSERT_TRUE(d);
    // The values come from floating-point products, so they are compared with a tolerance.
    EXPECT_NEAR(d->value, s.value, 1e-9);
    EXPECT_EQ(d->label, s.label);
    EXPECT_EQ(d->phase.message, s.line.status);
  }
  // Lines that match no rule change nothing.
  for (PullProgress line :
       {PullProgress{"pulling ccc", "", 5, 1}, PullProgress{"Pulling", "x", 1, 1},
        PullProgress{"", "", 0, 0}, PullProgress{"starting", "", 0, 0}})
    EXPECT_FALSE(tracker.update(line)) << line.status;
}

TEST(PullProgress, PhaseRulesAreTriedInOrder) {
  PullProgressTracker tracker("m");
  // Each status fits two rules, and the expected phase shows which is tried first. The manifest
  // rule needs more than that word: "writing manifest" in the test above belongs to the writing
  // phase.
  const std::map<std::string, std::string> expected = {
      {"pulling manifest for writing", "manifest"},  // manifest wins over writing
      {"writing and verifying", "verifying"},
      {"removing after writing", "writing"},
      {"success after removing", "cleanup"},
  };
  for (const auto& [status, phase] : expected)
    EXPECT_EQ(tracker.phaseOf({status, "", 0, 0})->phase, phase) << status;
  OllamaDownloadPhase p{"downloading", 1, 1, 50, ""};
  EXPECT_EQ(logParsedPhase(p), "PARSED PHASE: downloading, Progress: 50.00%\n");
}

// No value means success. Status 200 alone does not prove it, because the server can report an
// error inside the stream or the stream can break off. The "HTTP n" prefix is left out only when a
// 200 reply carries the server's own error text.
TEST(PullOutcome, ServerErrorsStatusAndBrokenStreamsFail) {
  const base::Error broken("connection reset", base::ErrorKind::Transport);
  EXPECT_EQ(pullFailureDetail(200, "", nullptr), std::nullopt);
  EXPECT_EQ(pullFailureDetail(200, "pull model manifest: file does not exist", nullptr),
            std::optional<std::string>("pull model manifest: file does not exist"));
  EXPECT_EQ(pullFailureDetail(500, "", nullptr), std::optional<std::string>("HTTP 500"));
  EXPECT_EQ(pullFailureDetail(404, "model not found", nullptr),
            std::optional<std::string>("HTTP 404: model not found"));
  EXPECT_EQ(pullFailureDetail(404, "", &broken),
            std::optional<std::string>("HTTP 404: connection reset"));
  EXPECT_EQ(pullFailureDetail(200, "", &broken),
            std::optional<std::string>("HTTP 200: connection reset"));
  EXPECT_EQ(texts::downloadFailed("phi3", "HTTP 500"),
            "Failed to download model 'phi3'\n\nHTTP 500");
}

// A name without a tag is found inside "phi3:mini", so any tag of the model is enough; the heading
// line alone does not match.
TEST(OllamaList, MentionsTheModel) {
  EXPECT_TRUE(listOutputContains("NAME          ID\nphi3:mini     4f22\n", "phi3"));
  EXPECT_FALSE(listOutputContains("NAME          ID\n", "phi3"));
}

}  // namespace
}  // namespace parlenza::models
