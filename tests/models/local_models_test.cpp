/*
 * Checks how local models are found on disk and how model names are read and made. The lookup
 * tests build small trees of files in a temporary folder and ask again after each change, so the
 * order of the steps within a test matters. The name tests need no files and go through tables of
 * input and expected result.
 */
#include "models/local_models.h"

#include <gtest/gtest.h>

#include "models/model_ref.h"
#include "models/temp_tree.h"

namespace parlenza::models {
namespace {

using testing::TempTree;

// The manifests are added from the last place to the first: home, then env, then store. Before
// each new one, the place that matched so far is blanked and the lookup must fail, which proves
// that the next hit comes from the new file.
TEST(LocalModel, FoundByManifestOrGgufInTheFourPlacesInOrder) {
  TempTree tree;
  const std::string store = tree.dir("store");
  const std::string env = tree.dir("env");
  const std::string home = tree.dir("home");
  const std::string manifestTail =
      ".ollama/models/manifests/registry.ollama.ai/library/nomic-embed-text/latest";
  EXPECT_EQ(manifestPath(store, "nomic-embed-text"), store + "/" + manifestTail);

  EXPECT_FALSE(hasLocalModel("nomic-embed-text", store, env, home));
  tree.file("home/" + manifestTail);
  EXPECT_TRUE(hasLocalModel("nomic-embed-text", store, env, home));
  EXPECT_FALSE(hasLocalModel("nomic-embed-text", store, env, ""));
  tree.file("env/" + manifestTail);
  EXPECT_TRUE(hasLocalModel("nomic-embed-text", store, env, ""));
  EXPECT_FALSE(hasLocalModel("nomic-embed-text", store, "", ""));
  tree.file("store/" + manifestTail);
  EXPECT_TRUE(hasLocalModel("nomic-embed-text", store, "", ""));
  // An empty folder argument switches that place off, even though all three manifests exist by
  // now.
  EXPECT_FALSE(hasLocalModel("nomic-embed-text", "", "", ""));
}

TEST(LocalModel, GgufFileDirectlyInTheStoreMatchesItsNameIgnoringCase) {
  TempTree tree;
  const std::string store = tree.dir("store");
  tree.file("store/sub/nomic-embed-text.gguf");  // only the top level counts
  // The right name with the wrong extension must not count.
  tree.file("store/nomic-embed-text.txt");
  EXPECT_FALSE(hasLocalModel("nomic-embed-text", store, "", ""));
  // The file name may go on after the model's name, here with a version and a quantization.
  tree.file("store/Nomic-Embed-Text-v1.5.Q8.GGUF");
  EXPECT_TRUE(hasLocalModel("nomic-embed-text", store, "", ""));
  // Case is ignored in any script.
  EXPECT_FALSE(hasLocalModel("über-modell", store, "", ""));
  tree.file("store/ÜBER-Modell.gguf");
  EXPECT_TRUE(hasLocalModel("über-modell", store, "", ""));
  // A store folder that does not exist means no model, not an error.
  EXPECT_FALSE(hasLocalModel("nomic-embed-text", tree.path("nowhere"), "", ""));
}

TEST(LocalModel, NamesThatLeaveTheModelsFolderAreRefused) {
  TempTree tree;
  const std::string store = tree.dir("store");
  // A file the name would reach through "..": it must not count as a model.
  tree.file("secret/latest");
  // Shows that the lookup works here, and creates the library folder the names below climb out of.
  // Six steps up from it lead through registry.ollama.ai, manifests, models, .ollama and store to
  // the tree's root, where secret/latest lies.
  tree.file("store/.ollama/models/manifests/registry.ollama.ai/library/tinyllama/latest");
  EXPECT_TRUE(hasLocalModel("tinyllama", store, "", ""));
  for (const char* name : {"../../../../../../secret", "/etc/passwd", "a/../../b", "C:x"})
    EXPECT_FALSE(hasLocalModel(name, store, store, store)) << name;
}

TEST(ModelRef, MarksAreDroppedOnceAndGgufFilesAreTold) {
  struct Case {
    const char* text;
    ModelRef::Kind kind;
    const char* name;
    // Unlike `name`, this keeps the "GGUF: " prefix of a file; only the leading check mark is
    // dropped.
    const char* registryName;
  };
  const Case cases[] = {
      {"llama3.2:1b", ModelRef::Kind::Server, "llama3.2:1b", "llama3.2:1b"},
      {"✓ llama3.2:1b", ModelRef::Kind::Server, "llama3.2:1b", "llama3.2:1b"},
      {"✓ ✓ x", ModelRef::Kind::Server, "✓ x", "✓ x"},
      {"my ✓ model", ModelRef::Kind::Server, "my ✓ model", "my ✓ model"},
      {"GGUF: sub/m.gguf", ModelRef::Kind::GgufFile, "sub/m.gguf", "GGUF: sub/m.gguf"},
      {"✓ GGUF: sub/m.gguf", ModelRef::Kind::GgufFile, "sub/m.gguf", "GGUF: sub/m.gguf"},
      {"", ModelRef::Kind::None, "", ""},
      {"GGUF: ", ModelRef::Kind::None, "", ""},
  };
  for (const Case& c : cases) {
    const ModelRef ref = ModelRef::fromName(c.text);
    EXPECT_EQ(ref.kind(), c.kind) << c.text;
    EXPECT_EQ(ref.name(), c.name) << c.text;
    EXPECT_EQ(ref.registryName(), c.registryName) << c.text;
  }
}

// The models folder is asked first, then the extra folders in the order given.
TEST(GgufPath, FirstFolderThatHoldsTheFileWins) {
  TempTree tree;
  const std::string models = tree.dir("models");
  const std::string a = tree.dir("a");
  const std::string b = tree.dir("b");
  tree.file("b/sub/m.gguf");
  tree.file("a/sub/m.gguf");
  tree.dir("models/sub/m.gguf");  // a folder of that name is not the file
  EXPECT_EQ(resolveGgufModelPath("sub/m.gguf", models, {a, b}), a + "/sub/m.gguf");
  // The same files with the list turned round: the order of the list decides.
  EXPECT_EQ(resolveGgufModelPath("sub/m.gguf", models, {b, a}), b + "/sub/m.gguf");
  tree.file("models/x.gguf");
  tree.file("a/x.gguf");
  // The copy in the models folder wins over the one in a listed folder.
  EXPECT_EQ(resolveGgufModelPath("x.gguf", models, {a}), models + "/x.gguf");
  EXPECT_FALSE(resolveGgufModelPath("none.gguf", models, {a, b}));
}

TEST(GgufPath, NamesThatLeaveTheirFolderAreRefused) {
  TempTree tree;
  const std::string models = tree.dir("models");
  // Lies right beside the models folder, so "../secret.gguf" would reach an existing file if it
  // were followed.
  tree.file("secret.gguf");
  tree.file("models/ok..gguf");
  EXPECT_FALSE(resolveGgufModelPath("../secret.gguf", models, {}));
  EXPECT_FALSE(resolveGgufModelPath("sub/../../secret.gguf", models, {}));
  // An absolute path is refused even though the file exists.
  EXPECT_FALSE(resolveGgufModelPath(tree.path("secret.gguf"), models, {}));
  EXPECT_FALSE(resolveGgufModelPath("", models, {}));
  EXPECT_TRUE(resolveGgufModelPath("ok..gguf", models, {}));  // dots inside a name are fine
}

// The name a chosen GGUF file is imported under: one the server accepts, the same for the
// same file at every send, and never a pulled model's own name.
TEST(GgufImportName, IsAServerNameWithItsOwnTag) {
  // In "sub/My Model (Q4_K_M).GGUF" the extension goes whatever its case, letters become small,
  // and each run of other characters, such as the blank and bracket, becomes one dash. The dash
  // left at the end is dropped, which gives "sub-my-model-q4_k_m" before the tag. Underscores stay
  // inside a name but not at its ends.
  const std::pair<const char*, const char*> cases[] = {
      {"TinyStories.Q4.gguf", "tinystories.q4:gguf"},
      {"sub/My Model (Q4_K_M).GGUF", "sub-my-model-q4_k_m:gguf"},
      {"sub\\llama3.2.gguf", "sub-llama3.2:gguf"},
      {"llama3.2.gguf", "llama3.2:gguf"},  // not llama3.2, which may be pulled
      {"Модель.gguf", "model:gguf"},       // nothing the server takes is left
      {"_x_.gguf", "x:gguf"},
      {".gguf", "model:gguf"},
  };
  for (const auto& [relative, name] : cases) {
    EXPECT_EQ(ggufImportName(relative), name) << relative;
  }
  // The cut to 80 characters comes before the tag is added, so the full name has 85.
  EXPECT_EQ(ggufImportName(std::string(200, 'a') + ".gguf"), std::string(80, 'a') + ":gguf");
}

}  // namespace
}  // namespace parlenza::models
