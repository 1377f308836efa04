// Installing the server from a release mirror: what is verified, what is refused, what is
// left behind; the texts and the download display.

#include <gtest/gtest.h>

#include "installer_fixture.h"
#include "ollama/release_archive.h"

namespace parlenza::test {
namespace {

// Checks the installer from its small text helpers up to whole installations served by a fake
// release mirror. The first three tests call pure functions for sizes, checksum lists and archive
// entry names. The others derive from InstallTest: a test publishes an archive, install() queues a
// "Yes" and runs CheckAndInstallOllama, and the test then compares the result with the recorded
// dialogs, the requests the mirror saw and the files on disk. Callbacks must be set on the
// installer that make() returned before install() runs, since install() keeps an existing
// installer while another make() replaces it.
TEST(InstallerTexts, BytesAndSpeeds) {
  // Units change at exact powers of 1024, so 1023 stays in bytes and 1024 becomes 1.0 KB. GB is
  // the largest unit: 3 << 40 bytes are shown as 3072.0 GB.
  const std::pair<int64_t, const char*> bytes[] = {
      {0, "0 B"},          {500, "500 B"},         {1023, "1023 B"},
      {1024, "1.0 KB"},    {1536, "1.5 KB"},       {1048576, "1.0 MB"},
      {5 << 20, "5.0 MB"}, {1073741824, "1.0 GB"}, {int64_t(3) << 40, "3072.0 GB"},
  };
  for (const auto& [n, text] : bytes) {
    EXPECT_EQ(ollama::formatBytes(n), text) << n;
  }
  // Below 1 KB/s the fraction is dropped, so 512.4 gives "512 B/s". Speeds stop at MB/s: 2^40
  // divided by 2^20 gives 1048576.0 MB/s.
  const std::pair<double, const char*> speeds[] = {
      {0, "0 B/s"},       {512.4, "512 B/s"},    {1024, "1.0 KB/s"},
      {1536, "1.5 KB/s"}, {2621440, "2.5 MB/s"}, {1099511627776.0, "1048576.0 MB/s"},
  };
  for (const auto& [s, text] : speeds) {
    EXPECT_EQ(ollama::formatSpeed(s), text) << s;
  }
}

TEST(ReleaseChecksums, TheLineOfTheFileIsFoundInEveryWrittenForm) {
  const std::string a(64, 'a'), b(64, 'B'), c(64, 'c');
  // The lines mix a "./" prefix, a "*" mark before the name, a CRLF ending and a checksum in
  // capitals. The last entry has "short" where 64 hexadecimal digits belong.
  const std::string text = a + "  ./ollama-linux-amd64.tgz\n" + b +
                           " *ollama-linux-amd64.tar.zst\r\n" + c + "  ollama-linux-arm64.tgz\n" +
                           "short  ollama-darwin.tgz\n\n";
  EXPECT_EQ(ollama::checksumFor(text, "ollama-linux-amd64.tgz"), a);
  // The list holds this checksum in capitals; it comes back in lower case.
  EXPECT_EQ(ollama::checksumFor(text, "ollama-linux-amd64.tar.zst"), std::string(64, 'b'));
  EXPECT_EQ(ollama::checksumFor(text, "ollama-linux-arm64.tgz"), c);
  EXPECT_EQ(ollama::checksumFor(text, "ollama-darwin.tgz"), std::nullopt);  // not a checksum
  EXPECT_EQ(ollama::checksumFor(text, "linux-amd64.tgz"), std::nullopt);    // whole names only
}

TEST(ReleaseChecksums, EntryNames) {
  // Names are normalised, and refused when absolute, empty or climbing above the root. "./" is the
  // root itself and becomes an empty name, which differs from an empty input. In "bin/../../x" the
  // first ".." returns to the root and the second leaves it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"bin/ollama", "bin/ollama"},
      {"./bin/ollama", "bin/ollama"},
      {"./", ""},
      {"a//b/./c", "a/b/c"},
      {"/etc/passwd", std::nullopt},
      {"../evil", std::nullopt},
      {"bin/../../x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(ollama::safeEntryName(name), want) << name;
  }
}

class InstallTest : public InstallerFixture {
 protected:
  // Built from the architecture of the machine running the test, so the published name is the one
  // the installer will look for.
  std::string archiveName(const char* suffix = "tar.zst") const {
    return ollama::linuxArchiveName(platform::archName(), suffix);
  }

