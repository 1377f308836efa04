// Finding the server program, keeping its server running, and provisioning a model through
// the command-line program: against the fake server and the fake program.

#include <gtest/gtest.h>

#include "installer_fixture.h"

namespace parlenza::test {
namespace {

// Builds a Windows lookup out of plain data, so the Windows rules can be tested on another system
// without reading its real variables or disk. The lambdas capture their map and set by value
// because the returned object outlives the parameters.
ollama::LocateEnvironment windowsEnvironment(std::map<std::string, std::string> vars,
                                             std::set<std::string> files) {
  ollama::LocateEnvironment env;
  env.getEnv = [vars](const std::string& n) -> std::optional<std::string> {
    auto it = vars.find(n);
    // An unset variable yields nullopt, which stays distinct from one set to an empty string.
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  // The PATH search finds nothing, so a result can come only from the listed files. Those are
  // matched as exact strings, so case and backslashes must agree.
  env.findOnPath = [](const std::string&) { return std::nullopt; };
  env.isFile = [files](const std::string& p) { return files.count(p) > 0; };
  env.os = "windows";
  env.arch = "amd64";
  return env;
}

// The function returns the whole new path, or nullopt when the path should stay as it is. In the
// third row the old path is empty and the separator is still added, giving ";C:\Program
// Files\Ollama".
TEST(WindowsPathRefresh, TheFirstFolderHoldingTheProgramJoinsThePathOnce) {
  const std::map<std::string, std::string> vars = {{"LOCALAPPDATA", "C:\\L"},
                                                   {"USERPROFILE", "C:\\U"}};
  struct Case {
    std::set<std::string> files;
    std::string path;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {{"C:\\L\\Programs\\Ollama\\ollama.exe"}, "C:\\W", "C:\\W;C:\\L\\Programs\\Ollama"},
      {{"C:\\U\\AppData\\Local\\Programs\\Ollama\\ollama.exe"},
       "C:\\W",
       "C:\\W;C:\\U\\AppData\\Local\\Programs\\Ollama"},
      {{"C:\\Program Files\\Ollama\\ollama.exe"}, "", ";C:\\Program Files\\Ollama"},
      // Already there (as a substring): nothing changes, and later folders are not tried.
      {{"C:\\L\\Programs\\Ollama\\ollama.exe", "C:\\Program Files\\Ollama\\ollama.exe"},
       "C:\\W;C:\\L\\Programs\\Ollama\\",
       std::nullopt},
      {{}, "C:\\W", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ollama::refreshedWindowsPath(windowsEnvironment(vars, c.files), c.path), c.after);
  }
  // Without LOCALAPPDATA the first folder is relative, as the system would read it.
  EXPECT_EQ(
      ollama::refreshedWindowsPath(windowsEnvironment({}, {"Programs\\Ollama\\ollama.exe"}), "P"),
      "P;Programs\\Ollama");
}

// Candidates are ordered by path and matched to the model without regard to case. In the
// "Nomic-Embed-Text" row two names match; the upper-case one sorts first, so the "-2" file is last
// and wins, while "zz.gguf" sorts later still but does not match. A folder whose name ends in
// .gguf is searched, not chosen, and a name containing a line break is passed over even when it
// sorts first.
TEST(GgufChoice, TheLastFileNamedAfterTheModelElseTheFirstFile) {
  struct Case {
    std::vector<std::string> files;
    const char* model;
    const char* chosen;  // relative; "" for none
  };
  const Case cases[] = {
      {{"a.gguf", "nomic-embed-text-q8.gguf"}, "nomic-embed-text", "nomic-embed-text-q8.gguf"},
      {{"a.gguf", "b.gguf"}, "nomic-embed-text", "a.gguf"},
      {{"b.gguf", "sub/a.gguf"}, "x", "b.gguf"},  // lexical: b.gguf before sub/
      {{"a/z.gguf", "b.gguf"}, "x", "a/z.gguf"},
      {{"NOMIC-Embed-Text.GGUF", "nomic-embed-text-2.gguf", "zz.gguf"},
       "Nomic-Embed-Text",
       "nomic-embed-text-2.gguf"},
      {{"readme.txt", "model.bin"}, "x", ""},
      {{"nomic-embed-text.gguf/inner.gguf"},
       "nomic-embed-text",
       "nomic-embed-text.gguf/inner.gguf"},
      {{"bad\nname.gguf", "ok.gguf"}, "x", "ok.gguf"},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps one row's files from becoming candidates in the next.
    TempDir dir;
    for (const auto& f : c.files) writeFile(dir.path() / f, "GGUF");
    // "No file" must stay an empty string, so it is not joined to the folder's path.
    const std::string want = *c.chosen ? dir.file(c.chosen) : "";
    EXPECT_EQ(ollama::chooseGgufFile(dir.path().string(), c.model), want) << c.files.front();
  }
  // A link to a GGUF file elsewhere is not followed.
  TempDir dir, elsewhere;
  writeFile(elsewhere.path() / "nomic-embed-text.gguf", "GGUF");
  // The link is the folder's sole entry, so the first-file rule would pick it if links counted.
  // The empty result therefore shows that it was skipped.
  fs::create_symlink(elsewhere.path() / "nomic-embed-text.gguf", dir.path() / "link.gguf");
  EXPECT_EQ(ollama::chooseGgufFile(dir.path().string(), "nomic-embed-text"), "");
}

// --- the server ---

class ServerTest : public InstallerFixture {
 protected:
  // Returns the process ids of the fake program's runs whose arguments are exactly "serve", so
  // that other commands, such as "list", do not count as starting a server.
  std::vector<std::string> serveRuns() {
    std::vector<std::string> out;
    for (const auto& [pid, args] : fakeRuns(pids()))
      if (args == "serve") out.push_back(std::to_string(pid));
    return out;
  }
};

TEST_F(ServerTest, ARunningServerIsUsedAndNothingIsStarted) {
  programOnPath();
  FakeOllama server;
  endpoint = server.hostValue();
  EXPECT_TRUE(make().EnsureOllamaRunning(base::CancelToken::withTimeout(10s)).ok());
  // This counts runs of any kind, not just "serve": when a server answers, the program is not run
  // at all.
  EXPECT_EQ(fakeRuns(pids()).size(), 0u);
  EXPECT_EQ(server.requestsTo("/api/tags").size(), 1u);
}

TEST_F(ServerTest, AServerThatComesUpWhileWaitingIsUsedAndNothingIsStarted) {
  programOnPath();
  // Takes the digits after the last colon, so the late server opens on the very port the installer
  // is already polling.
  const int port = std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str());
  std::unique_ptr<FakeOllama> late;
  // Declared after `late`, so on any exit the thread is joined before the object it assigns is
  // destroyed.
  std::jthread starter([&] {
    // One and a half poll intervals puts the server's arrival between polls, after the wait has
    // begun; the 40 polls set below leave ample time to notice it.
    std::this_thread::sleep_for(timing.poll * 3 / 2);
    late = std::make_unique<FakeOllama>(port);
  });
  timing.servicePolls = 40;
  EXPECT_TRUE(make().EnsureOllamaRunning(base::CancelToken::withTimeout(10s)).ok());
  // The join must come before `late` is read, since the other thread writes it without a lock.
  starter.join();
  ASSERT_TRUE(late && late->running());
  EXPECT_EQ(serveRuns().size(), 0u);
}

TEST_F(ServerTest, WithoutAServerTheProgramOnThePathIsStartedWhereTheProgramLooks) {
  programOnPath();
  ScopedEnv serveHttp("FAKE_OLLAMA_SERVE_HTTP", "1");
  auto result = make().EnsureOllamaRunning(base::CancelToken::withTimeout(30s));
  ASSERT_TRUE(result.ok()) << result.error().message();
  // Must be an ASSERT: the next line calls front(), which is undefined on an empty list.
  ASSERT_EQ(serveRuns().size(), 1u);
  const int pid = std::stoi(serveRuns().front());

  // It listens at the configured address, in a session of its own, and outlives the
  // installer that started it.
  installer.reset();
  base::HttpClient http;
  auto tags = http.send(base::HttpRequest::get("http://" + endpoint + "/api/tags"),
                        base::CancelToken::withTimeout(5s));
  ASSERT_TRUE(tags.ok()) << tags.error().message();
  EXPECT_EQ(tags->status, 200);
  EXPECT_TRUE(processAlive(pid));
  // getsid(0) is the test's own session. A different id means that the end of the installer's
  // session does not take the server with it.
  EXPECT_NE(::getsid(pid), ::getsid(0));
}

TEST_F(ServerTest, WhatEndsTheWaitWhenTheServerNeverAnswers) {
  struct Case {
    const char* name;
    bool program;
    const char* error;
  };
  const Case cases[] = {
      // What the user can do here: there is no Start Menu, and restarting starts nothing.
      {"no program", false,
       "Ollama service not responding. Please start it with \"ollama serve\" in a terminal, or "
       "install Ollama"},
      // The fake's serve runs but does not listen without FAKE_OLLAMA_SERVE_HTTP.
      {"server never listens", true, "Ollama failed to start after 5 seconds"},
  };
  // The 5 in the second row's expected message corresponds to this count.
  timing.startPolls = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program stays on the path once it is put there, so the row without it has to come first.
    if (c.program) programOnPath();
    auto result = make().EnsureOllamaRunning(base::CancelToken::withTimeout(30s));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
  }
}

TEST_F(ServerTest, QuittingEndsEveryWaitPromptly) {
  // The real waits: 10 polls, then 20 more, a second apart.
  timing = ollama::InstallerTiming{};
  base::CancelToken quit;
  std::jthread quitter([&] {
    std::this_thread::sleep_for(300ms);
    quit.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = make().EnsureOllamaRunning(quit);
  // The cancel comes after 300 ms, which leaves 1200 ms to return. Sitting out the first ten polls
  // would take about ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(base::ErrorKind::Cancelled));
}

TEST_F(ServerTest, TheResourceCopyCountsWithoutRunningAnything) {
  // The script fails whenever it is run, so a positive answer can rest only on the file being
  // there.
  writeFile(resourceCopy(), "#!/bin/sh\nexit 1\n");
  fs::create_directories(dir.path() / "app" / "resources" / "models" / ".ollama");
  EXPECT_TRUE(make().isOllamaInstalled(base::CancelToken::withTimeout(10s)));
  // The check has side effects: it publishes the copy and its models folder through the
  // environment. OLLAMA_MODELS names the folder that holds ".ollama", not ".ollama" itself.
  EXPECT_EQ(platform::getEnv("BUNDLED_OLLAMA_PATH"), resourceCopy());
  EXPECT_EQ(platform::getEnv("OLLAMA_MODELS"), dir.file("app/resources/models"));
  EXPECT_EQ(installer->findOllamaPath(base::CancelToken::withTimeout(10s)).valueOr(""),
            resourceCopy());
}

// The copy BUNDLED_OLLAMA_PATH names is the one started, so it counts as installed: with it
// set and no server running, the user was asked to install Ollama, then it was started.
TEST_F(ServerTest, TheCopyNamedByTheEnvironmentCountsWhenItExists) {
  const std::string named = dir.file("elsewhere/ollama");
  ScopedEnv env("BUNDLED_OLLAMA_PATH", named);
  EXPECT_FALSE(make().isOllamaInstalled(base::CancelToken::withTimeout(10s)));  // not there
  writeFile(named, "#!/bin/sh\nexit 0\n");
  // The same installer is asked again after the file appears, so an earlier "no" must not be
  // remembered.
  EXPECT_TRUE(installer->isOllamaInstalled(base::CancelToken::withTimeout(10s)));
  EXPECT_EQ(installer->findOllamaPath(base::CancelToken::withTimeout(10s)).valueOr(""), named);
}

TEST_F(ServerTest, AProgramAtAUsualPlaceCountsWhenItAnswersItsVersion) {
  const fs::path local = dir.path() / "home" / ".local" / "bin";
  installFakeOllamaCli(local);
  const std::string pathBefore = platform::getEnv("PATH").value_or("");
  EXPECT_TRUE(make().isOllamaInstalled(base::CancelToken::withTimeout(10s)));
  // Finding the program also appends its folder to this process's PATH, at the end, so existing
  // entries keep their precedence.
  EXPECT_EQ(platform::getEnv("PATH"), pathBefore + ":" + local.string());
  EXPECT_EQ(installer->findOllamaPath(base::CancelToken::withTimeout(10s)).valueOr(""),
            (local / "ollama").string());

  // The file is still in place and its folder is now on PATH, yet a failing version command makes
  // the answer "no". An earlier "yes" is not remembered either.
  ScopedEnv broken("FAKE_OLLAMA_VERSION_EXIT", "1");
  EXPECT_FALSE(installer->isOllamaInstalled(base::CancelToken::withTimeout(10s)));
}

// --- models ---

class ProvisionTest : public InstallerFixture {
 protected:
  // Members are constructed before this body runs, so `server` is already listening when its
  // address is taken.
  ProvisionTest() {
    programOnPath();
    endpoint = server.hostValue();
  }
  FakeOllama server;
  // The fake lists a different model from the one these tests ask for, so a pull or import is
  // needed unless a test's state file adds it.
  ScopedEnv installed{"FAKE_OLLAMA_MODELS", "llama3.2:1b"};
};

TEST_F(ProvisionTest, AListedModelIsLeftAlone) {
  // The listed name carries ":latest" while the request has no tag; the two must be treated as the
  // same model.
  writeFile(dir.path() / "state", "nomic-embed-text:latest\n");
  auto& installer = make();
  EXPECT_TRUE(installer.CheckAndDownloadModel("nomic-embed-text", base::CancelToken()).ok());
  // A file that could be imported is put in place, so the import is skipped because the model is
  // listed, not for want of a file.
  writeFile(dir.path() / "models" / "nomic-embed-text.gguf", "GGUF");
  EXPECT_TRUE(
      installer
          .ImportLocalModelIfPresent("nomic-embed-text", dir.file("models"), base::CancelToken())
          .ok());
  EXPECT_EQ(ui.dialog(), nullptr);
  for (const auto& [pid, args] : fakeRuns(pids())) {
    EXPECT_EQ(args, "list");
  }
}

TEST_F(ProvisionTest, APullFillsTheBarInExactly101StepsAndReportsSuccess) {
  ScopedEnv slow("FAKE_OLLAMA_STEP_MS", "400");  // much longer than 101 watcher steps of 5 ms
  // Success here means the download has begun. Its outcome arrives later through the UI, hence the
  // wait for a message before the results are checked.
  ASSERT_TRUE(make().CheckAndDownloadModel("nomic-embed-text", base::CancelToken()).ok());
  auto d = ui.dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "Downloading Model");
  EXPECT_EQ(d->texts("status"), std::vector<std::string>{"Downloading nomic-embed-text..."});
  ASSERT_TRUE(ui.waitForInfo());
  EXPECT_EQ(ui.infosNow(),
            std::vector<std::string>{"Success: Model nomic-embed-text downloaded successfully!"});
  EXPECT_TRUE(d->hidden());

  const auto progress = d->progress();
  ASSERT_EQ(progress.size(), 101u);
  // The steps run from 0/100 to 100/100, which makes 101 values. A repeated or skipped value would
  // fail here or in the size check above.
  for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], i / 100.0);
  const auto details = d->texts("detail");
  ASSERT_EQ(details.size(), 101u);  // "Please wait..." and one elapsed time per later step
  EXPECT_EQ(details.front(), "Please wait...");
  EXPECT_EQ(details[1].rfind("Elapsed: ", 0), 0u);
  EXPECT_NE(readFile(dir.path() / "state").value_or("").find("nomic-embed-text"),
            std::string::npos);
}

