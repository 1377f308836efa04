#include "platform/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "platform/platform.h"

namespace parlenza::platform {

namespace {

/** True only when the file system positively says the file is not there;
 *  a file that cannot be checked (no permission, I/O error) counts as present. */
bool reportedMissing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  // ENOTDIR: a parent is a plain file, so the file cannot exist either.
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

bool isWritableFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Effective ids, as the kernel checks them when a file is created; a read-only
  // mount answers EROFS even for root.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string userDataDir() {
  const auto xdg = getEnv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as desktop programs do.
  if (xdg && !xdg->empty() && xdg->front() == '/') return base::joinPath(*xdg, "parlenza");
  const std::string home = homeDir();
  if (home.empty()) return {};
  return base::joinPath(base::joinPath(home, ".local/share"), "parlenza");
}

AppPaths AppPaths::forDirectories(const std::string& exeDir, const std::string& tempDir) {
  AppPaths p = forDirectories(exeDir, exeDir, tempDir);
  p.dataDirReason = "beside the program";
  return p;
}

AppPaths AppPaths::forDirectories(const std::string& exeDir, const std::string& dataDir,
                                  const std::string& tempDir) {
  using base::joinPath;
  AppPaths p;
  p.exeDir = exeDir;
  p.dataDir = dataDir;
  p.tempDir = tempDir;
  p.debugLog = joinPath(tempDir, "parlen_debug.log");
  p.crashLog = joinPath(tempDir, "parlen_crash.log");
  const std::string resourcesPrompts = joinPath(joinPath(dataDir, "resources"), "prompts.json");
  p.promptsFile =
      reportedMissing(resourcesPrompts) ? joinPath(dataDir, "prompts.json") : resourcesPrompts;
  p.knowledgeBaseDir = joinPath(dataDir, "knowledge_base");
  p.chatHistoryFile = joinPath(dataDir, "chat_history.json");
  p.modelsDir = joinPath(joinPath(dataDir, "resources"), "models");
  return p;
}

AppPaths AppPaths::forProgramIn(const std::string& exeDir, const std::string& tempDir) {
  std::string why;
  if (base::fileExists(base::joinPath(exeDir, kSystemInstallMarker)))
    why = "installed for all users: " + base::joinPath(exeDir, kSystemInstallMarker);
  else if (!isWritableFolder(exeDir))
    why = "the program's folder " + exeDir + " is not writable";
  else
    return forDirectories(exeDir, tempDir);

  const std::string userDir = userDataDir();
  if (userDir.empty()) {
    // Nowhere else to go: saves may fail, and the log says why.
    AppPaths p = forDirectories(exeDir, tempDir);
    p.dataDirReason = "beside the program, as no home folder is known; " + why;
    return p;
  }
  // Made here, before the prompts rule looks inside it. A new folder is private to
  // the user: it holds their conversations.
  const bool existed = base::isDirectory(userDir);
  const base::Status made = base::makeDirectories(userDir);
  if (made.ok() && !existed) ::chmod(userDir.c_str(), 0700);
  AppPaths p = forDirectories(exeDir, userDir, tempDir);
  p.dataDirReason = why;
  if (!made.ok()) p.dataDirReason += "; cannot create it: " + made.error().message();
  return p;
}

AppPaths AppPaths::fromRunningProgram() {
  return forProgramIn(platform::executableDir(), platform::tempDir());
}

}  // namespace parlenza::platform