  /** Answers "Yes" and installs with the installer made so far (or a new one). */
  base::Status install() {
    // The answer has to be queued before the call: with an empty queue RecordingUi waits until the
    // token ends, here for the full 60 seconds.
    ui.answers.push_back(true);
    // Reusing the installer keeps the callbacks a test has set on it; make() would replace it with
    // one that has none.
    auto& i = installer ? *installer : make();
    return i.CheckAndInstallOllama(base::CancelToken::withTimeout(60s));
  }

  /** Nothing of an attempt is left: no download, no unpacked or half-unpacked folder. */
  void expectNothingLeft() {
    EXPECT_EQ(listDir(tempDir()), std::vector<std::string>{});
    EXPECT_EQ(listDir(dir.path() / "app" / "resources" / "ollama"), std::vector<std::string>{});
    // The two places where the "../evil" style entries of these tests could land when unpacked
    // near the application folder.
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    EXPECT_FALSE(fs::exists(dir.path() / "app" / "evil"));
    // A successful installation sets this variable and the fixture starts with it unset, so a
    // value here would come from the failed attempt.
    EXPECT_EQ(platform::getEnv("BUNDLED_OLLAMA_PATH"), std::nullopt);
  }
};

TEST_F(InstallTest, AVerifiedArchiveIsUnpackedAndItsProgramAnswers) {
  const std::string archive = buildTarball(fakeReleaseEntries());
  publish(archiveName(), archive);
  int starts = 0, ends = 0;
  make().SetCallbacks({[&] { ++starts; }, [&] { ++ends; }});

  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error().message();

  EXPECT_EQ(ui.questions,
            std::vector<std::string>{"Ollama Not Found: Ollama is required but not installed.\n\n"
                                     "Would you like to install it now?"});
  EXPECT_EQ(ui.infosNow(),
            std::vector<std::string>{"Success: Ollama has been installed successfully!"});
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(platform::getEnv("BUNDLED_OLLAMA_PATH"), resourceCopy());
  // Running the copy shows more than its existence would: the file must be executable and start
  // from its new place.
  auto version =
      platform::runProcess(resourceCopy(), {"--version"}, base::CancelToken::withTimeout(20s));
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_EQ(version->exitCode, 0);
  // The library's link came along and points at its neighbour.
  const fs::path lib = fs::path(resourceCopy()).parent_path().parent_path() / "lib" / "ollama";
  EXPECT_EQ(fs::read_symlink(lib / "libggml-base.so"), "libggml-base.so.0.1");
  EXPECT_EQ(listDir(tempDir()), std::vector<std::string>{}) << "the download is deleted";
  // Only the final folder may be there; a leftover folder from unpacking would appear as a second
  // name.
  EXPECT_EQ(listDir(dir.path() / "app" / "resources" / "ollama"),
            std::vector<std::string>{std::string("linux-") + platform::archName()});

  auto d = ui.dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "Installing Ollama");
  EXPECT_EQ(d->texts("steps"), (std::vector<std::string>{ollama::dialog_texts::kStepsDownload,
                                                         ollama::dialog_texts::kStepsInstall,
                                                         ollama::dialog_texts::kStepsCleanup}));
  auto statuses = d->texts("status");
  // The first status and the last three are fixed, while the number of progress figures between
  // them depends on timing. The check also keeps size() - 3 below from wrapping around.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), "Downloading Ollama...");
  EXPECT_EQ(statuses[statuses.size() - 3], "Downloaded: " + ollama::formatBytes(archive.size()));
  EXPECT_EQ(statuses[statuses.size() - 2], "Installing Ollama...");
  EXPECT_EQ(statuses.back(), "Cleaning up temporary files...");
  auto details = d->texts("detail");
  EXPECT_EQ(details.front(), "Saving to: " + tempDir());
  // A match at position 0 means "starts with"; the rest of the temporary file's name is left open.
  EXPECT_EQ(details.back().rfind("Removing: ollama-", 0), 0u) << details.back();
  EXPECT_TRUE(d->hidden());
  // The second look finds the copy without asking or downloading again.
  const auto requests = mirror.requests().size();
  // No answer is queued for this run, so a question would wait out the 20 seconds and also raise
  // the count checked below.
  EXPECT_TRUE(installer->CheckAndInstallOllama(base::CancelToken::withTimeout(20s)).ok());
  EXPECT_EQ(mirror.requests().size(), requests);
  EXPECT_EQ(ui.questions.size(), 1u);
}

TEST_F(InstallTest, ArchivesThatDoNotMatchOrLeadOutsideAreRefusedWithNothingLeft) {
  using K = ArchiveEntry::Kind;
  const std::string good = buildTarball(fakeReleaseEntries());
  // The extra entry goes last, after the valid ones, so unpacking that stops only on reaching it
  // would already have files to take back.
  auto withEntry = [](ArchiveEntry extra) {
    auto entries = fakeReleaseEntries();
    entries.push_back(std::move(extra));
    return buildTarball(entries);
  };
  struct Case {
    const char* name;
    std::string served;
    std::optional<std::string> listed;  // the checksum's bytes, when not the served ones
    const char* error;
  };
  // Without a listed value the checksum is made from the served bytes. The truncated archive
  // therefore passes verification and fails only when it is read. The hard link's target counts
  // from the archive root, where "../x" leads out; read relative to bin/, as for a symbolic link,
  // it would stay inside.
  const Case cases[] = {
      {"wrong checksum", good, good + "x", "failed to download Ollama: checksum mismatch"},
      {"truncated", good.substr(0, good.size() / 2), std::nullopt,
       "failed to install Ollama: cannot read"},
      {"dot-dot entry", withEntry({"../evil", "x", K::File, "", 0644}), std::nullopt,
       "failed to install Ollama: refusing archive entry \"../evil\": it leads outside"},
      {"absolute entry", withEntry({"/tmp/evil", "x", K::File, "", 0644}), std::nullopt,
       "failed to install Ollama: refusing archive entry \"/tmp/evil\": it leads outside"},
      {"link outside", withEntry({"lib/evil", "", K::Symlink, "../../../../evil"}), std::nullopt,
       "failed to install Ollama: refusing archive entry \"lib/evil\": its link leads outside"},
      {"absolute link", withEntry({"lib/evil", "", K::Symlink, "/etc/passwd"}), std::nullopt,
       "its link leads outside"},
      // Each link stays inside on its own; followed one after the other they do not.
      {"links that climb together",
       [&] {
         auto entries = fakeReleaseEntries();
         entries.push_back({"a/here", "", K::Symlink, "."});
         // Read as plain text, "a/here/../.." ends at the root. Followed for real, a/here is a
         // itself, the first ".." reaches the root and the second goes above it.
         entries.push_back({"evil", "", K::Symlink, "a/here/../.."});
         return buildTarball(entries);
       }(),
       std::nullopt, "refusing archive entry \"evil\": its link leads outside"},
      {"hard link outside", withEntry({"bin/evil", "", K::Hardlink, "../x"}), std::nullopt,
       "its link leads outside"},
      {"no program", buildTarball({{"./lib/x", "x", K::File, "", 0644}}), std::nullopt,
       "failed to install Ollama: the archive holds no bin/ollama"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(archiveName(), c.served, c.listed);
    ui.answers.push_back(true);
    // make() gives each case a new installer, where install() would go on with the one from the
    // case before.
    auto result = make().CheckAndInstallOllama(base::CancelToken::withTimeout(60s));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message().find(c.error), std::string::npos)
        << result.error().message();
    expectNothingLeft();
    // The window is shared by all cases, so this also covers the earlier ones: no refused archive
    // was reported as a success.
    EXPECT_EQ(ui.infosNow(), std::vector<std::string>{});
  }
}

TEST_F(InstallTest, TheGzipArchiveIsTakenWhenTheReleaseHasNoZstdOne) {
  const std::string archive = buildTarball(fakeReleaseEntries(), /*zstd=*/false);
  publish(archiveName("tgz"), archive);
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(fs::is_regular_file(resourceCopy()));
  // The zstd name is never requested, so the choice of the gzip archive does not rest on a failed
  // download.
  EXPECT_EQ(mirror.requestsTo("/release/" + archiveName("tar.zst")).size(), 0u);
}

TEST_F(InstallTest, ReleaseAddressesAreFollowedThroughRedirectsButErrorPagesAreNoDownload) {
  const std::string archive = buildTarball(fakeReleaseEntries());
  publish(archiveName(), archive);
  // The mirror's "latest" folder redirects to the versioned one, as release hosts do.
  for (const std::string& name : {std::string("sha256sum.txt"), archiveName()}) {
    mirror.setHandler("/latest/" + name, [this, name](const RecordedRequest&) {
      FakeReply r = FakeReply::text(302, "see elsewhere");
      r.headers = {{"Location", mirror.baseUrl() + "/release/" + name}};
      return r;
    });
  }
  ui.answers.push_back(true);
  // Built by hand because make() fills in releaseUrl, and this part needs the address to come from
  // the environment variable.
  ollama::InstallerOptions o;
  o.endpoint = *ollama::Endpoint::parse(endpoint);
  o.exeDir = exeDir();
  o.tempDir = tempDir();
  o.timing = timing;
  {
    // The variable exists only while the installer is constructed, so the address must be read
    // there and kept. The trailing slash is deliberate too: make() passes its address without one.
    ScopedEnv mirrorUrl("PARLENZA_OLLAMA_RELEASE_URL", mirror.baseUrl() + "/latest/");
    installer = std::make_unique<ollama::OllamaInstaller>(std::move(o), ui);
  }
  auto result = installer->CheckAndInstallOllama(base::CancelToken::withTimeout(60s));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(fs::is_regular_file(resourceCopy()));

  // A missing archive is an HTTP error, not a file that fails its checksum later.
  fs::remove_all(dir.path() / "app" / "resources");
  // The first installation set this in the test's own process. Left in place, it would make
  // expectNothingLeft fail after the second run.
  platform::unsetEnv("BUNDLED_OLLAMA_PATH");
  // Replaces the installer that used the redirecting address with one that asks /release directly,
  // where the archive's handler now answers 404.
  make();
  mirror.setHandler("/release/" + archiveName(),
                    [](const RecordedRequest&) { return FakeReply::text(404, "Not Found"); });
  auto missing = install();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to download Ollama: HTTP status 404 Not Found");
  expectNothingLeft();
}

TEST_F(InstallTest, CancelDuringTheDownloadDeletesThePartialFile) {
  const std::string archive = buildTarball(fakeReleaseEntries());
  publish(archiveName(), archive);
  // Four pauses of 5 ms make up one display interval of 20 ms, so the transfer is slow enough for
  // figures to appear before it ends.
  mirror.setDelivery("/release/" + archiveName(), Delivery().bytesPerWrite(16384).pause(5ms));
  // The user presses Cancel once the first figures are shown.
  ui.watchDialog = [](RecordingDialog& d, const DialogCall& call) {
    // The colon tells the figures from the opening "Downloading Ollama...". The dialog calls this
    // watcher after releasing its mutex, so calling back into the dialog does not deadlock.
    if (call.what == "status" && call.text.rfind("Downloading: ", 0) == 0) d.userCancelled();
  };
  int ends = 0;
  // The start callback is left empty; the end callback must still run exactly once when the
  // installation is cancelled.
  make().SetCallbacks({{}, [&] { ++ends; }});
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "installation cancelled by user");
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(ui.dialog()->hidden());
  expectNothingLeft();
}

