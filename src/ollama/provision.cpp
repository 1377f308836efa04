// Making sure the server has a model: pulling it with a progress dialog, or turning a GGUF
// file of the model store into it.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/ids.h"
#include "base/strings.h"
#include "ollama/installer.h"
#include "platform/platform.h"

namespace parlenza::ollama {

namespace fs = std::filesystem;

namespace {

/** Entries of a folder in lexical order; a folder that cannot be read holds nothing. */
std::vector<fs::directory_entry> sortedEntries(const fs::path& dir) {
  // Directory iteration has no defined order; sorting makes the choice of file repeatable. An
  // error part way ends the loop and keeps the entries read so far.
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(*it);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return out;
}

// The choice is carried through the recursion: the first GGUF file found serves as a fallback, and
// each later file whose name contains the wanted text replaces it. With a.gguf, llama-7b.gguf and
// llama-8b.gguf and "llama" wanted, the result is llama-8b.gguf.
void walkGguf(const fs::path& dir, const std::string& wanted, std::string& choice) {
  for (const fs::directory_entry& entry : sortedEntries(dir)) {
    std::error_code ec;
    // The status of the entry itself is read, so symbolic links are neither entered nor chosen,
    // and a link to a parent folder cannot make the walk endless.
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      walkGguf(entry.path(), wanted, choice);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    // Both sides of the comparison are in lower case; chooseGgufFile() lowers the wanted name.
    const std::string name = base::toLowerAscii(entry.path().filename().string());
    if (!base::endsWith(name, ".gguf")) continue;
    const std::string full = entry.path().string();
    // The path is later written into one line of a Modelfile, where a line break would begin
    // another instruction.
    if (full.find_first_of("\r\n") != std::string::npos) continue;
    if (choice.empty() || base::contains(name, wanted)) choice = full;
  }
}

/** Removes a folder with everything in it when it goes out of scope. */
class RemoveDirOnExit {
 public:
  explicit RemoveDirOnExit(fs::path p) : path_(std::move(p)) {}
  // A destructor must not throw, so a failed removal is ignored.
  ~RemoveDirOnExit() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder as soon as the first of the two went out of scope.
  RemoveDirOnExit(const RemoveDirOnExit&) = delete;
  RemoveDirOnExit& operator=(const RemoveDirOnExit&) = delete;

 private:
  fs::path path_;
};

/** Whether a model is a line of the command-line program's listing (its first column);
 *  a name without a tag also matches its ":latest" form. */
bool listHasModel(const std::string& listing, const std::string& model) {
  const std::string latest = model.find(':') == std::string::npos ? model + ":latest" : model;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = base::trimmed(std::string_view(listing).substr(start, end - start));
    const std::string first = line.substr(0, line.find_first_of(" \t"));
    if (first == model || first == latest) return true;
    start = end + 1;
  }
  return false;
}

std::string exitText(const platform::ProcessResult& r) {
  return r.crashed ? std::string("signal: killed") : "exit status " + std::to_string(r.exitCode);
}

}  // namespace

std::string chooseGgufFile(const std::string& dir, const std::string& modelName) {
  std::string choice;
  walkGguf(fs::path(dir), base::toLowerAscii(modelName), choice);
  return choice;
}

base::Result<std::string> OllamaInstaller::listModels(const std::string& program,
                                                      const base::CancelToken& token) const {
  platform::ProcessOptions opts;
  opts.extraEnv = serverEnvironment();
  auto r =
      platform::runProcess(program, {"list"}, token.child(options_.timing.commandTimeout), opts);
  if (!r.ok()) return r.error();
  if (r->crashed || r->exitCode != 0) {
    // The message reads like "exit status 1: " followed by the trimmed error output, or ends after
    // the number when there is none.
    std::string text = exitText(*r);
    if (const std::string why = base::trimmed(r->stderrText); !why.empty()) text += ": " + why;
    return base::Error(text);
  }
  return r->stdoutText;
}

// Success means that the model is listed or that the pull was started. How the pull ends is told
// to the user by runPull(), not by this status.
base::Status OllamaInstaller::CheckAndDownloadModel(const std::string& model,
                                                    const base::CancelToken& token) {
  auto program = findOllamaPath(token);
  if (!program.ok()) return base::Error::wrap("Ollama not found", program.error());
  auto listed = listModels(*program, token);
  if (!listed.ok()) return base::Error::wrap("failed to list models", listed.error());
  if (base::contains(*listed, model)) return {};
  // Tested before the dialog is created, so no dialog appears without a pull behind it.
  if (!options_.startTask) return base::Error("no background task runner for the pull");

  // The pull outlives this call; its dialog follows the pull's own task, not the caller's.
  std::shared_ptr<DownloadDialog> dialog =
      ui_.createDownloadDialog("Downloading Model", base::CancelToken());
  dialog->setStatus("Downloading " + model + "...");
  dialog->setDetail("Please wait...");
  dialog->show();
  // The task holds its own copies of the path and the name and shares the dialog, but `this` is a
  // plain pointer: the installer must outlive the task.
  options_.startTask([this, dialog, path = *program, model](std::stop_token stop) {
    runPull(dialog, path, model, std::move(stop));
  });
  return {};
}

