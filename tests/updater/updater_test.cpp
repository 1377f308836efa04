// The update check: version comparison, the platform's download, the manifest's shape, and
// asking a local release server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/fake_ollama.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
using updater::isNewerVersion;

// Tests the update check from its parts up to whole requests. Version comparison, choice of
// download and manifest decoding are called directly with tables of inputs, then CheckForUpdates()
// runs them together against servers started inside the test. The fixture serves the manifest
// under this path and builds options that point to its server; the redirect test runs its own
// server on a separate thread. Results are values that hold either the answer or an error, so a
// test asserts success before reading fields.
constexpr const char* kManifestPath = "/storage/v1/object/public/parlenza-releases/latest.json";

// Up to three parts are compared as numbers from the left, and the first difference decides.
// Missing or unreadable parts count as 0: "1.2" becomes 1.2.0 and beats 1.1.0, while an empty
// version is 0.0.0, so even 0.0.1 is newer.
TEST(IsNewerVersion, ComparesTheFirstThreeNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"1.2", "1.1.0", true},
      {"1.1", "1.1.0", false},
      {"v1.1.1", "1.1.0", true},
      {"1.1.0.9", "1.1.0", false},   // a fourth part is ignored
      {"2.0.0-rc1", "1.9.9", true},  // "0-rc1" counts as 0, the first part decides
      {"1.1.x", "1.1.0", false},     // "x" counts as 0
      {"1.1.0", "1.1.0", false},
      {"1.0.9", "1.1.0", false},
      {"1.10.0", "1.9.0", true},    // numbers, not text
      {"1.1.0", "v1.1.0", false},   // the current version may carry the v too
      {"vv1.2.0", "1.1.0", false},  // only one v is dropped: "v1" counts as 0
      {"", "1.1.0", false},
      {"0.0.1", "", true},
      {"+2.0.0", "1.1.0", true},  // a signed integer may carry its sign
      {"1.1.0", "1.1.-1", true},
      {"99999999999999999999.0.0", "1.1.0", false},  // out of range counts as 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer)
        << c.candidate << " against " << c.current;
}

// On Windows the setup build wins over the portable one, which is used when no setup is listed. On
// Linux the build for the architecture wins, and another Linux entry such as the tarball is the
// fallback. A list with only the other system's builds, or an empty one, gives an empty address.
TEST(GetDownloadURL, PicksThePlatformsOwnBuild) {
  using Map = std::map<std::string, std::string>;
  const Map all = {{"windows-amd64-setup", "W"},
                   {"windows-amd64-portable", "P"},
                   {"linux-amd64", "L"},
                   {"linux-arm64", "LA"}};
  struct Case {
    Map downloads;
    const char* os;
    const char* arch;
    const char* url;
  };
  const std::vector<Case> cases = {
      {all, "windows", "amd64", "W"},
      {{{"windows-portable", "P"}, {"linux-amd64", "L"}}, "windows", "amd64", "P"},
      {{{"linux-amd64", "L"}}, "windows", "amd64", ""},
      {all, "linux", "amd64", "L"},
      {all, "linux", "arm64", "LA"},
      {{{"linux-tarball", "T"}, {"windows-amd64-setup", "W"}}, "linux", "amd64", "T"},
      {{{"windows-amd64-setup", "W"}}, "linux", "amd64", ""},
      {{}, "linux", "amd64", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::getDownloadURL(c.downloads, c.os, c.arch), c.url)
        << c.os << "/" << c.arch << " among " << c.downloads.size();
}

TEST(DecodeManifest, ReadsKnownKeysAndRefusesOtherShapes) {
  auto m = updater::decodeManifest(
      R"({"version":"1.2.0","release_date":"2025-03-01","release_notes":"Faster.",
          "downloads":{"linux-amd64":"https://r/l"},"channel":"stable"})");
  // The message after << is built only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "1.2.0");
  EXPECT_EQ(m->ReleaseDate, "2025-03-01");
  EXPECT_EQ(m->ReleaseNotes, "Faster.");
  EXPECT_EQ(m->Downloads, (std::map<std::string, std::string>{{"linux-amd64", "https://r/l"}}));

  // A null value and a missing key both leave the field empty and are no error, whereas a value of
  // the wrong type is refused below.
  auto sparse = updater::decodeManifest(R"({"version":"1.2.0","release_notes":null})");
  ASSERT_TRUE(sparse);
  EXPECT_TRUE(sparse->ReleaseNotes.empty());
  EXPECT_TRUE(sparse->Downloads.empty());

  for (const char* bad : {R"({"version":120})", R"({"downloads":["https://r/l"]})",
                          R"({"downloads":{"linux-amd64":1}})", "[]", "not json", ""}) {
    auto refused = updater::decodeManifest(bad);
    EXPECT_FALSE(refused) << bad;
  }
}

