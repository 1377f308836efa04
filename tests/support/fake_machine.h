#pragma once

// A machine without the model server: nothing listens at `host` and no server program is
// on the search path, but a release mirror is named by PARLENZA_OLLAMA_RELEASE_URL, and the
// fake program's "serve" (once installed) answers HTTP where OLLAMA_HOST says.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "support/fake_ollama.h"
#include "support/fake_runs.h"
#include "support/release_archive.h"
#include "support/temp_dir.h"

namespace parlenza::test {

class FakeMachine {
 public:
  FakeMachine() {
    std::filesystem::create_directories(bin.path());
    writeFile(alive(), "running");
    publishRelease(mirror, "/release", releaseArchiveName(), buildTarball(fakeReleaseEntries()));
  }
  ~FakeMachine() {
    std::error_code ec;
    std::filesystem::remove(alive(), ec);
    endFakeServers(pids());
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  static std::string releaseArchiveName() {
    return std::string("ollama-linux-") + platform::archName() + ".tar.zst";
  }

  /** Runs of the fake program, one line each; its "serve" lives while alive() exists. */
  std::string pids() const { return dir.file("pids"); }
  std::string alive() const { return dir.file("alive"); }

  /** What an interrupted download or installation left in the program's folder. */
  static std::vector<std::string> leftovers(const std::filesystem::path& appDir) {
    std::vector<std::string> out;
    for (const auto& name : listDir(appDir / "tmp")) out.push_back("tmp/" + name);
    for (const auto& name : listDir(appDir / "resources" / "ollama"))
      if (name.front() == '.') out.push_back("resources/ollama/" + name);
    return out;
  }

  TempDir dir;
  TempDir bin;
  FakeOllama mirror;
  std::string host = "127.0.0.1:" + std::to_string(freePort());

 private:
  ScopedEnv path_{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  ScopedEnv home_{"HOME", dir.file("home")};
  ScopedEnv bundled_{"BUNDLED_OLLAMA_PATH", std::nullopt};
  ScopedEnv models_{"OLLAMA_MODELS", std::nullopt};
  ScopedEnv release_{"PARLENZA_OLLAMA_RELEASE_URL", mirror.baseUrl() + "/release"};
  ScopedEnv pidsEnv_{"FAKE_OLLAMA_PIDS", dir.file("pids")};
  ScopedEnv state_{"FAKE_OLLAMA_STATE", dir.file("state")};
  ScopedEnv until_{"FAKE_OLLAMA_SERVE_UNTIL", dir.file("alive")};
  ScopedEnv serveHttp_{"FAKE_OLLAMA_SERVE_HTTP", "1"};
};

}  // namespace parlenza::test
