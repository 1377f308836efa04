// The fake command-line program stands in for the real one in other suites; these checks
// pin down the behaviour they rely on, run the way the program runs it (found on PATH).
#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace parlenza::ollama {
namespace {

using namespace std::chrono_literals;

// Puts the fake program first on PATH for the length of one test. Every run in that test shares
// one state file in the temporary directory, so a later command can see what an earlier one did.
class FakeCli : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the directory already exists when the
  // program is installed into it.
  FakeCli() { test::installFakeOllamaCli(dir.path() / "bin"); }

  platform::ProcessResult run(const std::vector<std::string>& args,
                              std::map<std::string, std::string> env = {}) {
    env["FAKE_OLLAMA_STATE"] = dir.file("state");
    auto exe = platform::findOnPath("ollama");
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // Failures are therefore recorded with EXPECT, and fallback values let the function finish.
    EXPECT_TRUE(exe);
    platform::ProcessOptions opts;
    opts.extraEnv = std::move(env);
    // Error text ends up in stdoutText too, which is where the failing create below is searched
    // for "Error".
    opts.mergeStderr = true;
    auto r = platform::runProcess(exe.value_or("ollama"), args, base::CancelToken::withTimeout(20s),
                                  opts);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : platform::ProcessResult{};
  }

  // Must stay declared before path, whose initialiser uses it; members are built in declaration
  // order.
  test::TempDir dir;
  test::ScopedEnv path{"PATH", (dir.path() / "bin").string() + ":" +
                                   platform::getEnv("PATH").value_or("/usr/bin:/bin")};
};

TEST_F(FakeCli, VersionListPullAndCreate) {
  auto version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.stdoutText.find("version"), std::string::npos);

  auto list = run({"list"}, {{"FAKE_OLLAMA_MODELS", "llama3.2:1b"}});
  EXPECT_EQ(list.exitCode, 0);
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with the header.
  EXPECT_EQ(list.stdoutText.rfind("NAME", 0), 0u);
  EXPECT_NE(list.stdoutText.find("llama3.2:1b"), std::string::npos);

  EXPECT_EQ(run({"pull", "no-such-model"}).exitCode, 1);
  auto pulled = run({"pull", "qwen2.5:0.5b"}, {{"FAKE_OLLAMA_MODELS", "llama3.2:1b"}});
  EXPECT_EQ(pulled.exitCode, 0);
  EXPECT_NE(pulled.stdoutText.find("success"), std::string::npos);

  // This model file has a parameter but no FROM line, and create must refuse it.
  test::writeFile(dir.path() / "bad.modelfile", "PARAMETER num_ctx 2048\n");
  auto bad = run({"create", "nomic-embed-text", "-f", dir.file("bad.modelfile")});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.stdoutText.find("Error"), std::string::npos);

  test::writeFile(dir.path() / "good.modelfile", "FROM file:/models/nomic.gguf\n");
  EXPECT_EQ(run({"create", "nomic-embed-text", "-f", dir.file("good.modelfile")}).exitCode, 0);

  // pull and create are remembered in the state file.
  auto after = run({"list"});
  // This run passes no FAKE_OLLAMA_MODELS, so the list is not seeded with names by the caller.
  EXPECT_NE(after.stdoutText.find("qwen2.5:0.5b"), std::string::npos);
  // The model was created without a tag and is listed with ":latest" added.
  EXPECT_NE(after.stdoutText.find("nomic-embed-text:latest"), std::string::npos);
}

}  // namespace
}  // namespace parlenza::ollama