TEST(ManifestURL, TheEnvironmentOverridesTheBuiltInAddress) {
  {
    // Held in its own block so that it ends before the next ScopedEnv sets the same variable.
    ScopedEnv unset("PARLENZA_UPDATE_MANIFEST_URL", std::nullopt);
    const std::string builtIn = updater::manifestURL();
    EXPECT_EQ(builtIn.rfind("https://", 0), 0u) << builtIn;
    EXPECT_TRUE(builtIn.ends_with(kManifestPath)) << builtIn;
  }
  ScopedEnv mirror("PARLENZA_UPDATE_MANIFEST_URL", "http://mirror.lan/latest.json");
  EXPECT_EQ(updater::manifestURL(), "http://mirror.lan/latest.json");
}

class CheckForUpdatesTest : public ::testing::Test {
 protected:
  void reply(FakeReply r) {
    // The reply is captured by value because the handler runs after this function has returned. A
    // later call takes the place of the earlier reply.
    server.setHandler(kManifestPath, [r](const RecordedRequest&) { return r; });
  }
  updater::CheckOptions options(std::chrono::milliseconds timeout = 10s) {
    updater::CheckOptions o;
    o.manifestURL = server.baseUrl() + kManifestPath;
    o.timeout = timeout;
    // Platform and architecture are fixed, so the chosen download does not depend on the machine
    // running the test.
    o.os = "linux";
    o.arch = "amd64";
    return o;
  }
  FakeOllama server;
};

TEST_F(CheckForUpdatesTest, ANewerReleaseIsAvailableWithThisPlatformsDownload) {
  reply(FakeReply::json(200, R"({"version":"1.2.0","release_notes":"Notes.",
      "downloads":{"windows-amd64-setup":"https://r/w.exe","linux-amd64":"https://r/l.tgz"}})"));
  auto info = updater::CheckForUpdates("1.1.0", options());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->Available);
  EXPECT_EQ(info->LatestVersion, "1.2.0");
  EXPECT_EQ(info->CurrentVersion, "1.1.0");
  EXPECT_EQ(info->ReleaseNotes, "Notes.");
  EXPECT_EQ(info->DownloadURL, "https://r/l.tgz");
  // Read before the second check below, which would add another request to the same path.
  auto asked = server.requestsTo(kManifestPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_TRUE(asked[0].body.empty());

  // The v is ignored when comparing, so this equals 1.1.0 and is not newer, but LatestVersion
  // keeps the text as sent.
  reply(FakeReply::json(200, R"({"version":"v1.1.0"})"));
  auto same = updater::CheckForUpdates("1.1.0", options());
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->Available);
  EXPECT_EQ(same->LatestVersion, "v1.1.0");
}

TEST_F(CheckForUpdatesTest, FailuresSayWhatWentWrong) {
  reply(FakeReply::json(404, R"({"error":"not found"})"));
  auto missing = updater::CheckForUpdates("1.1.0", options());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unexpected status code: 404");

  reply(FakeReply::text(200, "<html>maintenance</html>"));
  auto garbled = updater::CheckForUpdates("1.1.0", options());
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().message().rfind("failed to decode manifest: ", 0), 0u)
      << garbled.error().message();

  // A server that never answers: the limit ends the wait.
  server.setDelivery(kManifestPath, Delivery().hold());
  // A limit of 300 ms instead of the default 10 s keeps the test short.
  auto held = updater::CheckForUpdates("1.1.0", options(300ms));
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().is(base::ErrorKind::Timeout)) << held.error().message();
  EXPECT_EQ(held.error().message().rfind("failed to fetch update manifest: ", 0), 0u)
      << held.error().message();
  server.releaseHeld();

  auto o = options();
  // Relies on nothing listening on port 9 of this machine; a listener there would change the kind
  // of error.
  o.manifestURL = "http://127.0.0.1:9/latest.json";
  auto refused = updater::CheckForUpdates("1.1.0", o);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(base::ErrorKind::ConnectionRefused));
}

TEST(CheckForUpdatesRedirect, FollowsAMovedManifestButOnlyToWebAddresses) {
  httplib::Server mirror;
  mirror.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/latest.json");
  });
  mirror.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"1.3.0"})", "application/json");
  });
  mirror.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  // Binding before the thread starts makes the port known here, for the addresses built below.
  const int port = mirror.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { mirror.listen_after_bind(); });
  // Waits up to about five seconds for the server to run, so the first request does not come too
  // early.
  for (int i = 0; i < 1000 && !mirror.is_running(); ++i) std::this_thread::sleep_for(5ms);

  updater::CheckOptions o;
  o.manifestURL = "http://127.0.0.1:" + std::to_string(port) + "/moved";
  auto moved = updater::CheckForUpdates("1.1.0", o);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->LatestVersion, "1.3.0");

  o.manifestURL = "http://127.0.0.1:" + std::to_string(port) + "/elsewhere";
  EXPECT_FALSE(updater::CheckForUpdates("1.1.0", o));

  // listen_after_bind() returns only once the server is stopped, so join() before stop() would
  // wait forever.
  mirror.stop();
  serving.join();
}

}  // namespace
}  // namespace parlenza::test
