#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLockFile>
#include <QSysInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/app_paths.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace parlenza::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  // The stream is a temporary, so the file is written and closed before its mode changes. That
  // matters for scripts, as the system may refuse to run a file still open for writing. Setting
  // the mode separately also keeps the umask from altering it.
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// A file that is missing or unreadable gives an empty text rather than an error, so callers can
// poll for one that does not exist yet.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/** Polls until `path` has content or the deadline passes. */
std::string waitForContent(const std::string& path, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = readText(path);
    // Content counts once it ends in a line break; a line caught half written is read again.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(5ms);
  }
  // After the deadline the caller gets whatever is there, perhaps nothing, so that its comparison
  // fails showing the actual text.
  return readText(path);
}

TEST(PlatformTest, ExecutableAndSystemFolders) {
  const std::string exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(fs::path(exe).filename(), "platform_tests");
  EXPECT_EQ(executableDir(), fs::path(exe).parent_path().string());

  {
    // The final slash is dropped, so joining a file name with "/" gives no double slash.
    ScopedEnv tmp("TMPDIR", "/var/tmp/custom/");
    EXPECT_EQ(tempDir(), "/var/tmp/custom");
  }
  {
    // nullopt removes the variable for this scope, which differs from setting it to an empty text.
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(tempDir(), "/tmp");
  }
  {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(homeDir(), "/home/someone");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(homeDir().empty());  // from the user database
  }
  EXPECT_STREQ(osName(), "linux");
  const std::string arch = archName();
  EXPECT_TRUE(arch == "amd64" || arch == "arm64" || arch == "386" || arch == "arm") << arch;
}

TEST(PlatformTest, EnvironmentTellsEmptyFromUnset) {
  const std::string name = "PARLENZA_TEST_VARIABLE";
  unsetEnv(name);
  EXPECT_FALSE(getEnv(name).has_value());
  setEnv(name, "");
  EXPECT_EQ(getEnv(name), "");
  setEnv(name, "C:\\models dir");
  EXPECT_EQ(getEnv(name), "C:\\models dir");
  unsetEnv(name);
  EXPECT_FALSE(getEnv(name).has_value());
}

TEST(PlatformTest, FindOnPathWantsAnExecutableRegularFile) {
  TempDir a, b;
  writeFile(a.file("ollama"), "#!/bin/sh\n", 0644);  // not executable: skipped
  writeFile(b.file("ollama"), "#!/bin/sh\n", 0755);
  writeFile(a.file("tool"), "#!/bin/sh\n", 0755);
  fs::create_directory(a.file("folder"));
  // The path mixes a relative entry, an empty one, and a folder with a final slash. The search has
  // to get past the first two, and the match in the last must come back without a double slash.
  ScopedEnv path("PATH", "relative/bin::" + a.path().string() + ":" + b.path().string() + "/");

  // Folder a comes first, but its ollama has mode 0644, so the search goes on to b instead of
  // stopping at the name.
  EXPECT_EQ(findOnPath("ollama"), b.file("ollama"));
  EXPECT_EQ(findOnPath("tool"), a.file("tool"));
  // A folder usually has its execute bits set too, so the permission test alone would accept this
  // one.
  EXPECT_FALSE(findOnPath("folder").has_value());
  EXPECT_FALSE(findOnPath("missing").has_value());
  EXPECT_FALSE(findOnPath("").has_value());
  EXPECT_EQ(findOnPath(a.file("tool")), a.file("tool"));  // a path is checked as it is
  EXPECT_FALSE(findOnPath(a.file("ollama")).has_value());
}

