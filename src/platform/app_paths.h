#pragma once

#include <string>

namespace parlenza::platform {

/**
 * Every file location of the program, built once at start from the executable's
 * folder and the temporary folder. Tests build one on a temporary folder.
 */
struct AppPaths {
  std::string exeDir;
  std::string tempDir;
  std::string debugLog;     // TEMP/parlen_debug.log
  std::string crashLog;     // TEMP/parlen_crash.log
  std::string promptsFile;  // exeDir/resources/prompts.json if it exists, else exeDir/prompts.json
  std::string knowledgeBaseDir;  // exeDir/knowledge_base
  std::string chatHistoryFile;   // exeDir/chat_history.json
  std::string modelsDir;         // exeDir/resources/models

  static AppPaths forDirectories(const std::string& exeDir, const std::string& tempDir);
  /** From the running executable and the OS temporary folder. */
  static AppPaths fromRunningProgram();
};

}  // namespace parlenza::platform
