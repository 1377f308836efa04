#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace parlenza::test {

/** A fresh folder under the system's temporary folder, removed with everything in it. */
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /** path() / relative, as a string. */
  std::string file(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

/** Writes `bytes` to `path`, creating missing parent folders. Aborts the test run on failure. */
void writeFile(const std::filesystem::path& path, std::string_view bytes);
/** The whole file, or nullopt when it cannot be read. */
std::optional<std::string> readFile(const std::filesystem::path& path);

/** Sets (or with nullopt removes) an environment variable for the life of the object. */
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/**
 * Makes the fake command-line program reachable as "ollama": a link named ollama
 * (ollama.exe on Windows) to it inside `dir`. Returns the link's path.
 */
std::filesystem::path installFakeOllamaCli(const std::filesystem::path& dir);

/** The built fake command-line program. */
std::filesystem::path fakeOllamaCliPath();

}  // namespace parlenza::test