void OllamaInstaller::runPull(std::shared_ptr<DownloadDialog> dialog, std::string program,
                              std::string model, std::stop_token stop) {
  // Quitting ends the pull: the dialog's token fires and the process is ended.
  const base::CancelToken token = dialog->cancelToken().linkedTo(stop);
  // Shared ownership, because the watcher may still be asleep when runPull() returns and reads the
  // flag on waking.
  auto pullEnded = std::make_shared<std::atomic<bool>>(false);

  // runProcess() below holds this task until the pull ends, so the bar is moved by a second one.
  // The watcher leaves on cancel, on quitting, when the pull has ended or after its last step.
  options_.startTask([this, dialog, pullEnded](std::stop_token watcherStop) {
    const base::CancelToken wait = dialog->cancelToken().linkedTo(std::move(watcherStop));
    const auto started = std::chrono::steady_clock::now();
    // An estimate by time: 101 steps fill the bar; the pull's own progress is not read.
    for (int step = 0; step <= 100; ++step) {
      if (dialog->cancelled() || wait.stopped()) return;
      dialog->setProgress(step / 100.0);
      // Step 0 leaves "Please wait..." in place.
      if (step >= 1) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        dialog->setDetail(base::strprintf("Elapsed: %.0fs", elapsed));
      }
      wait.sleepFor(options_.timing.watcherStep);
      if (pullEnded->load()) return;
    }
  });

  platform::ProcessOptions opts;
  opts.extraEnv = serverEnvironment();
  // Unlike the listing, the pull gets no command timeout; it may run as long as the download
  // needs.
  auto r = platform::runProcess(program, {"pull", model}, token, opts);
  // Set before the dialog is hidden, so that a watcher waking afterwards leaves instead of taking
  // another step.
  pullEnded->store(true);
  dialog->hide();
  if (stop.stop_requested()) return;  // the program is quitting: nobody to tell

  // Asked first, because ending the process on cancel can also show up as a failed run or a crash,
  // which would give the user the wrong reason.
  if (dialog->cancelled()) {
    ui_.showStyledInfo("Error", "Failed to download model: download cancelled by user");
  } else if (!r.ok()) {
    ui_.showStyledInfo("Error", "Failed to download model: " + r.error().message());
  } else if (r->crashed || r->exitCode != 0) {
    ui_.showStyledInfo("Error", "Failed to download model: " + exitText(*r));
  } else {
    ui_.showStyledInfo("Success", "Model " + model + " downloaded successfully!");
  }
}

base::Status OllamaInstaller::ImportLocalModelIfPresent(const std::string& model,
                                                        const std::string& dir,
                                                        const base::CancelToken& token) {
  if (model.empty() || dir.empty()) return {};
  auto program = findOllamaPath(token);
  if (!program.ok()) return program.error();
  if (auto listed = listModels(*program, token); listed.ok() && base::contains(*listed, model))
    return {};

  const std::string gguf = chooseGgufFile(dir, model);
  if (gguf.empty()) return {};
  return createFromGguf(*program, model, gguf, token);
}

base::Status OllamaInstaller::importGgufModel(const std::string& model, const std::string& gguf,
                                              const base::CancelToken& token) {
  auto program = findOllamaPath(token);
  if (!program.ok()) return base::Error::wrap("Ollama not found", program.error());
  auto listed = listModels(*program, token);
  if (token.stopped()) return base::Error("import cancelled", base::ErrorKind::Cancelled);
  if (listed.ok() && listHasModel(*listed, model)) return {};
  if (gguf.find_first_of("\r\n") != std::string::npos)
    return base::Error("its path holds a line break, which a model description cannot hold");
  return createFromGguf(*program, model, gguf, token);
}

base::Status OllamaInstaller::createFromGguf(const std::string& program, const std::string& model,
                                             const std::string& gguf,
                                             const base::CancelToken& token) {
  std::error_code ec;
  (void)base::makeDirectories(options_.tempDir);
  const fs::path folder =
      fs::path(options_.tempDir) / ("ollama-model-" + base::generateSessionID().substr(0, 12));
  if (!fs::create_directory(folder, ec) || ec)
    return base::Error("cannot create " + folder.string() + ": " + ec.message(),
                       base::ErrorKind::Io);
  RemoveDirOnExit removeFolder(folder);

  const std::string modelfile = (folder / "Modelfile").string();
  if (auto written = base::saveFileAtomically(modelfile, "FROM file:" + gguf + "\n"); !written.ok())
    return written;

  platform::ProcessOptions opts;
  opts.extraEnv = serverEnvironment();
  opts.mergeStderr = true;
  auto r = platform::runProcess(program, {"create", model, "-f", modelfile}, token, opts);
  if (!r.ok())
    return base::Error("failed to import local model: " + r.error().message() + ": ",
                       r.error().kind());
  if (r->crashed || r->exitCode != 0)
    return base::Error("failed to import local model: " + exitText(*r) + ": " + r->stdoutText);
  return {};
}

}  // namespace parlenza::ollama
