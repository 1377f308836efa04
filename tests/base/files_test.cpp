#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "base/files.h"
#include "base/strings.h"
#include "base/time.h"
#include "support/temp_dir.h"

namespace parlenza::base {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

/** Runs `body` in a child process whose files may grow to `limit` bytes at most (as on a
 *  full disk: a write past it fails instead of killing the process) and returns the exit
 *  code it gives, or -1 when the child did not exit by itself. */
int exitCodeWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit r { limit, limit };
    ::setrlimit(RLIMIT_FSIZE, &r);
    _exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FilesTest, ReadFileKindsAndCap) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  const std::string bytes("a\0b\xff\n", 5);
  ASSERT_TRUE(saveFileAtomically(path, bytes).ok());

  auto r = readFile(path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, bytes);

  auto missing = readFile(dir.file("nope.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_NE(missing.error().message().find("nope.json"), std::string::npos);

  auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);

  EXPECT_EQ(readFileCapped(path, 5).value(), bytes);
  auto tooBig = readFileCapped(path, 4);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().kind(), ErrorKind::Io);
  EXPECT_EQ(readFileCapped(dir.file("nope"), 4).error().kind(), ErrorKind::NotFound);
}

TEST(FilesTest, StoredFilesAreReadOnlyWhenRegularAndWithinTheLimit) {
  TempDir dir;
  const std::string regular = dir.file("chat_history.json");
  ASSERT_TRUE(saveFileAtomically(regular, "{\"sessions\":[]}").ok());
  const std::string fifo = dir.file("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string toZero = dir.file("zero.json");
  const std::string toRegular = dir.file("link.json");
  ASSERT_EQ(::symlink("/dev/zero", toZero.c_str()), 0);
  ASSERT_EQ(::symlink(regular.c_str(), toRegular.c_str()), 0);

  // Read in full: a regular file, through a link too, and one exactly at the limit.
  EXPECT_EQ(readStoredFile(regular).value(), "{\"sessions\":[]}");
  EXPECT_EQ(readStoredFile(toRegular).value(), "{\"sessions\":[]}");
  EXPECT_EQ(readStoredFile(regular, 15).value(), "{\"sessions\":[]}");

  // Refused at once, without reading: a pipe (no writer: an ordinary open would wait
  // for ever), an endless device behind a link, a file beyond the limit.
  struct Case {
    std::string path;
    std::size_t limit;
    const char* says;
  };
  for (const Case& c : {Case{fifo, kStoredFileLimit, "not a regular file"},
                        Case{toZero, kStoredFileLimit, "not a regular file"},
                        Case{regular, 14, "larger than the limit of 14 bytes"}}) {
    auto r = readStoredFile(c.path, c.limit);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind(), ErrorKind::Refused) << c.path;
    EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
  }
  // Missing and a folder stay ordinary failures (a folder can be moved aside).
  EXPECT_EQ(readStoredFile(dir.file("nope.json")).error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(readStoredFile(dir.path().string()).error().kind(), ErrorKind::Io);
}

TEST(FilesTest, AtomicSaveCreatesReplacesAndKeepsMode) {
  TempDir dir;
  const std::string path = dir.file("chat_history.json");
  ASSERT_TRUE(saveFileAtomically(path, "first").ok());
  EXPECT_EQ(readFile(path).value(), "first");
  EXPECT_EQ(modeOf(path), 0644u);

  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(saveFileAtomically(path, "second, longer").ok());
  EXPECT_EQ(readFile(path).value(), "second, longer");
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(saveFileAtomically(path, "").ok());
  EXPECT_EQ(readFile(path).value(), "");
  // Nothing but the target is left in the folder.
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"chat_history.json"});
}

