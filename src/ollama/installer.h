#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/http_client.h"
#include "base/result.h"
#include "ollama/endpoint.h"
#include "ollama/installer_ui.h"
#include "ollama/locate.h"

namespace parlenza::ollama {

/** How long the installer waits and how often it asks; tests shorten them. */
struct InstallerTiming {
  /** The pause between two server polls. */
  std::chrono::milliseconds poll{1000};
  /** Polls while a service may still be starting, before anything is started. */
  int servicePolls = 10;
  /** Polls after the server program was started. */
  int startPolls = 30;
  /** Polls when no server program was found. */
  int noProgramPolls = 20;
  /** Checks after an installation, and the pause between them. */
  int verifyAttempts = 10;
  std::chrono::milliseconds verifyPause{2000};
  /** Pause after the downloaded file is deleted, so that the step can be read. */
  std::chrono::milliseconds cleanupPause{500};
  /** At most one display update of a download per this period. */
  std::chrono::milliseconds displayInterval{200};
  /** One step of the model pull's time estimate (101 steps fill the bar). */
  std::chrono::milliseconds watcherStep{500};
  /** Waiting passes after the Windows installer ran. */
  int windowsPasses = 45;
  /** Limit of one server probe and of one quick command (--version, list). */
  std::chrono::milliseconds probeTimeout{5000};
  std::chrono::milliseconds commandTimeout{60000};
};

/** Starts a background task that the application stops and joins when it quits. */
using TaskStarter = std::function<void(std::function<void(std::stop_token)>)>;

struct InstallerOptions {
  /** The server every check asks, and where a started server listens. */
  Endpoint endpoint = Endpoint::defaultEndpoint();
  /** The folder of the running executable (the resource copy lives below it). */
  std::string exeDir;
  /** Where downloads and model descriptions are written while they are needed. */
  std::string tempDir;
  /** The folder address of the release files; empty: ollamaReleaseUrl(). */
  std::string releaseUrl;
  InstallerTiming timing;
  /** Runs the model pull and its watcher; required by CheckAndDownloadModel. */
  TaskStarter startTask;
};

/** The release folder: PARLENZA_OLLAMA_RELEASE_URL when set, else the setting; without a
 *  trailing slash. */
std::string ollamaReleaseUrl();

/** "500 B", "1.5 KB", "2.0 MB", "1.0 GB". */
std::string formatBytes(int64_t bytes);
/** "512 B/s", "1.5 KB/s", "2.5 MB/s" (no GB/s step). */
std::string formatSpeed(double bytesPerSecond);

/** Why EnsureOllamaRunning gave up when no server program was found and nothing answered,
 *  with what the user can do about it on that system ("windows", "linux"). */
std::string serviceNotRespondingText(const std::string& os);

/** The name of the Linux release archive for a machine ("amd64", "arm64") and a suffix
 *  ("tar.zst", "tgz"). */
std::string linuxArchiveName(const std::string& arch, const std::string& suffix);

/**
 * The GGUF file to import for a model from a folder tree: walking it in lexical order
 * (links are not followed), the first file whose lower-cased name ends in ".gguf", replaced
 * by every later one whose lower-cased name contains the lower-cased model name. Empty when
 * there is none. Files whose path holds a line break are passed over: the path goes into a
 * one-line model description.
 */
std::string chooseGgufFile(const std::string& dir, const std::string& modelName);

/**
 * Finds, starts and installs the model server and provisions models through its
 * command-line program. Every operation that waits runs on a background task and takes
 * the task's token: each wait (server polls, the user's answer, downloads, processes)
 * ends promptly when it fires. The object holds no state of its own besides its options
 * and callbacks and may be used from several tasks at once.
 */
class OllamaInstaller {
 public:
  OllamaInstaller(InstallerOptions options, InstallerUi& ui);
  static std::unique_ptr<OllamaInstaller> NewOllamaInstaller(InstallerOptions options,
                                                             InstallerUi& ui);

  void SetCallbacks(InstallerCallbacks callbacks);
  const InstallerOptions& options() const { return options_; }

  // --- finding the server and keeping it running ---

