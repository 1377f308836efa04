// Finding the model server's program, keeping its server running and installing it.

#include "ollama/installer.h"

#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/app_info.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "ollama/release_archive.h"
#include "platform/platform.h"

namespace parlenza::ollama {

namespace fs = std::filesystem;
using base::logf;
using base::logLine;

namespace {

constexpr std::size_t kDownloadBuffer = 1 << 20;
// sha256sum.txt of a release is a few kilobytes.
constexpr std::size_t kChecksumsLimit = 1 << 20;

bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

/** "[a b c]": a list as the log and the errors print it. */
std::string bracketed(const std::vector<std::string>& items) {
  return "[" + base::join(items, " ") + "]";
}

/** "2s", "50ms", "1.5s". */
std::string formatPause(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  // Only a value with a fraction of a second gets here, so a non-zero digit follows the point and
  // the trimming stops there: 1500 ms gives "1.500", then "1.5s".
  std::string s = base::strprintf("%.3f", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

base::Error cancelledError() {
  return base::Error("stopped: the program is quitting", base::ErrorKind::Cancelled);
}

base::Error userCancelledError() {
  return base::Error("installation cancelled by user", base::ErrorKind::Cancelled);
}

/** Deletes a file when it goes out of scope, unless released. */
class DeleteOnExit {
 public:
  explicit DeleteOnExit(std::string path = {}) : path_(std::move(path)) {}
  ~DeleteOnExit() { remove(); }
  DeleteOnExit(const DeleteOnExit&) = delete;
  DeleteOnExit& operator=(const DeleteOnExit&) = delete;
  void reset(std::string path) { path_ = std::move(path); }
  // Forgets the path after deleting, so an early call leaves the destructor nothing to do. A
  // failed deletion is ignored, as a destructor must not throw.
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
    path_.clear();
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

/** Calls a function when it goes out of scope. */
template <class Fn>
class AtExit {
 public:
  // The function runs in a destructor, on every way out of the scope: it must not throw, and what
  // it captures by reference has to be declared before this object so as to outlive it.
  explicit AtExit(Fn fn) : fn_(std::move(fn)) {}
  ~AtExit() { fn_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Fn fn_;
};

}  // namespace

// The environment variable wins over the built-in address, and one that is set but empty counts as
// unset.
std::string ollamaReleaseUrl() {
  std::string url = platform::getEnv("PARLENZA_OLLAMA_RELEASE_URL").value_or("");
  if (url.empty()) url = base::addresses().ollamaReleaseUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Units step by 1024 with one decimal: 1536 gives "1.5 KB", 5242880 gives "5.0 MB". The unit is
// chosen before rounding, so 1048575 still prints as "1024.0 KB".
std::string formatBytes(int64_t n) {
  if (n < 1024) return base::strprintf("%lld B", static_cast<long long>(n));
  if (n < 1048576) return base::strprintf("%.1f KB", static_cast<double>(n) / 1024.0);
  if (n >= 1073741824) return base::strprintf("%.1f GB", static_cast<double>(n) / 1073741824.0);
  return base::strprintf("%.1f MB", static_cast<double>(n) / 1048576.0);
}

std::string formatSpeed(double s) {
  if (s < 1024) return base::strprintf("%.0f B/s", s);
  if (s < 1048576) return base::strprintf("%.1f KB/s", s / 1024.0);
  return base::strprintf("%.1f MB/s", s / 1048576.0);
}

// The result serves both to look up a line in sha256sum.txt and to build the download address, so
// it has to match the release's file name exactly: "amd64" and "tgz" give
// "ollama-linux-amd64.tgz".
std::string linuxArchiveName(const std::string& arch, const std::string& suffix) {
  return "ollama-linux-" + arch + "." + suffix;
}

std::string serviceNotRespondingText(const std::string& os) {
  if (os == "windows")
    return "Ollama service not responding. Please restart your computer or manually start "
           "Ollama from the Start Menu";
  // No Start Menu here, and a restart starts nothing that was not installed as a service.
  return "Ollama service not responding. Please start it with \"ollama serve\" in a terminal, "
         "or install Ollama";
}

// --- construction ---

OllamaInstaller::OllamaInstaller(InstallerOptions options, InstallerUi& ui)
    : options_(std::move(options)), ui_(ui) {
  // Empty options take their defaults here, once, so the other methods need no check. Slashes are
  // trimmed because releaseFileURL adds its own, and an address given by the caller has not been
  // through ollamaReleaseUrl.
  if (options_.tempDir.empty()) options_.tempDir = platform::tempDir();
  if (options_.releaseUrl.empty()) options_.releaseUrl = ollamaReleaseUrl();
  while (!options_.releaseUrl.empty() && options_.releaseUrl.back() == '/')
    options_.releaseUrl.pop_back();
}

std::unique_ptr<OllamaInstaller> OllamaInstaller::NewOllamaInstaller(InstallerOptions options,
                                                                     InstallerUi& ui) {
  return std::make_unique<OllamaInstaller>(std::move(options), ui);
}

void OllamaInstaller::SetCallbacks(InstallerCallbacks callbacks) {
  std::lock_guard lock(callbacksMutex_);
  callbacks_ = std::move(callbacks);
}

// Hands out a copy taken under the lock, so the callbacks run with the mutex free and a
// SetCallbacks on another thread cannot change them halfway.
InstallerCallbacks OllamaInstaller::callbacks() const {
  std::lock_guard lock(callbacksMutex_);
  return callbacks_;
}

LocateEnvironment OllamaInstaller::locateEnvironment() const {
  return LocateEnvironment::system(options_.exeDir);
}

std::map<std::string, std::string> OllamaInstaller::serverEnvironment() const {
  // The command-line program and a server it starts use the address the program asks.
  return {{"OLLAMA_HOST", options_.endpoint.baseUrl()}};
}

// --- asking the server ---

bool OllamaInstaller::serverResponds(const base::CancelToken& token) const {
  // Any HTTP answer counts, even a 404 or 500, since it proves that something listens at the
  // address; checkOllamaInstalled sends the same request but insists on 200. The child token
  // bounds a single probe by probeTimeout.
  auto reply = http_.send(base::HttpRequest::get(options_.endpoint.url("/api/tags")),
                          token.child(options_.timing.probeTimeout));
  return reply.ok();
}

bool OllamaInstaller::checkOllamaInstalled(const base::CancelToken& token) const {
  auto reply = http_.send(base::HttpRequest::get(options_.endpoint.url("/api/tags")),
                          token.child(options_.timing.probeTimeout));
  return reply.ok() && reply->status == 200;
}

// Each round is one probe and one pause, and pollFirst sets their order. Pausing first suits a
// caller whose last probe has just failed, probing first one that has just started a server. False
// means that the polls ran out or that the token stopped, so the caller has to look at the token
// to tell which.
bool OllamaInstaller::waitForServer(int polls, const base::CancelToken& token, bool pollFirst) {
  for (int i = 0; i < polls; ++i) {
    if (!pollFirst && !token.sleepFor(options_.timing.poll)) return false;
    if (serverResponds(token)) return true;
    if (pollFirst && !token.sleepFor(options_.timing.poll)) return false;
  }
  return false;
}

// --- finding the program ---

std::string OllamaInstaller::getBundledOllamaPath() const {
  return ollama::getBundledOllamaPath(locateEnvironment());
}

std::string OllamaInstaller::getBundledModelsRoot() const {
  // Tries Resources/models beside the program's folder, then resources/models inside it. What
  // comes back is the folder that holds ".ollama", not ".ollama" itself, or an empty string when
  // neither has it.
  for (const std::string& root :
       {base::joinPath(base::joinPath(base::joinPath(options_.exeDir, ".."), "Resources"),
                       "models"),
        base::joinPath(base::joinPath(options_.exeDir, "resources"), "models")}) {
    if (isDir(base::joinPath(root, ".ollama"))) return root;
  }
  return {};
}

std::vector<std::string> OllamaInstaller::getWindowsOllamaPaths() const {
  LocateEnvironment env = locateEnvironment();
  env.os = "windows";
  return usualOllamaLocations(env);
}

void OllamaInstaller::refreshWindowsPath() const {
  const LocateEnvironment env = locateEnvironment();
  if (env.os != "windows") return;
  // A running Windows process keeps the PATH it was started with, so a folder added by an
  // installer stays unknown to it until PATH is set anew. No value leaves PATH as it is.
  if (auto path = refreshedWindowsPath(env, platform::getEnv("PATH").value_or("")))
    platform::setEnv("PATH", *path);
}

base::Result<int> OllamaInstaller::runVersion(const std::string& program,
                                              const base::CancelToken& token) const {
  platform::ProcessOptions opts;
  opts.extraEnv = serverEnvironment();
  auto r = platform::runProcess(program, {"--version"}, token.child(options_.timing.commandTimeout),
                                opts);
  // An ok Result says only that an exit code came back; the callers still have to test it for 0.
  if (!r.ok()) return r.error();
  return r->exitCode;
}

base::Result<std::string> OllamaInstaller::findOllamaPath(const base::CancelToken& token) {
  const LocateEnvironment env = locateEnvironment();
  if (auto found = findOllamaExecutable(env)) return *found;
  // With no file found, an answering server still proves an installation. Its place is unknown, so
  // the bare command name is returned instead of a path.
  if (serverResponds(token)) {
    logLine("Ollama service is running (binary path unknown, using service)");
    return std::string("ollama");
  }
  return base::Error(
      "ollama binary not found. Checked paths: " + bracketed(usualOllamaLocations(env)),
      base::ErrorKind::NotFound);
}

// Stops at the first evidence found: the copy named by the environment, the bundled copy, PATH,
// the usual places, a server that answers. The first two are accepted without running anything,
// the next two only when "--version" exits with 0. A hit can change environment variables, so this
// is more than a query. False also comes back when the token stopped, which callers must check
// themselves.
bool OllamaInstaller::isOllamaInstalled(const base::CancelToken& token) {
  const LocateEnvironment env = locateEnvironment();
  // A copy named by the environment is the one the program starts: it counts as installed
  // (the user was asked to install Ollama, then the named copy was started).
  if (auto named = env.getEnv("BUNDLED_OLLAMA_PATH");
      named && !named->empty() && env.isFile(*named))
    return true;
  if (std::string copy = ollama::getBundledOllamaPath(env); !copy.empty()) {
    platform::setEnv("BUNDLED_OLLAMA_PATH", copy);
    if (std::string root = getBundledModelsRoot(); !root.empty())
      platform::setEnv("OLLAMA_MODELS", root);
    return true;
  }
  if (auto onPath = env.findOnPath("ollama")) {
    auto code = runVersion(*onPath, token);
    if (code.ok() && *code == 0) return true;
  }
  const char listSep = env.os == "windows" ? ';' : ':';
  for (const std::string& place : usualOllamaLocations(env)) {
    if (token.stopped()) return false;
    if (!env.isFile(place)) continue;
    auto code = runVersion(place, token);
    if (!code.ok() || *code != 0) continue;
    // PATH gains the program's folder, not the program: "/usr/local/bin/ollama" adds
    // "/usr/local/bin". Appending keeps the entries already there ahead of it.
    const std::string folder = fs::path(place).parent_path().string();
    platform::setEnv("PATH", platform::getEnv("PATH").value_or("") + listSep + folder);
    return true;
  }
  if (serverResponds(token)) {
    logLine("Ollama service is responding (installed via service)");
    return true;
  }
  return false;
}

bool OllamaInstaller::isOllamaInstalledWithRetry(int attempts, std::chrono::milliseconds pause,
                                                 const base::CancelToken& token) {
  // Three attempts make three checks but two pauses, as none follows the last. PATH is refreshed
  // after each miss, so that the next check can see a folder added meanwhile.
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (token.stopped()) return false;
    if (isOllamaInstalled(token)) return true;
    refreshWindowsPath();
    if (attempt < attempts) {
      logf("Ollama not found yet, retrying in %s... (attempt %d/%d)\n", formatPause(pause).c_str(),
           attempt, attempts);
      if (!token.sleepFor(pause)) return false;
    }
  }
  return false;
}

// --- keeping the server running ---

base::Status OllamaInstaller::EnsureOllamaRunning(const base::CancelToken& token) {
  const InstallerTiming& t = options_.timing;
  if (serverResponds(token)) return {};

  logLine("Ollama not responding, waiting for Windows service to start...");
  // Starting a server is put off for servicePolls rounds, since one started by the system may
  // still be coming up, and two cannot listen on the same port.
  if (waitForServer(t.servicePolls, token, /*pollFirst=*/false)) {
    logLine("Ollama service started successfully");
    return {};
  }
  // A stopped token also ends waitForServer with false, so it has to be ruled out after each wait;
  // otherwise quitting would go on to start a server or be reported as a failure.
  if (token.stopped()) return cancelledError();

  auto path = findOllamaPath(token);
  if (path.ok()) {
    logf("Starting Ollama from: %s\n", path->c_str());
    // In a session of its own with its output discarded: the server outlives the program,
    // as a service would, and keeps the debug log clean.
    platform::DetachedOptions opts;
    opts.extraEnv = serverEnvironment();
    opts.discardOutput = true;
    auto started = platform::startDetachedProcess(*path, {"serve"}, opts);
    if (!started.ok()) return base::Error::wrap("failed to start Ollama", started.error());
    if (waitForServer(t.startPolls, token, /*pollFirst=*/true)) return {};
    if (token.stopped()) return cancelledError();
    return base::Error(base::strprintf("Ollama failed to start after %d seconds", t.startPolls));
  }
  if (token.stopped()) return cancelledError();

  logLine("Ollama binary not found, waiting longer for service...");
  if (waitForServer(t.noProgramPolls, token, /*pollFirst=*/false)) {
    logLine("Ollama service is now responding");
    return {};
  }
  if (token.stopped()) return cancelledError();
  return base::Error(serviceNotRespondingText(platform::osName()));
}

// --- installing ---

base::Status OllamaInstaller::CheckAndInstallOllama(const base::CancelToken& token) {
  if (isOllamaInstalled(token)) return {};
  if (token.stopped()) return cancelledError();
  // An empty answer is treated like a plain no, so nothing is installed without a clear yes.
  auto yes = ui_.showStyledConfirm(
      "Ollama Not Found",
      "Ollama is required but not installed.\n\nWould you like to install it now?", token);
  // The user's "No" is a cancel: the caller tells it apart from an installation that failed.
  if (!yes || !*yes)
    return base::Error("Ollama installation declined by user", base::ErrorKind::Cancelled);
  return installOllama(token);
}

std::string OllamaInstaller::getOllamaDownloadURL() const {
  return releaseFileURL("OllamaSetup.exe");
}

std::string OllamaInstaller::releaseFileURL(const std::string& fileName) const {
  return options_.releaseUrl + "/" + fileName;
}

base::Result<std::string> OllamaInstaller::fetchChecksums(const base::CancelToken& token) const {
  base::HttpRequest req = base::HttpRequest::get(releaseFileURL("sha256sum.txt"));
  req.followRedirects = true;
  std::string text;
  bool tooLong = false;
  auto r = http_.download(
      req, token, [](const base::HttpReplyHead&) {},
      [&](std::string_view chunk) {
        // The size is checked before appending, so the text never grows past the limit: with
        // 1048000 bytes held, a chunk of 1000 would make 1049000, over 1048576, and is refused.
        if (text.size() + chunk.size() > kChecksumsLimit) {
          tooLong = true;
          return false;
        }
        text.append(chunk);
        return true;
      });
  if (!r.ok()) return base::Error::wrap("sha256sum.txt", r.error());
  if (r->status < 200 || r->status > 299)
    return base::Error("sha256sum.txt: HTTP status " + r->statusText(),
                       base::ErrorKind::HttpStatus);
  if (tooLong) return base::Error("sha256sum.txt is too large", base::ErrorKind::Decode);
  return text;
}

base::Result<std::string> OllamaInstaller::downloadRelease(DownloadDialog& dialog,
                                                           std::string& expectedSha256,
                                                           const base::CancelToken& token) {
  if (platform::osName() == std::string("windows"))
    return downloadFileWithSpeed(getOllamaDownloadURL(), &dialog, token);

  // The release's checksums come first: they say which archive the release has, and
  // nothing is unpacked that does not match its line.
  auto sums = fetchChecksums(dialog.cancelToken());
  // A cancel can end the fetch with an error too, so the dialog is asked first and the user's own
  // cancel is not reported as a failed download.
  if (!sums.ok()) {
    if (dialog.cancelled()) return base::Error("download cancelled", base::ErrorKind::Cancelled);
    return sums.error();
  }
  const std::string arch = platform::archName();
  // The order is a preference: when the release lists both archives, "tar.zst" is taken. Only a
  // name found in sha256sum.txt is asked for, so expectedSha256 is known before any byte of the
  // archive arrives.
  for (const char* suffix : {"tar.zst", "tgz"}) {
    const std::string name = linuxArchiveName(arch, suffix);
    if (auto sum = checksumFor(*sums, name)) {
      expectedSha256 = *sum;
      return downloadFileWithSpeed(releaseFileURL(name), &dialog, token);
    }
  }
  return base::Error("the release lists no " + linuxArchiveName(arch, "tar.zst") + " or " +
                     linuxArchiveName(arch, "tgz") + " in its sha256sum.txt");
}

base::Status OllamaInstaller::verifyDownload(const std::string& file,
                                             const std::string& expectedSha256,
                                             const base::CancelToken& token) const {
  // On Windows expectedSha256 plays no part, as downloadRelease fetches no checksums there; the
  // installer's code signature is checked instead.
  if (platform::osName() == std::string("windows")) return platform::verifyCodeSignature(file);
  auto sum = sha256OfFile(file, token);
  if (!sum.ok()) return sum.error();
  if (*sum != expectedSha256) return base::Error("checksum mismatch");
  return {};
}

base::Status OllamaInstaller::installOllama(const base::CancelToken& token) {
  // exchange sets the flag and returns its former value in one step, so of two threads calling at
  // once just one goes on. The guard that clears the flag comes after this test: a refused call
  // must not reset it for the running installation.
  if (installing_.exchange(true))
    return base::Error("an installation of Ollama is already running");
  AtExit notInstalling([this] { installing_.store(false); });

  const InstallerCallbacks cb = callbacks();
  if (cb.OnDownloadStart) cb.OnDownloadStart();
  // Despite its name, OnDownloadEnd is called when this whole function returns, whether it
  // succeeded or failed. Destructors run in reverse order, so installing_ is still set during the
  // call, and an installation begun from inside it is refused.
  AtExit downloadEnded([&cb] {
    if (cb.OnDownloadEnd) cb.OnDownloadEnd();
  });

  std::shared_ptr<DownloadDialog> dialog = ui_.createDownloadDialog("Installing Ollama", token);
  dialog->show();
  dialog->setSteps(dialog_texts::kStepsDownload);
  dialog->setStatus("Downloading Ollama...");

  std::string expectedSha256;
  auto downloaded = downloadRelease(*dialog, expectedSha256, token);
  if (!downloaded.ok()) {
    dialog->hide();
    if (dialog->cancelled()) return userCancelledError();
    return base::Error::wrap("failed to download Ollama", downloaded.error());
  }
  const std::string file = *downloaded;
  // downloadFileWithSpeed hands over the file on success, so it is deleted on every return below.
  // The explicit remove() calls only bring that forward.
  DeleteOnExit deleteFile(file);
  if (dialog->cancelled() || token.stopped()) {
    deleteFile.remove();
    dialog->hide();
    return userCancelledError();
  }

  dialog->setSteps(dialog_texts::kStepsInstall);
  dialog->setStatus("Installing Ollama...");
  dialog->setDetail("Running installer... (this may take a moment)");
  dialog->setProgress(1.0);

  // Nothing downloaded is run or unpacked before it is known to be the release's own.
  if (auto verified = verifyDownload(file, expectedSha256, dialog->cancelToken()); !verified.ok()) {
    deleteFile.remove();
    dialog->hide();
    if (dialog->cancelled()) return userCancelledError();
    return base::Error::wrap("failed to download Ollama", verified.error());
  }

  // The Windows installer shows windows of its own; the dialog steps aside meanwhile.
  const bool ownWindows = platform::osName() == std::string("windows");
  if (ownWindows) dialog->hide();
  // The result is looked at only after the cleanup, so a failed install also has its file removed
  // and its dialog hidden.
  base::Status installed = platformSpecificInstall(file, token);
  if (ownWindows) dialog->show();

  dialog->setSteps(dialog_texts::kStepsCleanup);
  dialog->setStatus("Cleaning up temporary files...");
  dialog->setDetail("Removing: " + base::baseName(file));
  deleteFile.remove();
  token.sleepFor(options_.timing.cleanupPause);
  dialog->hide();

  if (!installed.ok()) return base::Error::wrap("failed to install Ollama", installed.error());
  if (token.stopped()) return cancelledError();

  // A successful install step is not enough: the program has to be found as well. The retries
  // allow for changes that show up with a delay.
  if (!isOllamaInstalledWithRetry(options_.timing.verifyAttempts, options_.timing.verifyPause,
                                  token)) {
    if (token.stopped()) return cancelledError();
    return base::Error(
        "Ollama installation completed but ollama command not found after verification retries");
  }
  ui_.showStyledInfo("Success", "Ollama has been installed successfully!");
  return {};
}

// The file belongs to the caller once a path comes back; on an error it is deleted here. With a
// dialog, the dialog's token governs the transfer, without one the caller's does.
base::Result<std::string> OllamaInstaller::downloadFileWithSpeed(const std::string& url,
                                                                 DownloadDialog* dialog,
                                                                 const base::CancelToken& token) {
  (void)base::makeDirectories(options_.tempDir);
  QString pattern = QString::fromStdString(base::joinPath(options_.tempDir, "ollama-XXXXXX"));
  // Qt replaces the XXXXXX and keeps what follows, so the file still ends in ".exe", by which
  // Windows knows it as a program.
  if (base::endsWith(url, ".exe")) pattern += QStringLiteral(".exe");
  QTemporaryFile file(pattern);
  // QTemporaryFile would otherwise delete the file at the end of this function, before the caller
  // could use it. deleteOnFailure takes over that duty for the error returns.
  file.setAutoRemove(false);
  if (!file.open())
    return base::Error("cannot create a temporary file in " + options_.tempDir + ": " +
                           file.errorString().toStdString(),
                       base::ErrorKind::Io);
  const std::string path = file.fileName().toStdString();
  DeleteOnExit deleteOnFailure(path);

  if (dialog) dialog->setDetail("Saving to: " + options_.tempDir);

  using Clock = std::chrono::steady_clock;
  const base::CancelToken& cancel = dialog ? dialog->cancelToken() : token;
  std::string buffer;
  buffer.reserve(kDownloadBuffer);
  std::optional<base::Error> writeError;
  std::optional<int64_t> declared;
  int status = 0;
  int64_t received = 0;
  int64_t bytesAtUpdate = 0;
  const auto start = Clock::now();
  auto lastUpdate = start;

  // The buffer is emptied only after a full write. A short one is recorded in writeError, since
  // the chunk handler can only answer false, which does not say why.
  auto flush = [&]() -> bool {
    if (buffer.empty()) return true;
    if (file.write(buffer.data(), static_cast<qint64>(buffer.size())) !=
        static_cast<qint64>(buffer.size())) {
      writeError = base::Error("cannot write " + path + ": " + file.errorString().toStdString(),
                               base::ErrorKind::Io);
      return false;
    }
    buffer.clear();
    return true;
  };

  base::HttpRequest req = base::HttpRequest::get(url);
  req.followRedirects = true;
  auto result = http_.download(
      req, cancel,
      [&](const base::HttpReplyHead& head) {
        status = head.status;
        declared = head.contentLength;
      },
      [&](std::string_view chunk) {
        // An error page is not the file: nothing of it is kept.
        if (status < 200 || status > 299) return false;
        buffer.append(chunk);
        received += static_cast<int64_t>(chunk.size());
        if (buffer.size() >= kDownloadBuffer && !flush()) return false;
        const auto now = Clock::now();
        if (now - lastUpdate < options_.timing.displayInterval) return true;
        if (dialog && dialog->cancelled()) return false;
        // The speed covers the time since the last update, not the whole transfer: 3145728 bytes
        // in 0.5 s show as "6.0 MB/s".
        const double seconds = std::chrono::duration<double>(now - lastUpdate).count();
        const double speed = static_cast<double>(received - bytesAtUpdate) / seconds;
        if (dialog) {
          // Without a declared length there is no share to work out, so bar and status stay as
          // they are and only the speed changes. Asking for more than 0 also avoids a division by
          // zero.
          if (declared && *declared > 0) {
            dialog->setProgress(static_cast<double>(received) / static_cast<double>(*declared));
            dialog->setStatus("Downloading: " + formatBytes(received) + " / " +
                              formatBytes(*declared));
          }
          dialog->setDetail(formatSpeed(speed));
        }
        lastUpdate = now;
        bytesAtUpdate = received;
        return true;
      });

  // The order decides which cause is reported: a cancel comes before a failed write, and both come
  // before the transfer's own result, which they may have cut short.
  if ((dialog && dialog->cancelled()) || cancel.stopped())
    return base::Error("download cancelled", base::ErrorKind::Cancelled);
  if (writeError) return *writeError;
  if (!result.ok()) return result.error();
  if (result->status < 200 || result->status > 299)
    return base::Error("HTTP status " + result->statusText(), base::ErrorKind::HttpStatus);
  // What is left below the 1 MiB mark has not been written yet. QFile buffers as well, so its own
  // flush follows, and a full disk can show up here as an error instead of leaving a truncated
  // file.
  if (!flush()) return *writeError;
  if (!file.flush()) return base::Error("cannot write " + path, base::ErrorKind::Io);
  file.close();

  if (dialog) {
    // The lower bound of a millisecond keeps a very quick download from dividing by zero: 2048
    // bytes in no measurable time read as "2.0 MB/s".
    const double seconds =
        std::max(1e-3, std::chrono::duration<double>(Clock::now() - start).count());
    dialog->setProgress(1.0);
    dialog->setStatus("Downloaded: " + formatBytes(received));
    dialog->setDetail("Average: " + formatSpeed(static_cast<double>(received) / seconds) +
                      " (file will be removed after install)");
  }
  deleteOnFailure.release();
  return path;
}

base::Status OllamaInstaller::platformSpecificInstall(const std::string& file,
                                                      const base::CancelToken& token) {
  if (platform::osName() == std::string("windows")) return installWindows(file, token);
  return installLinux(file, token);
}

base::Status OllamaInstaller::installLinux(const std::string& archive,
                                           const base::CancelToken& token) {
  const LocateEnvironment env = locateEnvironment();
  // The path ends in bin/ollama, so going up twice gives the folder to unpack into: from
  // linux-amd64/bin/ollama to linux-amd64.
  const std::string program = resourceCopyPath(env);
  // <exeDir>/resources/ollama/linux-<arch>, which holds bin/ollama.
  const std::string folder = fs::path(program).parent_path().parent_path().string();
  logf("Unpacking Ollama into: %s\n", folder.c_str());
  if (auto unpacked = extractReleaseArchive(archive, folder, "bin/ollama", token); !unpacked.ok())
    return unpacked;
  // Set only after the unpacking succeeded, so a failed one leaves the variable as it was.
  // isOllamaInstalled looks at it first, which is how the check at the end of installOllama finds
  // the new copy.
  platform::setEnv("BUNDLED_OLLAMA_PATH", program);
  logf("Ollama installed at: %s\n", program.c_str());
  return {};
}

}  // namespace parlenza::ollama
