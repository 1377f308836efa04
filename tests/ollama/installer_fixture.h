#pragma once

// The installer on a temporary folder: a recording window, the fake command-line program,
// a release mirror on a fake server and shortened waits.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ollama/installer.h"
#include "platform/platform.h"
#include "support/fake_ollama.h"
#include "support/fake_runs.h"
#include "support/release_archive.h"
#include "support/temp_dir.h"

namespace parlenza::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** One call the installer made on a dialog. */
struct DialogCall {
  std::string what;  // steps, status, detail, progress, show, hide
  std::string text;
  double value = 0;
};

/** A progress dialog that records what the installer does with it. */
class RecordingDialog : public ollama::DownloadDialog {
 public:
  RecordingDialog(std::string title, const base::CancelToken& parent,
                  std::function<void(RecordingDialog&, const DialogCall&)> watch)
      : DownloadDialog(parent), title(std::move(title)), watch_(std::move(watch)) {}

  void setSteps(const std::string& t) override { record({"steps", t}); }
  void setStatus(const std::string& t) override { record({"status", t}); }
  void setDetail(const std::string& t) override { record({"detail", t}); }
  void setProgress(double v) override { record({"progress", "", v}); }
  void show() override { record({"show", ""}); }
  void hide() override { record({"hide", ""}); }

  std::vector<DialogCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> texts(const std::string& what) const {
    std::vector<std::string> out;
    for (const auto& c : calls())
      if (c.what == what) out.push_back(c.text);
    return out;
  }
  std::vector<double> progress() const {
    std::vector<double> out;
    for (const auto& c : calls())
      if (c.what == "progress") out.push_back(c.value);
    return out;
  }
  bool hidden() const {
    auto c = calls();
    for (auto it = c.rbegin(); it != c.rend(); ++it) {
      if (it->what == "hide") return true;
      if (it->what == "show") return false;
    }
    return true;
  }

  const std::string title;

 private:
  void record(DialogCall call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (watch_) watch_(*this, call);
  }
  mutable std::mutex mutex_;
  std::vector<DialogCall> calls_;
  std::function<void(RecordingDialog&, const DialogCall&)> watch_;
};

/** The window as the installer sees it: answers questions from a queue and records the
 *  rest. Without a queued answer a question waits like a user who does not answer. */
class RecordingUi : public ollama::InstallerUi {
 public:
  std::optional<bool> showStyledConfirm(const std::string& title, const std::string& message,
                                        const base::CancelToken& token) override {
    std::optional<bool> answer;
    {
      std::lock_guard lock(mutex);
      questions.push_back(title + ": " + message);
      if (answers.empty()) {
        answer = std::nullopt;
      } else {
        answer = answers.front();
        answers.pop_front();
        return answer;
      }
    }
    while (token.sleepFor(10ms)) {
    }
    return std::nullopt;
  }
  void showStyledInfo(const std::string& title, const std::string& message) override {
    {
      std::lock_guard lock(mutex);
      infos.push_back(title + ": " + message);
    }
    changed.notify_all();
  }
  std::shared_ptr<ollama::DownloadDialog> createDownloadDialog(
      const std::string& title, const base::CancelToken& parent) override {
    auto d = std::make_shared<RecordingDialog>(title, parent, watchDialog);
    std::lock_guard lock(mutex);
    dialogs.push_back(d);
    return d;
  }

  std::vector<std::string> infosNow() const {
    std::lock_guard lock(mutex);
    return infos;
  }
  bool waitForInfo(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return !infos.empty(); });
  }
  std::shared_ptr<RecordingDialog> dialog(std::size_t i = 0) const {
    std::lock_guard lock(mutex);
    return i < dialogs.size() ? dialogs[i] : nullptr;
  }

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::optional<bool>> answers;
  std::vector<std::string> questions;
  std::vector<std::string> infos;
  std::vector<std::shared_ptr<RecordingDialog>> dialogs;
  /** Sees every dialog call as it happens (a test presses Cancel from here). */
  std::function<void(RecordingDialog&, const DialogCall&)> watchDialog;
};

