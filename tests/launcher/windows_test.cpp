// The Windows launcher (launcher.exe, built with mingw-w64) run under wine against a fake
// Parlenza-main.exe, a fake wmic.exe and a local HTTP server for the renderer download.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "launcher/harness.h"
#include "support/temp_dir.h"

namespace parlenza::launcher::test {
namespace {

using namespace std::chrono_literals;
using parlenza::test::readFile;
using parlenza::test::TempDir;
using parlenza::test::writeFile;

/** How wine shows a path of this machine: on drive Z:, with backslashes. */
std::string winePath(const fs::path& path) {
  // A path such as /tmp/x/app comes out as Z:\tmp\x\app. The path should be absolute, since the
  // drive is simply put in front of it.
  std::string p = "Z:" + path.string();
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// Differs from kServedBytes, so a renderer that was there before the run can be told from a
// downloaded one by its bytes.
constexpr const char* kStoredRendererBytes = "stored renderer";

// Supplies the Windows half of the shared flow cases. install() must fill a folder before run() is
// called on it, and detectorCalled() is of use only after the run.
class WindowsFlavour final : public Flavour {
 public:
  /** Variables on top of the defaults below (a later entry wins over an earlier one). */
  std::vector<std::string> extraEnv;
  // When false, install() leaves out opengl32sw.dll and the launcher has to download it. Set it
  // before install(), which reads it once.
  bool storedBefore = true;

  std::string programFile() const override { return "Parlenza-main.exe"; }
  std::string activeFile() const override { return "opengl32.dll"; }

  // Expects dir to exist already, and to be fresh: copy_file() without options throws when the
  // target file is there.
  void install(const fs::path& dir, const FlowCase& c) override {
    fs::copy_file(WINDOWS_LAUNCHER_PATH, dir / "launcher.exe");
    // Gives three states: a program that runs, a text file under the program's name that cannot be
    // started, or no file at all when programPresent is false, whatever programRunnable says.
    if (c.programPresent && c.programRunnable) {
      fs::copy_file(WINDOWS_FAKE_PROGRAM_PATH, dir / "Parlenza-main.exe");
    } else if (c.programPresent) {
      writeFile(dir / "Parlenza-main.exe", "not a program\r\n");
    }
    if (storedBefore) writeFile(dir / "opengl32sw.dll", kStoredRendererBytes);
    // The same folder is put in WINEPATH by run(), which is how the launcher comes to find this
    // wmic.exe by name.
    fs::create_directories(dir / "bin");
    fs::copy_file(WINDOWS_FAKE_WMIC_PATH, dir / "bin" / "wmic.exe");
  }

  ProcessResult run(const fs::path& dir, const FlowCase& c) override {
    // Wine starts the session helper, which receives the launcher as its first argument. The
    // launcher's path is in Windows form because it is read inside wine, while wine itself and the
    // helper are named by their paths on this machine.
    std::vector<std::string> argv = {WINE_PATH, WINDOWS_RUN_AS_SESSION_PATH,
                                     winePath(dir / "launcher.exe"), c.behaviourArg()};
    argv.insert(argv.end(), c.extraArgs.begin(), c.extraArgs.end());
    // The defaults describe a machine from the case's flags: with virtualMachine false, for
    // example, the fake wmic is told to answer "Manufacturer|Dell Inc.|". Port 9 on loopback
    // stands in for the download address until a test puts its own in extraEnv.
    std::vector<std::string> env = {
        std::string("WINEPREFIX=") + WINE_PREFIX, "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mscoree,mshtml=",
        // No DISPLAY: without a display no message box can wait for a click.
        "HOME=" + dir.parent_path().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
        "WINEPATH=" + winePath(dir / "bin"),
        std::string("TEST_SESSIONNAME=") + (c.remoteSession ? "RDP-Tcp#0" : "Console"),
        std::string("FAKE_WMIC_OUTPUT=Manufacturer|") +
            (c.virtualMachine ? "Microsoft Corporation" : "Dell Inc.") + "|",
        // Never reach out of the machine, whatever a case does.
        "PARLENZA_MESA_URL=http://127.0.0.1:9/opengl32.dll",
        "PARLENZA_MESA_SHA256=" + std::string(64, '0'),
        std::string("PARLENZA_TEST_MARK=") + kTestMark};
    // Drops the default before adding the override, so that no variable is listed twice. The name
    // keeps its '=', which makes the prefix test compare whole names: "HOME=" does not remove
    // "HOMEDRIVE=C:". Entries must therefore have the form NAME=value.
    for (const std::string& e : extraEnv) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& old) { return old.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    return runProcess(argv, env, dir.parent_path(), 90s);
  }

  // In the same form in which run() names the launcher, since the program sees its folder from
  // inside wine.
  std::string programDirectory(const fs::path& dir) const override { return winePath(dir); }

  // The mark lies beside the fake wmic.exe and is not cleared here, so a folder used for a second
  // run would still show the first call.
  bool detectorCalled(const fs::path& dir) const override {
    return fs::exists(dir / "bin" / "wmic-called");
  }

  void checkStartEnvironment(const StartRecord&) const override {
    // Software rendering on Windows is opengl32.dll beside the program, checked by the caller.
  }
};

class WindowsLauncher : public testing::TestWithParam<FlowCase> {};

// Uses the flavour as it stands, with a stored renderer and no extra variables, so these cases
// need no download server.
TEST_P(WindowsLauncher, Runs) {
  WindowsFlavour flavour;
  runFlowCase(flavour, GetParam());
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Flow, WindowsLauncher, testing::ValuesIn(flowCases()),
                         [](const auto& info) { return info.param.name; });

// ---- Detection through wmic ----

struct WmicCase {
  const char* name;
  std::string output;
  int exitCode;
  // Values above 10000 also turn on the check of the elapsed time.
  int sleepMs;
  // The software flag expected in the start record.
  bool software;
};

// GoogleTest finds this through the argument's namespace and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const WmicCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsWmic : public testing::TestWithParam<WmicCase> {};

// Feeds the fake wmic through the environment and reads the launcher's decision from the record of
// the program's start, so the whole path from detection to start is covered.
TEST_P(WindowsWmic, DecidesSoftwareRendering) {
  const WmicCase& c = GetParam();
  WindowsFlavour flavour;
  // The output replaces the default of the same name in run(); the other two have no default there
  // and are simply added.
  flavour.extraEnv = {"FAKE_WMIC_OUTPUT=" + c.output,
                      "FAKE_WMIC_EXIT=" + std::to_string(c.exitCode),
                      "FAKE_WMIC_SLEEP_MS=" + std::to_string(c.sleepMs)};
  TempDir temp;
  // One level below the temporary folder, because run() uses the parent as HOME and that should
  // also be private to the test.
  const fs::path dir = temp.path() / "app";
  fs::create_directories(dir);
  FlowCase run{.name = c.name};
  flavour.install(dir, run);

  const ProcessResult r = flavour.run(dir, run);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(flavour.detectorCalled(dir));
  const std::vector<StartRecord> starts = readStarts(dir);
  // Has to be an ASSERT: the next line reads starts[0], which does not exist if the program never
  // started.
  ASSERT_EQ(starts.size(), 1u) << r.out << r.err;
  EXPECT_EQ(starts[0].software, c.software);
  // With a sleep of 30000 ms, the lower bound allows half a second of timer slack below ten
  // seconds, and the upper one stays under thirty, so waiting for wmic to finish would fail.
  if (c.sleepMs > 10000) {
    // Given up after ten seconds, not after the command's thirty.
    EXPECT_GE(r.elapsed, 9500ms);
    EXPECT_LT(r.elapsed, 25s);
  }
}

// The last two cases name a virtual machine maker and still expect false: a failed or unfinished
// wmic is not believed, whatever it printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsWmic,
    testing::Values(
        WmicCase{"VirtualBox", "Manufacturer|innotek GmbH VirtualBox|", 0, 0, true},
        WmicCase{"ErrorExitCountsAsNotVirtual", "Manufacturer|VMware, Inc.|", 1, 0, false},
        WmicCase{"HangingWmicIsGivenUpAfterTenSeconds", "Manufacturer|QEMU|", 0, 30000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The renderer download ----

/** An HTTP server on a free loopback port, serving the renderer at /opengl32.dll. */
class RendererServer {
 public:
  // Binding happens before the thread starts, so port_ is set and url() is usable as soon as the
  // constructor returns. The handler and the thread both keep this pointer, so the object must
  // stay where it was built.
  explicit RendererServer(std::string body) : body_(std::move(body)) {
    server_.Get("/opengl32.dll", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens from bind on; connections wait until the loop accepts them.
  }
  // The thread stays inside listen_after_bind() until the server is stopped, so stop() comes
  // before join(). Without the join, destroying a running std::thread would end the whole test
  // process.
  ~RendererServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The bytes served and their SHA-256 (printf 'software renderer bytes' | sha256sum).
constexpr const char* kServedBytes = "software renderer bytes";
// Must be computed again whenever kServedBytes changes, or the case with the right checksum fails.
constexpr const char* kServedSha256 =
    "b9e6c394c87c548d92ee098809d4f59548a6af471032c20e80d1d52598a9212a";

struct DownloadCase {
  const char* name;
  // Any path other than /opengl32.dll has no handler and gets a 404 from the server.
  std::string path;
  std::string sha256;
  bool remote;
  // What the fake program ends with; the launcher's own code is derived from it in the test.
  int exitCode;
  /** The lines between the banner and "Starting Parlenza..."; {url} is the address. */
  std::vector<std::string> out;
  // An empty prefix means that nothing at all may be written to stderr.
  std::string errPrefix;
  // Whether opengl32sw.dll holds the served bytes afterwards. Together with remote it also decides
  // whether opengl32.dll exists and software rendering is on.
  bool stored;
};

void PrintTo(const DownloadCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsDownload : public testing::TestWithParam<DownloadCase> {};

TEST_P(WindowsDownload, Runs) {
  const DownloadCase& c = GetParam();
  RendererServer server(kServedBytes);
  const std::string url = server.url(c.path);
  WindowsFlavour flavour;
  // Without this, install() would put a renderer in place and the launcher would have nothing to
  // fetch.
  flavour.storedBefore = false;
  flavour.extraEnv = {"PARLENZA_MESA_URL=" + url, "PARLENZA_MESA_SHA256=" + c.sha256};
  TempDir temp;
  const fs::path dir = temp.path() / "app";
  fs::create_directories(dir);
  FlowCase run{.name = c.name, .delayMs = 200, .exitCode = c.exitCode, .remoteSession = c.remote};
  flavour.install(dir, run);
  // What a launcher killed during its download left; replaced or removed, never kept.
  writeFile(dir / "opengl32sw.dll.download", "partial");

  const ProcessResult r = flavour.run(dir, run);
  std::vector<std::string> expected = {"Parlenza Launcher", "Checking OpenGL compatibility..."};
  // Copies each line because the case is const. The port is known only at run time, so the table
  // holds {url}, five characters long, and the first one in a line is replaced here.
  for (std::string line : c.out) {
    if (const std::size_t at = line.find("{url}"); at != std::string::npos) {
      line.replace(at, 5, url);
    }
    expected.push_back(line);
  }
  expected.push_back("Starting Parlenza...");
  EXPECT_EQ(lines(r.out), expected);
  if (c.errPrefix.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    // rfind() with position 0 can match only at the start, so the result 0 means "begins with the
    // prefix".
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
  }
  // The launcher reports failure as 1 and does not pass the program's own code through.
  EXPECT_EQ(r.exitCode, c.exitCode == 0 ? 0 : 1);

  // The program starts whatever became of the download.
  const std::vector<StartRecord> starts = readStarts(dir);
  ASSERT_EQ(starts.size(), 1u);
  // A download alone does not switch software rendering on; in these cases a remote session is
  // needed too.
  EXPECT_EQ(starts[0].software, c.stored && c.remote);
  EXPECT_EQ(readFile(dir / "opengl32sw.dll"),
            c.stored ? std::optional<std::string>(kServedBytes) : std::nullopt);
  EXPECT_EQ(readFile(dir / "opengl32.dll"),
            c.stored && c.remote ? std::optional<std::string>(kServedBytes) : std::nullopt);
  // Holds after success and failure alike, and covers the partial file written before the run.
  EXPECT_EQ(leftoverTemporaries(dir), std::vector<std::string>{});
}

// As long as a real SHA-256 in hex, so the download is refused for its value and not for its form.
const std::string kWrongSha256(64, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsDownload,
    testing::Values(
        DownloadCase{"NotFoundWarnsAndStillStarts",
                     "/missing",
                     kServedSha256,
                     false,
                     0,
                     {"Mesa3D not found - downloading...", "Downloading from {url}...",
                      "Warning: Failed to download Mesa3D: failed to download from all sources: "
                      "HTTP 404",
                      "Will try to run without it..."},
                     "",
                     false},
        DownloadCase{"NotFoundThenCrashHasNoRendererToRetryWith",
                     "/missing",
                     kServedSha256,
                     false,
                     1,
                     {"Mesa3D not found - downloading...", "Downloading from {url}...",
                      "Warning: Failed to download Mesa3D: failed to download from all sources: "
                      "HTTP 404",
                      "Will try to run without it..."},
                     "Application failed to start: exit status 1",
                     false},
        DownloadCase{"PinnedBytesAreStoredAndEnabled",
                     "/opengl32.dll",
                     kServedSha256,
                     true,
                     0,
                     {"Remote session or VM detected - enabling software rendering preemptively",
                      "Mesa3D not found - downloading...", "Downloading from {url}...",
                      "✓ Mesa3D downloaded successfully", "Enabling software rendering...",
                      "✓ Software rendering enabled"},
                     "",
                     true},
        DownloadCase{"OtherBytesAreThrownAway",
                     "/opengl32.dll",
                     kWrongSha256,
                     true,
                     0,
                     {"Remote session or VM detected - enabling software rendering preemptively",
                      "Mesa3D not found - downloading...", "Downloading from {url}...",
                      "Warning: Failed to download Mesa3D: failed to download from all sources: "
                      "the download's SHA-256 is " +
                          std::string(kServedSha256) + ", expected " + kWrongSha256,
                      "Will try to run without it..."},
                     "",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlenza::launcher::test
