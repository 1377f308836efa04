// The Linux launcher: its detection rules, and whole runs against a fake desktop program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "launcher/harness.h"
#include "launcher/linux_host.h"
#include "launcher/rules.h"
#include "support/temp_dir.h"

namespace parlenza::launcher::test {
namespace {

using namespace std::chrono_literals;
using parlenza::test::ScopedEnv;
using parlenza::test::TempDir;
using parlenza::test::writeFile;

// The owner's execute permission together with the first line lets the file be started like a
// program.
void writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

/** A systemd-detect-virt that notes each call in `called` and answers `answer`. */
void writeFakeDetector(const fs::path& bin, const std::string& answer, const fs::path& called,
                       const std::string& before = "") {
  // The call is noted before anything else, so even a detector that hangs in `before` leaves its
  // trace. Other options than --vm end with 2, and "none" ends with 1, as the real command reports
  // a machine without virtualisation. The answer is put between single quotes, so it must not
  // contain one.
  writeScript(bin / "systemd-detect-virt", "echo \"$@\" >> '" + called.string() + "'\n" + before +
                                               "[ \"$1\" = --vm ] || exit 2\n" +
                                               "printf '%s\\n' '" + answer + "'\n" + "[ '" +
                                               answer + "' = none ] && exit 1\nexit 0\n");
}

std::string hostName() {
  // The buffer is zeroed and its last byte withheld from gethostname, so the name is terminated
  // even if it had to be cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// ---- Remote session ----

struct RemoteCase {
  const char* name;
  // nullopt and an empty string are different inputs: the table has a case for absent variables
  // and one for variables that are set but empty.
  std::optional<std::string> sshConnection;
  std::optional<std::string> sshClient;
  std::optional<std::string> display;
  bool remote;
};

void PrintTo(const RemoteCase& c, std::ostream* os) {
  *os << c.name;
}

class RemoteSession : public testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteSession, FollowsSshVariablesAndTheDisplaysHost) {
  const RemoteCase& c = GetParam();
  // All three variables go through ScopedEnv, including those the case leaves at nullopt, since
  // the tests may themselves be run over ssh or with a display of their own.
  ScopedEnv a("SSH_CONNECTION", c.sshConnection);
  ScopedEnv b("SSH_CLIENT", c.sshClient);
  ScopedEnv d("DISPLAY", c.display);
  EXPECT_EQ(isRemoteSession(), c.remote);
}

// A display counts as remote only if its host part names another machine. No host, "unix", a
// socket path, localhost and the machine's own name are local; the last is looked up at run time
// because it differs on each machine. Set but empty ssh variables do not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteSession,
    testing::Values(
        RemoteCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, false},
        RemoteCase{"SshConnection", "192.0.2.7 51234 192.0.2.1 22", std::nullopt, ":0", true},
        RemoteCase{"SshClient", std::nullopt, "192.0.2.7 51234 22", std::nullopt, true},
        RemoteCase{"EmptySshVariables", "", "", ":0", false},
        RemoteCase{"LocalDisplay", std::nullopt, std::nullopt, ":0", false},
        RemoteCase{"LocalDisplayWithScreen", std::nullopt, std::nullopt, ":1.0", false},
        RemoteCase{"UnixSocketDisplay", std::nullopt, std::nullopt, "unix:0", false},
        RemoteCase{"SocketPathDisplay", std::nullopt, std::nullopt, "/tmp/launch-x/org.x:0", false},
        RemoteCase{"LoopbackDisplay", std::nullopt, std::nullopt, "localhost:10.0", false},
        RemoteCase{"OwnHostDisplay", std::nullopt, std::nullopt, hostName() + ":0", false},
        RemoteCase{"OtherHostDisplay", std::nullopt, std::nullopt, "workstation.lan:0.0", true},
        RemoteCase{"OtherAddressDisplay", std::nullopt, std::nullopt, "192.0.2.9:0", true},
        RemoteCase{"IPv6Display", std::nullopt, std::nullopt, "[2001:db8::5]:0", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Virtual machine ----

struct VmCase {
  const char* name;
  /** systemd-detect-virt's answer; nullopt: the command is missing. */
  std::optional<std::string> detector;
  // An empty vendor or product means that its firmware file is not written at all, rather than
  // written empty.
  std::string vendor;
  std::string product;
  bool vm;
};

void PrintTo(const VmCase& c, std::ostream* os) {
  *os << c.name;
}

class VirtualMachine : public testing::TestWithParam<VmCase> {};

TEST_P(VirtualMachine, AsksSystemdDetectVirtThenTheFirmware) {
  const VmCase& c = GetParam();
  TempDir temp;
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  const fs::path dmi = temp.path() / "dmi";
  if (!c.vendor.empty()) writeFile(dmi / "sys_vendor", c.vendor + "\n");
  if (!c.product.empty()) writeFile(dmi / "product_name", c.product + "\n");
  if (c.detector) writeFakeDetector(bin, *c.detector, temp.path() / "called");
  // PATH holds the fake folder alone, so a systemd-detect-virt installed on the test machine is
  // not picked up and a case without a detector really has none. The script manages with this
  // because echo, printf and [ are built into the shell.
  ScopedEnv path("PATH", bin.string());

  EXPECT_EQ(isLikelyVM({dmi, 5000ms}), c.vm);
  // Shows that the detector was really asked wherever there is one, also in the cases where the
  // firmware gives the final answer.
  EXPECT_EQ(fs::exists(temp.path() / "called"), c.detector.has_value());
}

// A clear answer from the detector wins over the firmware: "none" gives false although the vendor
// is QEMU. With an empty answer the script prints just a line feed and exits with 0, which is no
// verdict, so the vendor file decides and the result is true. Several cases carry the telling name
// in the product file only, so both files have to be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualMachine,
    testing::Values(
        VmCase{"DetectorNamesHypervisor", "kvm", "", "", true},
        VmCase{"DetectorSaysNoneAndFirmwareIsNotAsked", "none", "QEMU", "", false},
        VmCase{"FirmwareVendorQemu", std::nullopt, "QEMU", "Standard PC", true},
        VmCase{"FirmwareProductVirtualBox", std::nullopt, "innotek GmbH", "VirtualBox", true},
        VmCase{"FirmwareHyperV", std::nullopt, "Microsoft Corporation", "Virtual Machine", true},
        VmCase{"FirmwareKvm", std::nullopt, "Red Hat", "KVM", true},
        VmCase{"FirmwareOfRealHardware", std::nullopt, "Dell Inc.", "XPS 13", false},
        VmCase{"NoFirmwareFiles", std::nullopt, "", "", false},
        VmCase{"DetectorWithoutAnswerFallsBackToFirmware", "", "VMware, Inc.", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualMachine, DetectorThatHangsIsEndedAtTheLimitAndTheFirmwareDecides) {
  TempDir temp;
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  writeFile(temp.path() / "dmi" / "sys_vendor", "Xen\n");
  // exec replaces the shell by sleep, so the process the launcher started is the one that hangs,
  // and ending it leaves no sleep behind. sleep is a separate program, hence the system folders in
  // PATH below.
  writeFakeDetector(bin, "kvm", temp.path() / "called", "exec sleep 30\n");
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(isLikelyVM({temp.path() / "dmi", 300ms}));
  // Both the firmware and the detector's late "kvm" would give true, so the time is what proves
  // the limit worked: 5 s leaves ample room above 300 ms and is far below the 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(VirtualMachine, RealDetectionAgreesWithTheSystem) {
  // Nothing faked: the system's own systemd-detect-virt (or firmware) decides. The answer
  // is read here independently of the launcher's code.
  std::optional<bool> expected;
  // If the command is not installed, the shell's complaint goes to /dev/null and the answer stays
  // empty, which leaves `expected` unset and leads to the firmware below.
  if (FILE* p = ::popen("systemd-detect-virt --vm 2>/dev/null", "r")) {
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    std::string answer(buf, n);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
    if (!answer.empty()) expected = answer != "none";
  }
  if (!expected) {
    std::string firmware;
    // Vendor and product are joined, so a telling name in either is enough. A file that cannot be
    // read adds nothing.
    for (const char* f : {"/sys/class/dmi/id/sys_vendor", "/sys/class/dmi/id/product_name"}) {
      firmware += parlenza::test::readFile(f).value_or("");
    }
    expected = namesVirtualMachine(firmware, VmWords::Linux);
  }
  EXPECT_EQ(isLikelyVM(), *expected);
}

// ---- Windows command output, read on every platform ----

TEST(WmicOutput, NamesAreFoundInAsciiAndUtf16Output) {
  // Builds little-endian UTF-16 from ASCII by putting a zero byte after each character: "QE"
  // becomes Q 0 E 0. The byte order mark FF FE is optional, because output has to be understood
  // with and without it.
  auto utf16 = [](const std::string& ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  };
  // wmic is known for padding its columns with blanks and for ending redirected lines with two
  // carriage returns, so the sample keeps both.
  const std::string hyperV = "Manufacturer  \r\r\nMicrosoft Corporation  \r\r\n";
  EXPECT_TRUE(namesVirtualMachine(narrowCommandOutput(hyperV), VmWords::Windows));
  EXPECT_TRUE(namesVirtualMachine(narrowCommandOutput(utf16(hyperV, true)), VmWords::Windows));
  EXPECT_TRUE(namesVirtualMachine(narrowCommandOutput(utf16("Manufacturer\r\nQEMU\r\n", false)),
                                  VmWords::Windows));
  EXPECT_FALSE(namesVirtualMachine(narrowCommandOutput(utf16("Manufacturer\r\nLENOVO\r\n", true)),
                                   VmWords::Windows));
  // "kvm" counts only in the Linux firmware test.
  EXPECT_FALSE(namesVirtualMachine("KVM", VmWords::Windows));
  EXPECT_TRUE(namesVirtualMachine("KVM", VmWords::Linux));
}

// ---- Whole runs ----

class LinuxFlavour final : public Flavour {
 public:
  std::string programFile() const override { return kProgramName; }
  std::string activeFile() const override { return kSoftwareMarkerName; }

  void install(const fs::path& dir, const FlowCase& c) override {
    fs::copy_file(LAUNCHER_PATH, dir / "launcher");
    // Three states of the folder: a real program, a text file under the program's name that cannot
    // be executed, or no such file at all.
    if (c.programPresent && c.programRunnable) {
      fs::copy_file(FAKE_PROGRAM_PATH, dir / kProgramName);
    } else if (c.programPresent) {
      writeFile(dir / kProgramName, "not a program\n");  // no execute permission
    }
    fs::create_directories(dir / "bin");
    // The detector is installed in every case, also where it must not be asked. Otherwise the
    // absence of "called" would prove nothing.
    writeFakeDetector(dir / "bin", c.virtualMachine ? "kvm" : "none", dir / "bin" / "called");
  }

  ProcessResult run(const fs::path& dir, const FlowCase& c) override {
    // The behaviour argument comes first and the extra ones follow, the order in which runFlowCase
    // expects them in the records.
    std::vector<std::string> argv = {(dir / "launcher").string(), c.behaviourArg()};
    argv.insert(argv.end(), c.extraArgs.begin(), c.extraArgs.end());
    // The environment is built from nothing, so a DISPLAY or ssh variable of the person running
    // the tests cannot turn a local case into a remote one. The fake folder leads PATH and so
    // hides a real detector in the system folders.
    std::vector<std::string> env = {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
                                    "HOME=" + dir.parent_path().string(), "LANG=C.UTF-8",
                                    std::string("PARLENZA_TEST_MARK=") + kTestMark};
    if (c.remoteSession) env.push_back("SSH_CONNECTION=192.0.2.7 51234 192.0.2.1 22");
    for (const std::string& e : sanitizerEnvironment()) env.push_back(e);
    // The output files go to the parent folder, which keeps them out of the one that is searched
    // for leftovers. 60 s is far more than the longest case, whose fake program runs for 6 s.
    return runProcess(argv, env, dir.parent_path(), 60s);
  }

  std::string programDirectory(const fs::path& dir) const override { return dir.string(); }

  bool detectorCalled(const fs::path& dir) const override {
    return fs::exists(dir / "bin" / "called");
  }

  void checkStartEnvironment(const StartRecord& start) const override {
    // Both variables must go together: set to 1 for a software start and absent otherwise, so a
    // normal start is not slowed by a leftover setting.
    const std::string expected = start.software ? "1" : "(unset)";
    EXPECT_EQ(start.env.at("LIBGL_ALWAYS_SOFTWARE"), expected);
    EXPECT_EQ(start.env.at("QT_XCB_FORCE_SOFTWARE_OPENGL"), expected);
  }
};

class LinuxLauncher : public testing::TestWithParam<FlowCase> {};

// A system-wide installation on a virtual machine: the marker goes where the desktop program
// keeps the user's data, the programs' folder is left as it was, and the next start finds it.
TEST(LinuxLauncherInstalled, KeepsTheMarkerInTheUsersDataFolder) {
  TempDir temp;
  const fs::path dir = temp.path() / "lib";
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(dir);
  fs::create_directories(bin);
  fs::copy_file(LAUNCHER_PATH, dir / "launcher");
  fs::copy_file(FAKE_PROGRAM_PATH, dir / kProgramName);
  // This file is what sets the folder apart from the one LinuxFlavour prepares, where the marker
  // is expected beside the program.
  writeFile(dir / kSystemInstallMarker, "");
  writeFakeDetector(bin, "kvm", bin / "called");
  // XDG_DATA_HOME is not passed, so the user's data folder is the default .local/share under HOME.
  // The home folder is not created here; the launcher has to make the whole path.
  std::vector<std::string> env = {"PATH=" + bin.string() + ":/usr/bin:/bin",
                                  "HOME=" + (temp.path() / "home").string(), "LANG=C.UTF-8"};
  for (const std::string& e : sanitizerEnvironment()) env.push_back(e);
  const fs::path marker = temp.path() / "home/.local/share/parlenza" / kSoftwareMarkerName;

  // The program ends at once with 0, so only the detector's "kvm" can have turned software
  // rendering on, not a retry after a crash.
  const ProcessResult first =
      runProcess({(dir / "launcher").string(), "--fake=0:0:0"}, env, temp.path(), 60s);
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("✓ Software rendering enabled"), std::string::npos) << first.out;
  EXPECT_TRUE(fs::exists(marker));
  // Exactly 0700 is required: the owner may do everything, group and others nothing.
  EXPECT_EQ(fs::status(marker.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir / kSoftwareMarkerName));

  const ProcessResult second =
      runProcess({(dir / "launcher").string(), "--fake=0:0:0"}, env, temp.path(), 60s);
  EXPECT_NE(second.out.find("Mesa3D already enabled (software-rendering exists)"),
            std::string::npos)
      << second.out;
  // Both runs left their records beside the same program, so the list holds the two in order:
  // start-1.txt from the first run and start-2.txt from the second.
  const std::vector<StartRecord> starts = readStarts(dir);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(starts[0].software);
  EXPECT_TRUE(starts[1].software);
  EXPECT_EQ(leftoverTemporaries(dir), std::vector<std::string>{});
}

TEST_P(LinuxLauncher, Runs) {
  LinuxFlavour flavour;
  runFlowCase(flavour, GetParam());
}

// Each entry of flowCases() becomes a test of its own, named after the case, so a single run can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Flow, LinuxLauncher, testing::ValuesIn(flowCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace parlenza::launcher::test