TEST_F(InstallTest, AReplyWithoutDeclaredLengthKeepsTheBarAtZeroUntilTheEnd) {
  const std::string archive = buildTarball(fakeReleaseEntries());
  publish(archiveName(), archive, std::nullopt, /*declareLength=*/false);
  // The pauses stretch the transfer so that at least one speed is displayed, which sawSpeed
  // requires below.
  mirror.setDelivery("/release/" + archiveName(), Delivery().bytesPerWrite(65536).pause(10ms));
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error().message();

  // Up to the end of the download: no bar movement, no figures in the status line, the
  // speed alone in the detail line.
  const auto calls = ui.dialog()->calls();
  bool sawSpeed = false;
  for (const auto& c : calls) {
    // Later statuses such as "Installing Ollama..." are legitimate, so the checks must stop at the
    // first full bar.
    if (c.what == "progress" && c.value == 1.0) break;  // the download's end
    if (c.what == "progress") ADD_FAILURE() << "bar moved to " << c.value;
    if (c.what == "status") {
      EXPECT_EQ(c.text, "Downloading Ollama...");
    }
    if (c.what == "detail" && c.text.find("/s") != std::string::npos) {
      sawSpeed = true;
      EXPECT_EQ(c.text.find("Average"), std::string::npos);
    }
  }
  EXPECT_TRUE(sawSpeed);
  // The first bar value of the whole run is already the full one.
  EXPECT_EQ(ui.dialog()->progress().front(), 1.0);
}

TEST_F(InstallTest, DecliningOrQuittingWhileAskedDownloadsNothing) {
  ui.answers.push_back(false);
  auto declined = make().CheckAndInstallOllama(base::CancelToken::withTimeout(20s));
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.error().message(), "Ollama installation declined by user");

  // No answer comes; the program quits meanwhile.
  base::CancelToken quit;
  // The answer queue is empty by now, so the question polls its token every 10 ms until this
  // thread cancels it. The thread is declared after quit and joins first, so the token outlives
  // it.
  std::jthread quitter([&] {
    std::this_thread::sleep_for(100ms);
    quit.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto unanswered = installer->CheckAndInstallOllama(quit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(unanswered.ok());
  // Covers both runs: not even the checksum list is fetched before the user agrees.
  EXPECT_EQ(mirror.requests().size(), 0u);
}

}  // namespace
}  // namespace parlenza::test
