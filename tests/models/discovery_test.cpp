/*
 * Checks how installed models get into the registry, from the names a server reports and from GGUF
 * files found in folders, and how that shapes the model button and the status line. The smaller
 * steps are tested on their own first, then runDiscoveryPass() joins them. The server's answer is
 * passed in as a ready list or an error, so no server is needed, while scans walk real temporary
 * folders. Tests that need a registry make their own, since the functions change it in place.
 */
#include "models/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "models/temp_tree.h"

namespace parlenza::models {
namespace {

using testing::TempTree;

// Keeps the order of the input, so comparing the result checks the order of the listing as well.
std::vector<std::string> names(const std::vector<ModelInfo>& models) {
  std::vector<std::string> out;
  for (const ModelInfo& m : models) out.push_back(m.name);
  return out;
}

// One reported name can touch two entries: "phi3:latest" marks the catalogue's phi3 and is also
// added under its own name. Embedding models are left out altogether.
TEST(InstalledModels, MarksCatalogueEntriesAndAddsTheRest) {
  ModelRegistry registry;
  applyInstalledModels(registry, {"llama3.2:1b", "phi3:latest", "nomic-embed-text:latest",
                                  "all-minilm", "mystery:7b", "mxbai-embed-large"});
  EXPECT_TRUE(registry.GetModel("llama3.2:1b")->isInstalled);
  EXPECT_TRUE(registry.GetModel("phi3")->isInstalled);  // through its ":latest" name
  EXPECT_EQ(registry.GetModel("phi3")->category, kCategoryMedium);
  // Names without an entry of their own are listed under the coding specialists.
  EXPECT_EQ(
      names(registry.GetModelsByCategory(kCategoryCoding)),
      (std::vector<std::string>{"deepseek-coder-v2", "codellama:7b", "codellama:13b",
                                "starcoder2:7b", "starcoder2:15b", "phi3:latest", "mystery:7b"}));
  EXPECT_TRUE(registry.GetModel("mystery:7b")->isInstalled);
  EXPECT_FALSE(registry.GetModel("nomic-embed-text:latest"));
  EXPECT_FALSE(registry.GetModel("all-minilm"));
  // Two of these are new, phi3:latest and mystery:7b.
  EXPECT_EQ(registry.GetAllModels().size(), 32u);
  // llama3.2:1b, phi3, phi3:latest and mystery:7b.
  EXPECT_EQ(countInstalled(registry), 4);
}

// Apart from an optional ":latest" the name must match exactly: another tag such as ":v1.5" or a
// mere part of a name is not enough.
TEST(InstalledModels, EmbeddingModelsAreRecognisedWithOrWithoutLatest) {
  for (const char* n : {"nomic-embed-text", "nomic-embed-text:latest", "all-minilm:latest",
                        "mxbai-embed-large:latest"})
    EXPECT_TRUE(isEmbeddingModel(n)) << n;
  for (const char* n : {"nomic-embed-text:v1.5", "llama3.2:latest", "embed", ""})
    EXPECT_FALSE(isEmbeddingModel(n)) << n;
}

// A chain of folders whose full path is longer than the system allows, so that
// listing it fails even for the superuser. Made and removed relative to open folders.
class TooDeepFolder {
 public:
  // Each step opens the new folder relative to the current one and then closes the current one, so
  // no long path is ever passed to the system. A failed step leaves fd negative and ends the loop.
  explicit TooDeepFolder(const std::string& parent) : parent_(parent) {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < kLevels && fd >= 0; ++level) {
      ::mkdirat(fd, name(level).c_str(), 0755);
      int next = ::openat(fd, name(level).c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
  // Hands the opened descriptor over to remove(), which closes it.
  ~TooDeepFolder() { remove(::open(parent_.c_str(), O_RDONLY | O_DIRECTORY), 0); }

 private:
  // Each level adds 204 characters and a slash, so 24 levels make 4920, above Linux's limit of
  // 4096 for a path, while every single name stays below the limit of 255.
  static constexpr int kLevels = 24;
  // Starts with 'd', so in byte order the chain comes after b.gguf in the scan.
  static std::string name(int level) { return "deep" + std::string(200, 'a' + level % 26); }
  // Goes down first and deletes on the way back, because a folder can be removed only when it is
  // empty. The last level, 23, has nothing below it to open. Each call owns fd and closes it, so
  // up to 24 descriptors are open at once.
  static void remove(int fd, int level) {
    if (fd < 0) return;
    if (level + 1 < kLevels)
      remove(::openat(fd, name(level).c_str(), O_RDONLY | O_DIRECTORY), level + 1);
    ::unlinkat(fd, name(level).c_str(), AT_REMOVEDIR);
    ::close(fd);
  }
  std::string parent_;
};

TEST(GgufScan, WalksFoldersRecursivelyInByteOrder) {
  TempTree tree;
  const std::string models = tree.dir("models");
  const std::string extra = tree.dir("extra");
  tree.file("models/b.gguf");
  tree.file("models/Sub/Model.GGUF");
  tree.file("models/notes.txt");
  tree.file("models/a-dir.gguf/inner.gguf");  // a folder with the extension is walked, not listed
  // Declared after tree and so destroyed before it, which means the chain is already gone when the
  // tree is cleaned up.
  TooDeepFolder deep(models);
  const std::string extraCopy = tree.file("extra/Sub/Model.GGUF");

  ModelRegistry registry;
  std::vector<std::string> log;
  const int found = scanGgufDirectories(registry, {models, extra, tree.path("missing"), ""},
                                        [&](const std::string& line) { log.push_back(line); });
  // Counts files, not entries: three in models and one in extra, although the registry ends up
  // with three entries.
  EXPECT_EQ(found, 4);

  auto gguf = registry.GetModelsByCategory(kCategoryLocalGguf);
  // Byte order puts capitals first: 'S' comes before 'a', and 'a' before 'b'.
  EXPECT_EQ(names(gguf), (std::vector<std::string>{"GGUF: Sub/Model.GGUF",
                                                   "GGUF: a-dir.gguf/inner.gguf", "GGUF: b.gguf"}));
  // The same relative path in two folders is one entry, from the folder scanned last.
  EXPECT_EQ(gguf[0],
            (ModelInfo{"GGUF: Sub/Model.GGUF", kCategoryLocalGguf, true, true, extraCopy}));

  // One heading, six lines for models, three for extra, and one for each of the two folders that
  // are skipped.
  ASSERT_EQ(log.size(), 12u);
  // The empty last folder name leaves the space before the bracket.
  EXPECT_EQ(log[0], "Scanning directories for GGUF files: [" + models + " " + extra + " " +
                        tree.path("missing") + " ]\n");
  EXPECT_EQ(log[1], "Scanning directory: " + models + "\n");
  EXPECT_EQ(log[2], "Found GGUF file: " + models + "/Sub/Model.GGUF\n");
  EXPECT_EQ(log[3], "Found GGUF file: " + models + "/a-dir.gguf/inner.gguf\n");
  EXPECT_EQ(log[4], "Found GGUF file: " + models + "/b.gguf\n");
  // Only the beginning is compared, as the rest depends on where the path became too long and on
  // the system's message.
  EXPECT_EQ(log[5].rfind("Error accessing path " + models + "/deep", 0), 0u) << log[5];
  // The error does not end the scan of this folder or lower its count.
  EXPECT_EQ(log[6], "Found 3 GGUF files in " + models + "\n");
  EXPECT_EQ(log[7], "Scanning directory: " + extra + "\n");
  EXPECT_EQ(log[8], "Found GGUF file: " + extraCopy + "\n");
  EXPECT_EQ(log[9], "Found 1 GGUF files in " + extra + "\n");
  EXPECT_EQ(log[10], "Skipping invalid directory: " + tree.path("missing") + "\n");
  EXPECT_EQ(log[11], "Skipping invalid directory: \n");
}

TEST(ModelButton, ShowsTheChoiceAndWhetherItIsInstalled) {
  ModelRegistry registry;
  registry.UpdateInstallStatus("gemma2:2b", true);
  EXPECT_EQ(modelButtonState("", registry),
            (ModelButtonState{"\U0001F5A5\uFE0F  Choose Model", ButtonEmphasis::High}));
  EXPECT_EQ(modelButtonState("gemma2:2b", registry),
            (ModelButtonState{"✓ gemma2:2b", ButtonEmphasis::Success}));
  EXPECT_EQ(modelButtonState("phi3", registry), (ModelButtonState{"phi3", ButtonEmphasis::Normal}));
  // A name the registry does not know is shown just like a known model that is not installed.
  EXPECT_EQ(modelButtonState("gone:1b", registry),
            (ModelButtonState{"gone:1b", ButtonEmphasis::Normal}));
}

TEST(DiscoveryPass, ServerFailuresEndThePassEarly) {
  TempTree tree;
  tree.file("models/m.gguf");
  // The folder does hold a GGUF file, so an empty category below proves that the scan was skipped,
  // not that there was nothing to find.
  const std::vector<std::string> dirs{tree.path("models")};
  struct Case {
    base::ErrorKind kind;
    const char* status;
  };
  for (const Case& c : {Case{base::ErrorKind::ConnectionRefused, texts::kOllamaNotRunning},
                        Case{base::ErrorKind::Timeout, texts::kOllamaNotRunning},
                        Case{base::ErrorKind::Decode, texts::kInvalidTagsResponse}}) {
    ModelRegistry registry;
    const base::Result<std::vector<std::string>> tags = base::Error("failed", c.kind);
    // The fourth argument is the saved choice and the fifth the current one; after a server
    // failure the current one is kept.
    DiscoveryOutcome out = runDiscoveryPass(registry, tags, dirs, "phi3", "mine", {});
    EXPECT_EQ(out.status, std::optional<std::string>(c.status));
    EXPECT_EQ(out.selectedModel, "mine");
    // No value means that the pass leaves the button alone.
    EXPECT_FALSE(out.button);
    EXPECT_TRUE(registry.GetModelsByCategory(kCategoryLocalGguf).empty());  // no scan
  }
}

TEST(DiscoveryPass, RestoresAnInstalledChoiceAndCountsModels) {
  TempTree tree;
  tree.file("models/m.gguf");
  ModelRegistry registry;
  DiscoveryOutcome out =
      runDiscoveryPass(registry, std::vector<std::string>{"llama3.2:1b", "phi3:latest"},
                       {tree.path("models")}, "phi3", "", {});
  // The saved "phi3" counts as installed although the server lists it as "phi3:latest".
  EXPECT_EQ(out.selectedModel, "phi3");
  EXPECT_EQ(out.button, (ModelButtonState{"✓ phi3", ButtonEmphasis::Success}));
  // llama3.2:1b, phi3, phi3:latest and the GGUF file.
  EXPECT_EQ(out.status, std::optional<std::string>("Found 4 models"));
  EXPECT_TRUE(hasInstalledServerModel(registry));
}

TEST(DiscoveryPass, ChoiceThatIsNotInstalledIsNotRestored) {
  ModelRegistry registry;
  DiscoveryOutcome out = runDiscoveryPass(
      registry, std::vector<std::string>{"nomic-embed-text:latest"}, {}, "gemma2:2b", "", {});
  // The server reports only an embedding model, which is never registered, so the saved choice is
  // dropped and the button asks for a model again.
  EXPECT_EQ(out.selectedModel, "");
  EXPECT_EQ(out.button->text, "\U0001F5A5\uFE0F  Choose Model");
  EXPECT_FALSE(out.status);  // nothing installed: the status line is left alone
  EXPECT_FALSE(hasInstalledServerModel(registry));

  // A GGUF file alone is installed but does not count as a server model.
  registry.AddModel("GGUF: x.gguf", kCategoryLocalGguf, true, true, "/x.gguf");
  EXPECT_FALSE(hasInstalledServerModel(registry));
}

}  // namespace
}  // namespace parlenza::models