TEST_F(ProvisionTest, CancelEndsThePullWithinHalfASecond) {
  ScopedEnv slow("FAKE_OLLAMA_STEP_MS", "5000");
  timing.watcherStep = 500ms;
  ASSERT_TRUE(make().CheckAndDownloadModel("nomic-embed-text", base::CancelToken()).ok());
  int pullPid = 0;
  // Waits until the pull process is on record, so that the cancel meets a running child and there
  // is a process id to watch.
  ASSERT_TRUE(waitUntilTrue([&] {
    for (const auto& [pid, args] : fakeRuns(pids()))
      if (args == "pull nomic-embed-text") pullPid = pid;
    return pullPid != 0;
  }));
  const auto pressed = std::chrono::steady_clock::now();
  ui.dialog()->userCancelled();
  ASSERT_TRUE(waitUntilTrue([&] { return !processAlive(pullPid); }));
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 500ms);
  ASSERT_TRUE(ui.waitForInfo());
  EXPECT_EQ(ui.infosNow(), std::vector<std::string>{
                               "Error: Failed to download model: download cancelled by user"});
  EXPECT_TRUE(ui.dialog()->hidden());
}

TEST_F(ProvisionTest, QuittingEndsThePullAndTellsNobody) {
  ScopedEnv slow("FAKE_OLLAMA_STEP_MS", "5000");
  ASSERT_TRUE(make().CheckAndDownloadModel("nomic-embed-text", base::CancelToken()).ok());
  int pullPid = 0;
  ASSERT_TRUE(waitUntilTrue([&] {
    for (const auto& [pid, args] : fakeRuns(pids()))
      if (args == "pull nomic-embed-text") pullPid = pid;
    return pullPid != 0;
  }));
  const auto start = std::chrono::steady_clock::now();
  for (;;) {  // what the application does at quit: stop and join every task
    std::vector<std::jthread> running;
    {
      // The lock covers only the swap. The threads are stopped and joined when `running` goes out
      // of scope, outside the lock, so a task that needs tasksMutex to finish cannot deadlock. The
      // loop repeats because a task may have added another before it ended.
      std::lock_guard lock(tasksMutex);
      running.swap(tasks);
    }
    if (running.empty()) break;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(processAlive(pullPid));
  // Unlike a cancel by the user, quitting shows no message, not even an error.
  EXPECT_EQ(ui.infosNow(), std::vector<std::string>{});
}

TEST_F(ProvisionTest, AGgufFileIsImportedThroughATemporaryDescription) {
  ScopedEnv seen("FAKE_OLLAMA_CREATE_SEEN", dir.file("seen"));
  writeFile(dir.path() / "models" / "a.gguf", "GGUF");
  // Two files are offered: "a.gguf" sorts first, but the one in the subfolder is named after the
  // model and must win.
  writeFile(dir.path() / "models" / "blobs" / "nomic-embed-text-q8.gguf", "GGUF");
  auto& installer = make();
  auto ok = installer.ImportLocalModelIfPresent("nomic-embed-text", dir.file("models"),
                                                base::CancelToken::withTimeout(20s));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(readFile(dir.path() / "seen"),
            "FROM file:" + dir.file("models/blobs/nomic-embed-text-q8.gguf") + "\n");
  // The temporary folder must be empty again, so the description passed to the create command has
  // been removed.
  EXPECT_EQ(listDir(tempDir()), std::vector<std::string>{});

  // A failing create is reported with its output, and cleans up too.
  fs::remove(dir.path() / "state");
  ScopedEnv fail("FAKE_OLLAMA_CREATE_FAIL", "unsupported model format");
  auto failed = installer.ImportLocalModelIfPresent("nomic-embed-text", dir.file("models"),
                                                    base::CancelToken::withTimeout(20s));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("failed to import local model: exit status 1: ", 0), 0u)
      << failed.error().message();
  EXPECT_NE(failed.error().message().find("Error: unsupported model format"), std::string::npos);
  EXPECT_EQ(listDir(tempDir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace parlenza::test
