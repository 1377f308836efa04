#pragma once

#include <string>

namespace parlenza::platform {

/**
 * A file that a system-wide installation puts beside the programs. Its presence
 * keeps every user's data in their own data folder even when the program's folder
 * is writable for them (root running an installed copy).
 */
inline constexpr const char* kSystemInstallMarker = "system-install";

/**
 * Every file location of the program, built once at start from the executable's
 * folder and the temporary folder. Tests build one on a temporary folder.
 *
 * The user's files live in `dataDir`, with the same names inside whichever folder
 * it is: beside the executable while that folder is writable (the portable layout),
 * else the user's data folder (userDataDir()).
 */
struct AppPaths {
  std::string exeDir;
  std::string dataDir;
  /** How dataDir was chosen, in words for the debug log. */
  std::string dataDirReason;
  std::string tempDir;
  std::string debugLog;  // TEMP/parlen_debug.log
  std::string crashLog;  // TEMP/parlen_crash.log
  std::string
      promptsFile;  // dataDir/resources/prompts.json if it exists, else dataDir/prompts.json
  std::string knowledgeBaseDir;  // dataDir/knowledge_base
  std::string chatHistoryFile;   // dataDir/chat_history.json
  std::string modelsDir;         // dataDir/resources/models

  /** The portable layout: the user's files beside the executable. */
  static AppPaths forDirectories(const std::string& exeDir, const std::string& tempDir);
  /** The program in `exeDir`, the user's files in `dataDir`. */
  static AppPaths forDirectories(const std::string& exeDir, const std::string& dataDir,
                                 const std::string& tempDir);
  /**
   * The data folder chosen for a program in `exeDir`: exeDir itself while this user
   * can create files in it and it holds no kSystemInstallMarker, else userDataDir(),
   * which is then created.
   */
  static AppPaths forProgramIn(const std::string& exeDir, const std::string& tempDir);
  /** forProgramIn for the running executable and the OS temporary folder. */
  static AppPaths fromRunningProgram();
};

/** $XDG_DATA_HOME/parlenza when XDG_DATA_HOME is an absolute path, else
 *  HOME/.local/share/parlenza. */
std::string userDataDir();

/** True when this process may create and delete files in the folder `path`. */
bool isWritableFolder(const std::string& path);

}  // namespace parlenza::platform