  /** Asks the server; succeeds when it answers, starts it when nothing does, and waits. */
  base::Status EnsureOllamaRunning(const base::CancelToken& token);
  /** The server program, or the bare "ollama" when only a running server was found. */
  base::Result<std::string> findOllamaPath(const base::CancelToken& token);
  /** A usable server program was found or the server answers. */
  bool isOllamaInstalled(const base::CancelToken& token);
  bool isOllamaInstalledWithRetry(int attempts, std::chrono::milliseconds pause,
                                  const base::CancelToken& token);
  std::string getBundledOllamaPath() const;
  std::string getBundledModelsRoot() const;
  std::vector<std::string> getWindowsOllamaPaths() const;
  void refreshWindowsPath() const;
  void closeOllamaTrayApp(const base::CancelToken& token) const;
  /** The server answers /api/tags with any status. */
  bool serverResponds(const base::CancelToken& token) const;
  /** The server answers /api/tags with status 200. */
  bool checkOllamaInstalled(const base::CancelToken& token) const;

  // --- installing ---

  /** Asks the user and installs when no usable server program is found. The user's "No"
   *  and "Cancel" (and quitting) fail with ErrorKind::Cancelled; any other failure is an
   *  installation the user agreed to that did not succeed. */
  base::Status CheckAndInstallOllama(const base::CancelToken& token);
  base::Status installOllama(const base::CancelToken& token);
  /** The Windows installer's address. */
  std::string getOllamaDownloadURL() const;
  /** The address of a file of the release. */
  std::string releaseFileURL(const std::string& fileName) const;
  /** Downloads into a new file of the temporary folder, showing size and speed in
   *  `dialog` (optional); the file is removed on every failure and on cancel. */
  base::Result<std::string> downloadFileWithSpeed(const std::string& url, DownloadDialog* dialog,
                                                  const base::CancelToken& token);
  base::Status platformSpecificInstall(const std::string& file, const base::CancelToken& token);
  /** Unpacks a verified Linux release archive into the resource copy's folder. */
  base::Status installLinux(const std::string& archive, const base::CancelToken& token);
  base::Status installWindows(const std::string& installer, const base::CancelToken& token);

  // --- models ---

  /** Pulls the model with a progress dialog unless the server lists it; returns once the
   *  pull has started. */
  base::Status CheckAndDownloadModel(const std::string& model, const base::CancelToken& token);
  /** Turns a GGUF file of `dir` into the model unless the server lists it. */
  base::Status ImportLocalModelIfPresent(const std::string& model, const std::string& dir,
                                         const base::CancelToken& token);
  /** Makes the GGUF file `gguf` the server's model `model` unless the server lists that
   *  model already; waits for the import, which copies the whole file. */
  base::Status importGgufModel(const std::string& model, const std::string& gguf,
                               const base::CancelToken& token);

 private:
  struct Download;
  LocateEnvironment locateEnvironment() const;
  InstallerCallbacks callbacks() const;
  base::Result<std::string> downloadRelease(DownloadDialog& dialog, std::string& expectedSha256,
                                            const base::CancelToken& token);
  base::Result<std::string> fetchChecksums(const base::CancelToken& token) const;
  base::Status verifyDownload(const std::string& file, const std::string& expectedSha256,
                              const base::CancelToken& token) const;
  base::Result<int> runVersion(const std::string& program, const base::CancelToken& token) const;
  base::Result<std::string> listModels(const std::string& program,
                                       const base::CancelToken& token) const;
  std::map<std::string, std::string> serverEnvironment() const;
  base::Status createFromGguf(const std::string& program, const std::string& model,
                              const std::string& gguf, const base::CancelToken& token);
  void runPull(std::shared_ptr<DownloadDialog> dialog, std::string program, std::string model,
               std::stop_token stop);
  bool waitForServer(int polls, const base::CancelToken& token, bool pollFirst);

  InstallerOptions options_;
  InstallerUi& ui_;
  base::HttpClient http_;
  mutable std::mutex callbacksMutex_;
  InstallerCallbacks callbacks_;
  // One installation at a time (start-up and a failed send may both offer one).
  std::atomic<bool> installing_{false};
};

}  // namespace parlenza::ollama