TEST(FilesTest, AtomicSaveThroughSymlinkUpdatesTheLinkedFile) {
  TempDir dir;
  const std::string real = dir.file("real.json");
  const std::string link = dir.file("link.json");
  ASSERT_TRUE(saveFileAtomically(real, "old").ok());
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(saveFileAtomically(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(real).value(), "new");
}

TEST(FilesTest, AtomicSaveFailuresLeaveNothingBehind) {
  TempDir dir;
  auto missingFolder = saveFileAtomically(dir.file("no/such/folder/x.json"), "x");
  EXPECT_FALSE(missingFolder.ok());
  EXPECT_FALSE(saveFileAtomically(dir.path(), "x").ok());  // a folder is not replaced

  // A write that fails halfway (here: the file size limit, as with a full disk)
  // must leave the old content and remove the temporary file.
  const std::string path = dir.file("prompts.json");
  ASSERT_TRUE(saveFileAtomically(path, "old").ok());
  const int code = exitCodeWithFileSizeLimit(4096, [&] {
    const Status s = saveFileAtomically(path, std::string(100000, 'n'));
    return s.ok() ? 1 : s.error().kind() == ErrorKind::Io ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "the failed write was not reported as an Io error";
  EXPECT_EQ(readFile(path).value(), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"prompts.json"});
}

// A streamed save writes its pieces on a thread of its own while the next ones are
// made: the file gets every piece in order, and a failure on either side ends the
// save with the old content kept and nothing left behind.
TEST(FilesTest, StreamedSaveWritesEveryPieceOrStopsAtTheFirstError) {
  TempDir dir;
  const std::string path = dir.file("metadata.json");
  // Pieces of many sizes, empty ones and ones over a megabyte among them, each of
  // its own letter so that a lost or reordered piece shows.
  std::vector<std::string> pieces;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    const std::size_t n = i % 9 == 0 ? 0 : i % 7 == 0 ? (3u << 20) / 2 + i : 1000u * i;
    pieces.emplace_back(n, static_cast<char>('a' + i % 26));
    expected += pieces.back();
  }
  auto handAll = [&](const ByteSink& sink) {
    for (const std::string& p : pieces)
      if (auto st = sink(p); !st) return st;
    return Status();
  };
  ASSERT_TRUE(saveFileAtomicallyStreamed(path, handAll).ok());
  EXPECT_EQ(readFile(path).value(), expected);
  ASSERT_TRUE(saveFileAtomicallyStreamed(path, [](const ByteSink&) { return Status(); }).ok());
  EXPECT_EQ(readFile(path).value(), "");

  // A large save, whose written part is flushed to disk while the rest is still made
  // (every 32 MB), comes out whole and in order too.
  {
    std::string large;
    auto handLarge = [&](const ByteSink& sink) {
      for (int i = 0; i < 100; ++i) {
        const std::string piece((1u << 20) - i, static_cast<char>('A' + i % 26));
        large += piece;
        if (auto st = sink(piece); !st) return st;
      }
      return Status();
    };
    ASSERT_TRUE(saveFileAtomicallyStreamed(path, handLarge).ok());
    const std::string saved = readFile(path).value();
    EXPECT_EQ(saved.size(), large.size());
    EXPECT_TRUE(saved == large) << "the content differs";
  }

  // The producer's own failure, after pieces were handed over.
  ASSERT_TRUE(saveFileAtomically(path, "old").ok());
  auto produced = saveFileAtomicallyStreamed(path, [&](const ByteSink& sink) {
    for (int i = 0; i < 5; ++i)
      if (auto st = sink(pieces[7]); !st) return st;
    return Status(Error("encoder failed"));
  });
  ASSERT_FALSE(produced.ok());
  EXPECT_EQ(produced.error().message(), "encoder failed");
  EXPECT_EQ(readFile(path).value(), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"metadata.json"});

  // A write that fails in the middle (the file size limit, as with a full disk): the
  // failure is the save's result, and it reaches the producer, which stops early.
  const int code = exitCodeWithFileSizeLimit(5u << 19, [&] {
    const std::string megabyte(1u << 20, 'm');
    int handed = 0;
    const Status s = saveFileAtomicallyStreamed(path, [&](const ByteSink& sink) {
      for (; handed < 40; ++handed)
        if (auto st = sink(megabyte); !st) return st;
      return Status(Error("the failed write never reached the producer"));
    });
    if (s.ok()) return 1;
    if (!s.error().is(ErrorKind::Io) || s.error().message().find("write") == std::string::npos)
      return 2;
    return handed < 10 ? 0 : 3;
  });
  EXPECT_EQ(code, 0) << "1: saved; 2: not the write error; 3: producer went on";
  EXPECT_EQ(readFile(path).value(), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"metadata.json"});
}