/** Polls `pred` until it holds or `timeout` passes; returns pred(). */
inline bool waitUntilTrue(const std::function<bool()>& pred,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/**
 * A machine for the installer: no server program anywhere, a search path of its own, a
 * home folder of its own, a release mirror, and the model server's address (a fake
 * server, or a free port where nothing listens).
 */
class InstallerFixture : public ::testing::Test {
 protected:
  InstallerFixture() {
    fs::create_directories(dir.path() / "app");
    fs::create_directories(dir.path() / "tmp");
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "home");
    writeFile(alive(), "running");
  }

  ~InstallerFixture() override {
    // Stopped and joined before the installer goes (a task may start another meanwhile).
    for (;;) {
      std::vector<std::jthread> running;
      {
        std::lock_guard lock(tasksMutex);
        running.swap(tasks);
      }
      if (running.empty()) break;
    }
    installer.reset();
    // Servers the fake program started end with this file, and are ended here too.
    std::error_code ec;
    fs::remove(alive(), ec);
    endFakeServers(pids());
  }

  /** The installer, made on first use with `timing`, the model server at `endpoint`. */
  ollama::OllamaInstaller& make() {
    ollama::InstallerOptions o;
    o.endpoint = *ollama::Endpoint::parse(endpoint);
    o.exeDir = exeDir();
    o.tempDir = tempDir();
    o.releaseUrl = mirror.baseUrl() + "/release";
    o.timing = timing;
    o.startTask = [this](std::function<void(std::stop_token)> fn) {
      std::lock_guard lock(tasksMutex);
      tasks.emplace_back(std::move(fn));
    };
    installer = std::make_unique<ollama::OllamaInstaller>(std::move(o), ui);
    return *installer;
  }

  /** Serves a release under /release (see publishRelease). */
  void publish(const std::string& name, const std::string& bytes,
               std::optional<std::string> listedBytes = std::nullopt, bool declareLength = true) {
    publishRelease(mirror, "/release", name, bytes, listedBytes, declareLength);
  }

  /** Puts the fake program on the search path as "ollama". */
  void programOnPath() { installFakeOllamaCli(dir.path() / "bin"); }

  std::string exeDir() const { return dir.file("app"); }
  std::string tempDir() const { return dir.file("tmp"); }
  std::string pids() const { return dir.file("pids"); }
  std::string alive() const { return dir.file("alive"); }
  std::string resourceCopy() const {
    return dir.file(std::string("app/resources/ollama/linux-") + platform::archName() +
                    "/bin/ollama");
  }

  TempDir dir;
  FakeOllama mirror;
  RecordingUi ui;
  std::string endpoint = "127.0.0.1:" + std::to_string(freePort());
  ollama::InstallerTiming timing = [] {
    ollama::InstallerTiming t;
    t.poll = 50ms;
    t.servicePolls = 3;
    t.startPolls = 200;  // ten seconds for a server to come up under a sanitizer
    t.noProgramPolls = 3;
    t.verifyAttempts = 3;
    t.verifyPause = 20ms;
    t.cleanupPause = 0ms;
    t.displayInterval = 20ms;
    t.watcherStep = 5ms;
    t.probeTimeout = 2s;
    return t;
  }();

  ScopedEnv path{"PATH", dir.file("bin") + ":/usr/bin:/bin"};
  ScopedEnv home{"HOME", dir.file("home")};
  ScopedEnv bundled{"BUNDLED_OLLAMA_PATH", std::nullopt};
  ScopedEnv models{"OLLAMA_MODELS", std::nullopt};
  ScopedEnv release{"PARLENZA_OLLAMA_RELEASE_URL", std::nullopt};
  ScopedEnv pidsEnv{"FAKE_OLLAMA_PIDS", dir.file("pids")};
  ScopedEnv state{"FAKE_OLLAMA_STATE", dir.file("state")};
  ScopedEnv until{"FAKE_OLLAMA_SERVE_UNTIL", dir.file("alive")};

  std::unique_ptr<ollama::OllamaInstaller> installer;
  std::mutex tasksMutex;
  std::vector<std::jthread> tasks;
};

}  // namespace parlenza::test
