#include "platform/app_paths.h"

#include <sys/stat.h>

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

AppPaths AppPaths::forDirectories(const std::string& exeDir, const std::string& tempDir) {
  using base::joinPath;
  AppPaths p;
  p.exeDir = exeDir;
  p.tempDir = tempDir;
  p.debugLog = joinPath(tempDir, "parlen_debug.log");
  p.crashLog = joinPath(tempDir, "parlen_crash.log");
  const std::string resourcesPrompts = joinPath(joinPath(exeDir, "resources"), "prompts.json");
  p.promptsFile =
      reportedMissing(resourcesPrompts) ? joinPath(exeDir, "prompts.json") : resourcesPrompts;
  p.knowledgeBaseDir = joinPath(exeDir, "knowledge_base");
  p.chatHistoryFile = joinPath(exeDir, "chat_history.json");
  p.modelsDir = joinPath(joinPath(exeDir, "resources"), "models");
  return p;
}

AppPaths AppPaths::fromRunningProgram() {
  return forDirectories(platform::executableDir(), platform::tempDir());
}

}  // namespace parlenza::platform
