#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parlenza::ollama {

/**
 * What the search for the server program asks of the system: environment values,
 * the search path and the file system. Tests replace it; `system` is the real one.
 */
struct LocateEnvironment {
  std::function<std::optional<std::string>(const std::string& name)> getEnv;
  std::function<std::optional<std::string>(const std::string& name)> findOnPath;
  std::function<bool(const std::string& path)> isFile;
  /** The program's data folder (AppPaths::dataDir: beside the executable in the portable
   *  layout); the resource copy lives below it. */
  std::string exeDir;
  /** "linux" or "windows": which usual locations apply. */
  std::string os;
  /** "amd64", "arm64", ...: the resource copy's folder. */
  std::string arch;

  static LocateEnvironment system(std::string exeDir);
};

/** Where the program's own copy of the server program goes, existing or not:
 *  <exeDir>/resources/ollama/<os>-<arch>/bin/ollama on Linux, and
 *  <exeDir>\resources\ollama\windows-amd64\ollama.exe on Windows, where exeDir is the
 *  data folder given to system(). */
std::string resourceCopyPath(const LocateEnvironment& env);

/** The resource copy when the file exists, else "". */
std::string getBundledOllamaPath(const LocateEnvironment& env);

/**
 * The usual installation locations, in order. On Linux: ~/.local/bin/ollama (only
 * with HOME set), /usr/local/bin/ollama, /usr/bin/ollama, /opt/ollama/bin/ollama,
 * /snap/bin/ollama. On Windows the ten folders of the installers and package
 * managers, from LOCALAPPDATA, USERPROFILE, ProgramFiles and ProgramFiles(x86) (an
 * unset variable leaves a relative path, as the system's own lookup would).
 */
std::vector<std::string> usualOllamaLocations(const LocateEnvironment& env);

/**
 * The search path after a Windows installation: the first of %LOCALAPPDATA%\Programs\Ollama,
 * %USERPROFILE%\AppData\Local\Programs\Ollama and C:\Program Files\Ollama that holds
 * ollama.exe is appended with ";" unless `currentPath` already contains that folder's text.
 * nullopt when nothing changes.
 */
std::optional<std::string> refreshedWindowsPath(const LocateEnvironment& env,
                                                const std::string& currentPath);

/**
 * The server program: BUNDLED_OLLAMA_PATH when set and the file exists; the
 * resource copy; "ollama" on the search path; the first usual location that exists
 * (logged as "Found Ollama at: <path>"). nullopt when none exists.
 */
std::optional<std::string> findOllamaExecutable(const LocateEnvironment& env);

}  // namespace parlenza::ollama
