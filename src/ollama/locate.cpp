/*
 * Looks for one executable by trying candidates in a fixed order: an environment variable, the
 * copy in the program's data folder, the search path, then a list of installation places.
 * Questions to the system go through the callbacks of LocateEnvironment, and the candidate paths
 * are plain text built from its os, arch and exeDir, so a caller can work out the list of another
 * platform. A separate helper computes an extended Windows search path and returns it, leaving it
 * to the caller to apply.
 */
#include "ollama/locate.h"

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "platform/platform.h"

namespace parlenza::ollama {

namespace fs = std::filesystem;

LocateEnvironment LocateEnvironment::system(std::string exeDir) {
  LocateEnvironment env;
  env.getEnv = [](const std::string& n) { return platform::getEnv(n); };
  env.findOnPath = [](const std::string& n) { return platform::findOnPath(n); };
  // The error_code overload keeps a missing or unreadable path from throwing; it simply counts as
  // no file.
  env.isFile = [](const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  env.exeDir = std::move(exeDir);
  env.os = platform::osName();
  env.arch = platform::archName();
  return env;
}

namespace {

// Unset and set-but-empty variables come out the same, so callers need to test only for empty
// text.
std::string envOr(const LocateEnvironment& env, const char* name) {
  return env.getEnv(name).value_or("");
}

// Joins with the separator of the platform the locations are for, so that the
// Windows list can be worked out (and tested) anywhere.
std::string join(const LocateEnvironment& env, std::initializer_list<std::string> parts) {
  const char sep = env.os == "windows" ? '\\' : '/';
  std::string out;
  for (const std::string& p : parts) {
    // An exeDir of "/opt/app" and one of "/opt/app/" both give "/opt/app/resources", since a
    // separator already there is not doubled.
    if (!out.empty() && out.back() != sep) out += sep;
    out += p;
  }
  return out;
}

// Joins Windows path parts the way the system does when a variable is empty: the
// result is relative.
std::string under(const std::string& root, std::initializer_list<std::string> rest) {
  std::string out = root;
  // An empty root gets no leading backslash: "" with "Ollama" and "ollama.exe" gives
  // "Ollama\ollama.exe".
  for (const std::string& r : rest) out += (out.empty() ? "" : "\\") + r;
  return out;
}

}  // namespace

std::string resourceCopyPath(const LocateEnvironment& env) {
  // arch is not consulted on Windows, and that layout has no "bin" level.
  if (env.os == "windows")
    return join(env, {env.exeDir, "resources", "ollama", "windows-amd64", "ollama.exe"});
  return join(env, {env.exeDir, "resources", "ollama", env.os + "-" + env.arch, "bin", "ollama"});
}

std::string getBundledOllamaPath(const LocateEnvironment& env) {
  const std::string path = resourceCopyPath(env);
  return env.isFile(path) ? path : std::string();
}

std::vector<std::string> usualOllamaLocations(const LocateEnvironment& env) {
  if (env.os == "windows") {
    const std::string local = envOr(env, "LOCALAPPDATA");
    const std::string profile = envOr(env, "USERPROFILE");
    // An unset variable leaves a relative path, which the system looks up from the
    // working folder.
    return {
        under(local, {"Programs", "Ollama", "ollama.exe"}),
        under(local, {"Ollama", "ollama.exe"}),
        under(profile, {"AppData", "Local", "Programs", "Ollama", "ollama.exe"}),
        under(profile, {"AppData", "Local", "Ollama", "ollama.exe"}),
        under(envOr(env, "ProgramFiles"), {"Ollama", "ollama.exe"}),
        under(envOr(env, "ProgramFiles(x86)"), {"Ollama", "ollama.exe"}),
        "C:\\Program Files\\Ollama\\ollama.exe",
        "C:\\Program Files (x86)\\Ollama\\ollama.exe",
        under(local, {"Microsoft", "WinGet", "Links", "ollama.exe"}),
        under(profile, {"scoop", "shims", "ollama.exe"}),
    };
  }
  std::vector<std::string> out;
  // Without HOME the first place would be relative to the working folder.
  if (const std::string home = envOr(env, "HOME"); !home.empty())
    out.push_back(join(env, {home, ".local", "bin", "ollama"}));
  for (const char* p :
       {"/usr/local/bin/ollama", "/usr/bin/ollama", "/opt/ollama/bin/ollama", "/snap/bin/ollama"})
    out.emplace_back(p);
  return out;
}

std::optional<std::string> refreshedWindowsPath(const LocateEnvironment& env,
                                                const std::string& currentPath) {
  const std::string folders[] = {
      under(envOr(env, "LOCALAPPDATA"), {"Programs", "Ollama"}),
      under(envOr(env, "USERPROFILE"), {"AppData", "Local", "Programs", "Ollama"}),
      "C:\\Program Files\\Ollama",
  };
  // The first folder that holds the file decides the result; later ones are not looked at, even
  // when nothing needs to be appended.
  for (const std::string& folder : folders) {
    if (!env.isFile(under(folder, {"ollama.exe"}))) continue;
    if (currentPath.find(folder) != std::string::npos) return std::nullopt;
    return currentPath + ";" + folder;
  }
  return std::nullopt;
}

std::optional<std::string> findOllamaExecutable(const LocateEnvironment& env) {
  // An unset, empty or outdated variable is no error; the search moves on to the next source.
  if (auto bundled = env.getEnv("BUNDLED_OLLAMA_PATH");
      bundled && !bundled->empty() && env.isFile(*bundled))
    return bundled;
  if (std::string copy = getBundledOllamaPath(env); !copy.empty()) return copy;
  // The callback's answer is taken as it stands, without a further isFile test.
  if (auto onPath = env.findOnPath("ollama")) return onPath;
  for (const std::string& place : usualOllamaLocations(env)) {
    if (env.isFile(place)) {
      base::logf("Found Ollama at: %s\n", place.c_str());
      return place;
    }
  }
  return std::nullopt;
}

}  // namespace parlenza::ollama