TEST(ProcessTest, ExitStatusAndOutput) {
  TempDir dir;
  auto r = runProcess("sh", {"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"}, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // A program that ran and exited with 3 is a successful call. An error result is kept for
  // programs that could not start or were stopped through the token.
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->crashed);
  EXPECT_EQ(r->stdoutText, "out\n");
  EXPECT_EQ(r->stderrText, "err");

  ProcessOptions merged;
  // Both streams go into one text in the order they were written, and the separate error text
  // stays empty.
  merged.mergeStderr = true;
  r = runProcess("sh", {"-c", "echo one; echo two >&2"}, {}, merged);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdoutText, "one\ntwo\n");
  EXPECT_EQ(r->stderrText, "");

  // Arguments reach the program verbatim: no shell reads them.
  r = runProcess("printf", {"%s|", "a b", "$HOME", "*", "it's"}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdoutText, "a b|$HOME|*|it's|");

  ProcessOptions opts;
  opts.workingDir = dir.path().string();
  // Extra variables are added to the inherited environment instead of replacing it; the script
  // checks this by testing PATH.
  opts.extraEnv = {{"OLLAMA_MODELS", "/models here"}};
  r = runProcess("sh", {"-c", "pwd; echo \"$OLLAMA_MODELS\"; test -n \"$PATH\" && echo inherited"},
                 {}, opts);
  ASSERT_TRUE(r.ok());
  // The path is resolved because the temporary folder may lie behind a link, while the child's pwd
  // reports the real location.
  EXPECT_EQ(r->stdoutText,
            fs::canonical(dir.path().string()).string() + "\n/models here\ninherited\n");

  // Far more output than a pipe holds, and no input: neither may block.
  r = runProcess("sh", {"-c", "head -c 3000000 /dev/zero; cat; echo done >&2"}, {});
  ASSERT_TRUE(r.ok());
  // A pipe holds far less than 3,000,000 bytes, so the child can finish only if its output is read
  // while it runs. `cat` ends at once only if its input is already at its end.
  EXPECT_EQ(r->stdoutText.size(), 3000000u);
  EXPECT_EQ(r->stderrText, "done\n");

  // Death by a signal is still an ok call, marked by `crashed`, because the program did start.
  r = runProcess("sh", {"-c", "kill -KILL $$"}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->crashed);
}