// A writer killed at random moments while it saves over and over must never
// leave a target that is neither the previous nor the next content.
TEST(FilesTest, KilledWriterNeverLeavesAMixedFile) {
  TempDir dir;
  const std::string path = dir.file("metadata.json");
  const std::string old = "{\"old\": true}";
  const std::string a(3 << 20, 'a');
  const std::string b = std::string((2 << 20) + 12345, 'b') + "end";
  ASSERT_TRUE(saveFileAtomically(path, old).ok());

  std::mt19937 rng(20240229);
  int interrupted = 0;
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i)
        if (!saveFileAtomically(path, i % 2 ? b : a).ok()) _exit(3);
    }
    ::usleep(1000 + rng() % 20000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself (save failed)";

    const std::string now = readFile(path).value();
    ASSERT_TRUE(now == old || now == a || now == b)
        << "round " << round << ": mixed content of " << now.size() << " bytes";
    // A temporary file left behind shows the kill landed inside a save.
    for (const auto& name : entriesOf(dir.path())) {
      if (name == "metadata.json") continue;
      ++interrupted;
      fs::remove(dir.file(name));
    }
  }
  EXPECT_GT(interrupted, 0) << "no kill landed while a save was in progress";
}

TEST(FilesTest, OnlyOldLeftoversOfTheTargetsOwnSavesAreRemoved) {
  TempDir dir;
  const std::string path = dir.file("chat_history.json");
  ASSERT_TRUE(saveFileAtomically(path, "{}").ok());
  auto make = [&](const std::string& name, int ageSeconds) {
    const std::string p = dir.file(name);
    ASSERT_TRUE(saveFileAtomically(p, "partial").ok());
    const timespec times[2] = {{::time(nullptr) - ageSeconds, 0},
                               {::time(nullptr) - ageSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  make("chat_history.json.tmp-a1B2c3", 7200);  // left by a killed save long ago
  make("chat_history.json.tmp-Zz9Yy8", 10);    // a save that may still be running
  make("chat_history.json.tmp-abc", 7200);     // not a name our saves use
  make("chat_history.json.tmp-a1B2c3.txt", 7200);
  make("prompts.json.tmp-a1B2c3", 7200);  // another file's leftover
  make("chat_history.json.corrupt-20261215-101010", 7200);
  fs::create_directory(dir.file("chat_history.json.tmp-folder"));

  EXPECT_EQ(removeLeftoverTempFiles(path), 1);
  EXPECT_EQ(
      entriesOf(dir.path()),
      (std::vector<std::string>{"chat_history.json", "chat_history.json.corrupt-20261215-101010",
                                "chat_history.json.tmp-Zz9Yy8", "chat_history.json.tmp-a1B2c3.txt",
                                "chat_history.json.tmp-abc", "chat_history.json.tmp-folder",
                                "prompts.json.tmp-a1B2c3"}));
  EXPECT_EQ(readFile(path).value(), "{}");
  EXPECT_EQ(removeLeftoverTempFiles(dir.file("missing-folder/x.json")), 0);
}

TEST(FilesTest, KeepAsideMovesTheFileUnderAFreshName) {
  TempDir dir;
  const std::string path = dir.file("chat_history.json");
  ASSERT_TRUE(saveFileAtomically(path, "{broken").ok());

  testing::internal::CaptureStdout();
  auto first = keepAside(path);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_FALSE(fileExists(path));
  EXPECT_EQ(readFile(*first).value(), "{broken");
  const std::string prefix = path + ".corrupt-";
  ASSERT_EQ(first->rfind(prefix, 0), 0u) << *first;
  const std::string stamp = first->substr(prefix.size(), 15);  // YYYYMMDD-HHMMSS
  for (std::size_t i = 0; i < stamp.size(); ++i)
    EXPECT_TRUE(i == 8 ? stamp[i] == '-' : std::isdigit(static_cast<unsigned char>(stamp[i])))
        << *first;
  EXPECT_EQ(log, "Kept unreadable file aside: " + path + " -> " + *first + "\n");

  // Another bad file whose plain name is taken gets a numeric suffix; no
  // earlier copy is replaced. Decoys cover the seconds this test may run in.
  const std::string again = dir.file("prompts.json");
  ASSERT_TRUE(saveFileAtomically(again, "{also broken").ok());
  std::vector<std::string> decoys;
  for (int s = -1; s <= 5; ++s) {
    const auto c = Timestamp::now().addSeconds(s).civil();
    decoys.push_back(again + strprintf(".corrupt-%04d%02d%02d-%02d%02d%02d", c.year, c.month, c.day,
                                       c.hour, c.minute, c.second));
    ASSERT_TRUE(saveFileAtomically(decoys.back(), "decoy").ok());
  }
  testing::internal::CaptureStdout();
  auto second = keepAside(again);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(endsWith(*second, "-1")) << *second;
  EXPECT_EQ(readFile(*second).value(), "{also broken");
  for (const auto& d : decoys) EXPECT_EQ(readFile(d).value(), "decoy");

  auto missing = keepAside(dir.file("nothing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(FilesTest, FoldersAndExistence) {
  TempDir dir;
  const std::string deep = dir.file("knowledge_base/a/b");
  ASSERT_TRUE(makeDirectories(deep).ok());
  EXPECT_TRUE(isDirectory(deep));
  EXPECT_TRUE(makeDirectories(deep + "/").ok());  // already there
  EXPECT_TRUE(fileExists(deep));

  ASSERT_TRUE(saveFileAtomically(dir.file("plain"), "x").ok());
  EXPECT_TRUE(fileExists(dir.file("plain")));
  EXPECT_FALSE(isDirectory(dir.file("plain")));
  EXPECT_FALSE(makeDirectories(dir.file("plain/sub")).ok());
  EXPECT_FALSE(fileExists(dir.file("missing")));
  EXPECT_FALSE(isDirectory(dir.file("missing")));
}

TEST(FilesTest, PathHelpers) {
  const std::tuple<std::string, std::string, std::string> joins[] = {
      {"/opt/app", "chat_history.json", "/opt/app/chat_history.json"},
      {"/opt/app/", "x", "/opt/app/x"},
      {"/opt/app//", "/x", "/opt/app/x"},
      {"/", "tmp", "/tmp"},
      {".", "prompts.json", "./prompts.json"},
      {"", "x", "x"},
      {"dir", "", "dir"},
  };
  for (const auto& [d, n, expected] : joins) EXPECT_EQ(joinPath(d, n), expected) << d << " + " << n;

  const std::pair<std::string, std::string> bases[] = {
      {"a/b.txt", "b.txt"},
      {"C:\\Users\\me\\Report.PDF", "Report.PDF"},
      {"mixed/dir\\file.md", "file.md"},
      {"plain", "plain"},
      {"dir/sub/", "sub"},
      {"", ""},
  };
  for (const auto& [p, expected] : bases) EXPECT_EQ(baseName(p), expected) << p;

  const std::pair<std::string, std::string> exts[] = {
      {"Report.PDF", "pdf"}, {"archive.tar.GZ", "gz"},      {"no_extension", ""},
      {"dir.d/file", ""},    {"C:\\x\\Notes.DocX", "docx"}, {"trailing.", ""},
  };
  for (const auto& [p, expected] : exts) EXPECT_EQ(extensionLower(p), expected) << p;
}

}  // namespace
}  // namespace parlenza::base
