/*
 * Checks the order in which the server program is searched for, on machines that exist only as
 * data. fakeEnvironment turns maps and sets into the lookup functions of a LocateEnvironment, and
 * the tests pass it to findOllamaExecutable, usualOllamaLocations and resourceCopyPath. No real
 * file or variable is consulted, so the Windows rules can be tested on any system.
 */
#include "ollama/locate.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace parlenza::ollama {
namespace {

LocateEnvironment fakeEnvironment(std::string os, std::map<std::string, std::string> vars,
                                  std::optional<std::string> onPath, std::set<std::string> files) {
  LocateEnvironment env;
  // The lookup functions capture their data by value, because the returned environment outlives
  // this function's parameters.
  env.getEnv = [vars](const std::string& n) -> std::optional<std::string> {
    auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  env.findOnPath = [onPath](const std::string& n) { return n == "ollama" ? onPath : std::nullopt; };
  env.isFile = [files](const std::string& p) { return files.count(p) > 0; };
  env.os = std::move(os);
  env.arch = "amd64";
  env.exeDir = env.os == "windows" ? "C:\\Apps\\Parlenza" : "/opt/parlenza";
  return env;
}

TEST(LocateOllama, SearchOrderOnLinux) {
  const std::string copy = "/opt/parlenza/resources/ollama/linux-amd64/bin/ollama";
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> onPath;
    std::set<std::string> files;
    std::optional<std::string> found;
  };
  // The order is the variable, the copy in the resources folder, the search path, then the usual
  // locations. An empty variable counts as none. A hit on the search path is taken without a file
  // check: the second case finds /usr/bin/ollama although its file set is empty.
  const Case cases[] = {
      // The variable counts only when its file exists.
      {{{"BUNDLED_OLLAMA_PATH", "/app/ollama"}}, "/usr/bin/ollama", {"/app/ollama"}, "/app/ollama"},
      {{{"BUNDLED_OLLAMA_PATH", "/app/ollama"}}, "/usr/bin/ollama", {}, "/usr/bin/ollama"},
      {{{"BUNDLED_OLLAMA_PATH", ""}}, std::nullopt, {copy}, copy},
      {{}, "/usr/bin/ollama", {copy}, copy},
      {{{"HOME", "/home/u"}},
       std::nullopt,
       {"/snap/bin/ollama", "/home/u/.local/bin/ollama"},
       "/home/u/.local/bin/ollama"},
      {{{"HOME", "/home/u"}},
       std::nullopt,
       {"/opt/ollama/bin/ollama", "/snap/bin/ollama"},
       "/opt/ollama/bin/ollama"},
      {{}, std::nullopt, {".local/bin/ollama"}, std::nullopt},  // no HOME: no relative path
      {{}, std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(findOllamaExecutable(fakeEnvironment("linux", c.env, c.onPath, c.files)), c.found);
}

TEST(LocateOllama, TheTenWindowsLocationsFollowTheEnvironment) {
  auto env = fakeEnvironment("windows",
                             {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                              {"USERPROFILE", "C:\\Users\\u"},
                              {"ProgramFiles", "D:\\Programs"},
                              {"ProgramFiles(x86)", "D:\\Programs (x86)"}},
                             std::nullopt, {});
  // The first two paths appear twice, once from LOCALAPPDATA and once from USERPROFILE, which lead
  // to the same folder here. Duplicates stay in the list, and the fixed C: folders follow the ones
  // named by variables.
  const std::vector<std::string> expected = {
      "C:\\Users\\u\\AppData\\Local\\Programs\\Ollama\\ollama.exe",
      "C:\\Users\\u\\AppData\\Local\\Ollama\\ollama.exe",
      "C:\\Users\\u\\AppData\\Local\\Programs\\Ollama\\ollama.exe",
      "C:\\Users\\u\\AppData\\Local\\Ollama\\ollama.exe",
      "D:\\Programs\\Ollama\\ollama.exe",
      "D:\\Programs (x86)\\Ollama\\ollama.exe",
      "C:\\Program Files\\Ollama\\ollama.exe",
      "C:\\Program Files (x86)\\Ollama\\ollama.exe",
      "C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Links\\ollama.exe",
      "C:\\Users\\u\\scoop\\shims\\ollama.exe",
  };
  EXPECT_EQ(usualOllamaLocations(env), expected);
  // Unlike the Linux copy, this one has no bin folder in its path.
  EXPECT_EQ(resourceCopyPath(env),
            "C:\\Apps\\Parlenza\\resources\\ollama\\windows-amd64\\ollama.exe");

  // An unset LOCALAPPDATA leaves a relative first location.
  auto bare = fakeEnvironment("windows", {}, std::nullopt, {"Programs\\Ollama\\ollama.exe"});
  EXPECT_EQ(usualOllamaLocations(bare).front(), "Programs\\Ollama\\ollama.exe");
  // The relative path is accepted as a result here, whereas on Linux a missing HOME drops its
  // location.
  EXPECT_EQ(findOllamaExecutable(bare), "Programs\\Ollama\\ollama.exe");
}

}  // namespace
}  // namespace parlenza::ollama