TEST(ProcessTest, ProgramsThatCannotStart) {
  TempDir dir;
  // A bare name is looked up on the path, while the next case gives a full path. Both end in
  // NotFound, and the message names the program.
  auto missing = runProcess("parlenza-no-such-program", {}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
  EXPECT_NE(missing.error().message().find("parlenza-no-such-program"), std::string::npos);

  missing = runProcess(dir.file("gone"), {}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);

  // The file exists but may not be run, which is Io and not NotFound, so callers can tell a
  // missing program from an unusable one.
  writeFile(dir.file("data.txt"), "not a program", 0644);
  auto notExecutable = runProcess(dir.file("data.txt"), {}, {});
  ASSERT_FALSE(notExecutable.ok());
  EXPECT_EQ(notExecutable.error().kind(), base::ErrorKind::Io);
}

/** True while `pid` is a live process (a zombie waiting to be reaped is not). */
bool processRuns(int pid) {
  // A process that is gone has no such file, so the text is empty, no parenthesis is found and the
  // answer is false.
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the program name, which stands in parentheses and may itself contain
  // one, hence the search from the end. In "42 (sh) S 1" the last parenthesis is at index 6 and
  // the state at 8.
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

/** Starts a shell that starts `sleep 30` and waits for it, and checks that the
 *  call returns the expected error quickly and that neither process survives. */
void expectStoppedSleep(const base::CancelToken& token, base::ErrorKind kind,
                        const std::function<void()>& whileRunning = {}) {
  TempDir dir;
  const std::string pids = dir.file("pids");
  std::jthread helper;
  // runProcess blocks this thread, so whatever should happen during the run needs its own. The
  // jthread is joined when the function returns.
  if (whileRunning) helper = std::jthread(whileRunning);
  const auto start = std::chrono::steady_clock::now();
  // The word after the script becomes $0 and the file $1. `$$` is the shell and `$!` the sleep, a
  // grandchild of the test. `wait` keeps the shell alive, so both are running when the stop comes.
  // Killing the shell alone would leave the sleep behind, still holding the output pipes.
  auto r = runProcess("sh", {"-c", "sleep 30 & echo $$ $! > \"$1\"; wait", "sh", pids}, token);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kind) << r.error().message();
  // Well below the 30 seconds of the sleep, so waiting for its natural end cannot pass.
  EXPECT_LT(took, 5s);

  std::istringstream in(waitForContent(pids, 1000ms));
  int shell = 0, sleeper = 0;
  ASSERT_TRUE(in >> shell >> sleeper);
  // A killed process may take a moment to vanish, so both get up to two seconds before being
  // judged.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while ((processRuns(shell) || processRuns(sleeper)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(processRuns(shell)) << "the child still runs";
  EXPECT_FALSE(processRuns(sleeper)) << "the child's own child still runs";
  // Cleans up after a failed check, so that a leftover sleep does not outlast the test.
  if (processRuns(sleeper)) ::kill(sleeper, SIGKILL);
}

TEST(ProcessTest, CancelKillsTheChildPromptly) {
  base::CancelToken token;
  // The lambda holds a copy of the token. Copies share their state, so cancelling this one stops
  // the call that was given the other.
  expectStoppedSleep(token, base::ErrorKind::Cancelled, [token] {
    // Gives the shell time to start its sleep and write both process ids, which are read
    // afterwards.
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
}

TEST(ProcessTest, DeadlineKillsTheChild) {
  // The same stop by way of a deadline has to be told apart from a user's cancel, so the kind is
  // Timeout.
  expectStoppedSleep(base::CancelToken::withTimeout(300ms), base::ErrorKind::Timeout);
}

TEST(ProcessTest, AlreadyCancelledTokenStartsNothing) {
  TempDir dir;
  base::CancelToken token;
  token.cancel();
  // The script would leave a file as its trace; its absence shows that the token is looked at
  // before anything starts.
  auto r = runProcess("sh", {"-c", "touch \"$1\"", "sh", dir.file("ran")}, token);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), base::ErrorKind::Cancelled);
  EXPECT_FALSE(fs::exists(dir.file("ran")));
}

TEST(ProcessTest, StartDetachedRunsInTheWorkingFolder) {
  TempDir dir;
  // Nothing is captured from a detached program, so it writes a file. The relative name makes the
  // file's location a proof of the working folder as well as its text.
  ASSERT_TRUE(startDetached("sh", {"-c", "pwd > out.txt"}, dir.path().string()).ok());
  EXPECT_EQ(waitForContent(dir.file("out.txt")),
            fs::canonical(dir.path().string()).string() + "\n");

  // Although the program would run on its own, a failure to start it is still reported to the
  // caller.
  auto missing = startDetached("parlenza-no-such-program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
}

TEST(UrlTest, OnlyAbsoluteWebAddressesWithAHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://ollama.com", true},
      {"http://127.0.0.1:11434/api/tags", true},
      {"HTTPS://Example.COM/Path?q=1&x=%20#frag", true},
      {"https://user@example.com/", true},
      {"https://[::1]:8080/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"ftp://x", false},
      {"http://", false},
      {" http://x", false},
      {"http://x ", false},
      {"http://x/a b", false},
      {"http://x/\n", false},
      {"http://x/\t", false},
      {"http://x/\u00a0", false},
      {"http://x/\u2028", false},
      {"http://x/\x7f", false},
      {"http://x/\xff", false},
      {"http:x", false},
      {"http:///path", false},
      {"//example.com", false},
      {"example.com", false},
      {"mailto:a@b.example", false},
      {"https://exa mple.com", false},
      {"http://x:99999/", false},
  };
  // The quotes in the failure text make leading and trailing blanks visible.
  for (const auto& [url, ok] : cases) EXPECT_EQ(isWebAddress(url), ok) << '"' << url << '"';
}

TEST(UrlTest, OpenUrlRefusesOtherTextsWithoutStartingAnything) {
  // A stand-in browser launcher records any call; none may happen.
  TempDir dir;
  writeFile(dir.file("xdg-open"), "#!/bin/sh\necho called >> \"$0.log\"\n", 0755);
  // The path holds just this folder, so a launcher looked up by name would be the recording one,
  // and a call would leave xdg-open.log.
  ScopedEnv path("PATH", dir.path().string());
  for (const char* bad :
       {"file:///etc/passwd", "javascript:alert(1)", "", "ftp://x", "http://", " http://x"}) {
    const auto s = openURL(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_NE(s.error().message().find("http"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir.file("xdg-open.log")));
}

TEST(UrlTest, OpenUrlHandsTheAddressOverAsOneArgument) {
  TempDir dir;
  // Records its argument count and arguments instead of opening a browser.
  writeFile(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"$0.log\"\n",
            0755);
  // Full of characters a shell would act on: `;` and `&` split commands, `$(id)` runs one, and
  // quotes and `*` are expanded. It arrives unchanged only if no shell reads it.
  const std::string url = "https://x.example/a;b&c=$(id)?q='1'*";
  {
    ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    ASSERT_TRUE(openURL(url).ok());
  }
  // The "1" is the argument count, so the address was neither split nor joined by further
  // arguments.
  EXPECT_EQ(waitForContent(dir.file("xdg-open.log")), "1|" + url + "\n");

  TempDir empty;
  // With an empty folder as the whole path there is no launcher, and a valid address then ends in
  // NotFound.
  ScopedEnv path("PATH", empty.path().string());
  const auto s = openURL("https://ollama.com");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), base::ErrorKind::NotFound);
}

TEST(AppPathsTest, PathsTableAndThePromptsRule) {
  TempDir exe, tmp;
  auto p = AppPaths::forDirectories(exe.path().string(), tmp.path().string());
  EXPECT_EQ(p.exeDir, exe.path().string());
  EXPECT_EQ(p.tempDir, tmp.path().string());
  EXPECT_EQ(p.debugLog, tmp.file("parlen_debug.log"));
  EXPECT_EQ(p.crashLog, tmp.file("parlen_crash.log"));
  EXPECT_EQ(p.knowledgeBaseDir, exe.file("knowledge_base"));
  EXPECT_EQ(p.chatHistoryFile, exe.file("chat_history.json"));
  EXPECT_EQ(p.modelsDir, exe.file("resources/models"));
  // Neither prompts file exists: beside the executable.
  EXPECT_EQ(p.promptsFile, exe.file("prompts.json"));

  // The file system cannot tell (a link loop): the resources path stays.
  ASSERT_EQ(::symlink("resources", exe.file("resources").c_str()), 0);
  EXPECT_EQ(AppPaths::forDirectories(exe.path().string(), tmp.path().string()).promptsFile,
            exe.file("resources/prompts.json"));
  // The link has to go because the next steps use the same name for a plain file and then for a
  // real folder.
  fs::remove(exe.file("resources"));

  // "resources" is a plain file, so resources/prompts.json cannot exist.
  writeFile(exe.file("resources"), "", 0644);
  EXPECT_EQ(AppPaths::forDirectories(exe.path().string(), tmp.path().string()).promptsFile,
            exe.file("prompts.json"));
  fs::remove(exe.file("resources"));

  fs::create_directories(exe.file("resources"));
  writeFile(exe.file("resources/prompts.json"), "{}", 0644);
  writeFile(exe.file("prompts.json"), "{}", 0644);
  // With both files present the one under resources wins; the file beside it is used when the
  // first is known not to exist.
  EXPECT_EQ(AppPaths::forDirectories(exe.path().string(), tmp.path().string()).promptsFile,
            exe.file("resources/prompts.json"));

  const auto running = AppPaths::fromRunningProgram();
  EXPECT_EQ(running.exeDir, executableDir());
  EXPECT_EQ(running.chatHistoryFile, executableDir() + "/chat_history.json");
  EXPECT_EQ(running.tempDir, tempDir());
}

/** The file names inside the data folder are the same wherever it is. */
void expectDataIn(const AppPaths& p, const std::string& dataDir) {
  // Meant for data folders without a resources/prompts.json; where that file exists, promptsFile
  // points to it and the last check here would fail.
  EXPECT_EQ(p.dataDir, dataDir);
  EXPECT_EQ(p.chatHistoryFile, dataDir + "/chat_history.json");
  EXPECT_EQ(p.knowledgeBaseDir, dataDir + "/knowledge_base");
  EXPECT_EQ(p.modelsDir, dataDir + "/resources/models");
  EXPECT_EQ(p.promptsFile, dataDir + "/prompts.json");
}

// Puts a backslash before characters that have a meaning in a regular expression, so a path inside
// a pattern matches itself alone. For example "a.b" becomes "a\.b", which no longer matches "axb".
std::string regexQuoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(AppPathsTest, DataBesideAWritableProgramElseInTheUsersDataFolder) {
  TempDir root;
  const std::string app = root.file("app");
  fs::create_directories(app);
  ScopedEnv xdg("XDG_DATA_HOME", root.file("xdg"));
  const std::string userDir = root.file("xdg/parlenza");

  // Writable: the portable layout, and nothing made in the user's folder.
  auto portable = AppPaths::forProgramIn(app, root.file("tmp"));
  expectDataIn(portable, app);
  EXPECT_EQ(portable.dataDirReason, "beside the program");
  // Choosing the portable layout must leave no empty folder behind in the user's data.
  EXPECT_FALSE(fs::exists(userDir));

  // An installed copy: the user's folder even where the program's folder is writable
  // (root running a packaged copy must not write into it). The folder is made, private.
  writeFile(app + "/" + kSystemInstallMarker, "", 0644);
  auto installed = AppPaths::forProgramIn(app, root.file("tmp"));
  expectDataIn(installed, userDir);
  EXPECT_NE(installed.dataDirReason.find("installed for all users"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(userDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits, leaving the permissions: full rights for the owner and none
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Its prompts rule looks inside the data folder, not beside the program.
  fs::create_directories(userDir + "/resources");
  writeFile(userDir + "/resources/prompts.json", "{}", 0644);
  EXPECT_EQ(AppPaths::forProgramIn(app, root.file("tmp")).promptsFile,
            userDir + "/resources/prompts.json");
  fs::remove(userDir + "/resources/prompts.json");
  // Takes the marker away, so the folder no longer counts as an installed copy.
  fs::remove(app + "/" + kSystemInstallMarker);

  // Without XDG_DATA_HOME, or with a relative one (which the convention ignores):
  // ~/.local/share/parlenza.
  ScopedEnv home("HOME", root.file("home"));
  // Three values are tried: unset, empty and relative. None of them names a usable absolute
  // folder, so HOME decides in each case.
  for (std::optional<std::string> value : {std::optional<std::string>(), {""}, {"rel/data"}}) {
    ScopedEnv unset("XDG_DATA_HOME", value);
    EXPECT_EQ(userDataDir(), root.file("home/.local/share/parlenza")) << value.value_or("unset");
  }
}

TEST(AppPathsTest, AProgramFolderTheUserCannotWriteSendsTheDataToTheUsersFolder) {
  TempDir root;
  const std::string app = root.file("app");
  const std::string xdgHome = root.file("xdg");
  fs::create_directories(app);
  // Made here because the child below, once it has dropped its rights, could not create it inside
  // a folder owned by root.
  fs::create_directories(xdgHome);
  const std::string expected = xdgHome + "/parlenza";

  // Root may write anywhere, so when the suite runs as root the rule runs in a child
  // that has dropped to an unprivileged user; otherwise taking the write bit away is enough.
  const bool asRoot = ::geteuid() == 0;
  const uid_t nobody = 65534;
  if (asRoot) {
    // The child has to pass through this folder as another user, so reading and searching are
    // opened to others while writing stays with the owner.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // The child must be able to make its own parlenza folder in here, which takes ownership by the
    // user it becomes.
    ASSERT_EQ(::chown(xdgHome.c_str(), nobody, nobody), 0);
  } else {
    fs::permissions(app, fs::perms::owner_write, fs::perm_options::remove);
  }
  // The block runs in a child process, so rights dropped there do not affect later tests. Groups
  // go before the user id, because after setuid the process may no longer change them. Exit code 1
  // means the rights were not dropped and 2 that the folder was still writable, so neither passes
  // for the expected 0. _Exit runs no destructors, so the child does not delete the parent's
  // temporary folder. The values go to stderr, where the pattern is matched.
  EXPECT_EXIT(
      {
        if (asRoot &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
          std::cerr << "cannot drop root's rights" << std::endl;
          std::_Exit(1);
        }
        if (isWritableFolder(app)) std::_Exit(2);
        ::setenv("XDG_DATA_HOME", xdgHome.c_str(), 1);
        const AppPaths p = AppPaths::forProgramIn(app, "/tmp");
        std::cerr << "data=" << p.dataDir << " history=" << p.chatHistoryFile
                  << " made=" << isWritableFolder(p.dataDir) << " why=" << p.dataDirReason
                  << std::endl;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "data=" + regexQuoted(expected) + " history=" + regexQuoted(expected) +
          "/chat_history\\.json made=1 why=the program's folder .* is not writable");
}

// Copies meet only on the same data folder, however its path is spelled.
TEST(SingleInstanceTest, TheLockAndTheSocketBelongToTheDataFolder) {
  TempDir tmp;
  // The socket's path is built under this folder, so the test cannot meet a copy running on the
  // same machine.
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.file("run"));
  fs::create_directories(tmp.path() / "run");
  fs::create_directories(tmp.path() / "a");
  fs::create_directories(tmp.path() / "b");
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "link-to-a");

  SingleInstance a(tmp.file("a"));
  SingleInstance b(tmp.file("b"));
  // Two different data folders mean two independent copies, so both claims succeed at the same
  // time.
  EXPECT_EQ(a.claim({"first"}), SingleInstance::Outcome::Primary);
  EXPECT_EQ(b.claim({"other folder"}), SingleInstance::Outcome::Primary);
  EXPECT_TRUE(a.lockHeld() && b.lockHeld());
  EXPECT_NE(a.serverName(), b.serverName());
  EXPECT_EQ(a.serverName().rfind(tmp.file("run") + "/parlenza-", 0), 0u) << a.serverName();

  // The same folder through a link is the same folder: held, and nobody listens here
  // (this test runs no event loop), so the start gives up instead of running as well.
  // A running copy's lock stays its own however long it has run.
  const fs::path lock = tmp.path() / "a" / kInstanceLockFileName;
  // Sets the lock file's time back two hours, so a rule that treated old locks as abandoned would
  // wrongly take it over.
  fs::last_write_time(lock, fs::last_write_time(lock) - std::chrono::hours(2));
  SingleInstance again(tmp.file("link-to-a"));
  EXPECT_EQ(again.serverName(), a.serverName());
  // The lock is held, so this claim looks for the other copy and gives up after 300 ms without an
  // answer.
  EXPECT_EQ(again.claim({"second"}, 300ms), SingleInstance::Outcome::Unreachable);
  EXPECT_FALSE(again.lockHeld());
  EXPECT_NE(again.error().find("does not answer"), std::string::npos) << again.error();
}

// Earlier releases locked the folder with the toolkit's lock file; a copy of one may still
// run beside this one, either way round. A file left by a crashed copy blocks neither.
TEST(SingleInstanceTest, TheLockIsSharedWithTheToolkitsLockFileOfEarlierReleases) {
  TempDir tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.file("run"));
  fs::create_directories(tmp.path() / "run");
  fs::create_directories(tmp.path() / "data");
  const QString lockPath = QString::fromStdString(tmp.file("data/parlenza.lock"));
  {
    QLockFile earlier(lockPath);
    ASSERT_TRUE(earlier.tryLock(0));
    SingleInstance now(tmp.file("data"));
    EXPECT_EQ(now.claim({"second"}, 300ms), SingleInstance::Outcome::Unreachable);
    EXPECT_NE(now.error().find("(process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << now.error();
  }
  {
    SingleInstance now(tmp.file("data"));
    ASSERT_EQ(now.claim({"first"}), SingleInstance::Outcome::Primary);
    ASSERT_TRUE(now.lockHeld());
    QLockFile earlier(lockPath);
    EXPECT_FALSE(earlier.tryLock(0));
    EXPECT_EQ(earlier.error(), QLockFile::LockFailedError);
    qint64 pid = 0;
    QString host, app;
    ASSERT_TRUE(earlier.getLockInfo(&pid, &host, &app));
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(host, QSysInfo::machineHostName());
  }
  EXPECT_FALSE(fs::exists(lockPath.toStdString())) << "an ended copy removes its lock file";

  // What a crashed copy leaves: a file nobody holds, naming a process long gone. One
  // naming another machine is still that machine's (the system's lock may not reach it).
  const std::string here = QSysInfo::machineHostName().toStdString();
  std::ofstream(lockPath.toStdString()) << "999999999\nParlenza-main\nanother-machine\n";
  SingleInstance elsewhere(tmp.file("data"));
  EXPECT_EQ(elsewhere.claim({"again"}, 300ms), SingleInstance::Outcome::Unreachable);
  EXPECT_NE(elsewhere.error().find("another-machine"), std::string::npos) << elsewhere.error();
  std::ofstream(lockPath.toStdString()) << "999999999\nParlenza-main\n" << here << "\n";
  SingleInstance next(tmp.file("data"));
  EXPECT_EQ(next.claim({"next"}), SingleInstance::Outcome::Primary);
  EXPECT_TRUE(next.lockHeld());
}

// The running copy's end of the hand-over: open to this user only; a caller that
// announces too much or hangs up half-way is dropped, and the next one is still heard.
TEST(SingleInstanceTest, TheRunningCopyHearsAWholeCommandLineAndDropsBrokenCallers) {
  // QCoreApplication keeps referring to argc and argv, so both must live at least as long as it
  // does.
  int argc = 1;
  char program[] = "platform_tests";
  char* argv[] = {program, nullptr};
  QCoreApplication app(argc, argv);
  TempDir tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.file("run"));
  fs::create_directories(tmp.path() / "run");
  fs::create_directories(tmp.path() / "data");

  SingleInstance running(tmp.file("data"));
  // The claim comes before listening: the copy has to hold the folder before it takes calls for
  // it.
  ASSERT_EQ(running.claim({"first"}), SingleInstance::Outcome::Primary);
  std::vector<std::vector<std::string>> heard;
  // The callback runs from processEvents on this thread, so `heard` needs no lock although the
  // second copy calls from another one.
  ASSERT_TRUE(running.listen([&](const std::vector<std::string>& args) { heard.push_back(args); }));
  struct stat st {};
  ASSERT_EQ(::stat(running.serverName().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // 0077 covers the permissions of the group and of others; none of them may be set.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "open to this user only";

  // Speaks to the socket directly, since a regular second copy would not send broken data. connect
  // and send succeed before the listener has accepted the call, so one thread can play both ends.
  // Events are then run while the connection is still open, and the socket is closed after that.
  auto rawCaller = [&](const std::string& bytes) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, running.serverName().c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ::close(fd);
  };
  // Four bytes announce the length of what follows. With all bits set that is 4,294,967,295, and
  // the caller must be dropped without waiting for so much.
  rawCaller(std::string("\xff\xff\xff\xff", 4));  // announces 4 GiB
  // Read with the highest byte first, the length is 16, but three bytes follow. The size 7 is
  // given because the text contains zero bytes. The literal is split since a, b and c are hex
  // digits and would otherwise be taken into \x10.
  rawCaller(
      std::string("\0\0\0\x10"
                  "abc",
                  7));  // hangs up half-way
  // The last caller closed its end after its own rounds of events, so a few more are needed for
  // the listener to notice.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(heard.empty());

  // A second start, on a thread of its own while this one runs the event loop.
  SingleInstance second(tmp.file("data"));
  // -1 stands for "not finished yet", so the loop below can wait for the result.
  std::atomic<int> outcome{-1};
  // claim blocks until the running copy answers, and that answer comes from this thread's event
  // loop. Called here directly, it would wait out its five seconds in vain.
  std::thread start([&] {
    outcome = static_cast<int>(second.claim({"Parlenza-main", "--flag", "", "ünïcode"}, 5s));
  });
  while (outcome < 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  start.join();
  EXPECT_EQ(outcome, static_cast<int>(SingleInstance::Outcome::HandedOver)) << second.error();
  // Exactly one entry: the broken callers added nothing, and they did not keep the listener from
  // hearing this one.
  ASSERT_EQ(heard.size(), 1u);
  // The empty argument keeps its place and the non-ASCII text arrives unchanged, so the arguments
  // are not merely joined by blanks and split again.
  EXPECT_EQ(heard[0], (std::vector<std::string>{"Parlenza-main", "--flag", "", "ünïcode"}));
}

}  // namespace
}  // namespace parlenza::platform
