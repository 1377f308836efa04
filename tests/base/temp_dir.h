/*
 * Gives a test its own uniquely named folder for as long as the object lives, and hands out paths
 * inside it without creating the files.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace parlenza::testing_support {

/** A fresh folder under the system's temporary folder, removed with its content. */
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the X characters in place, so it needs a writable string. On failure
    // path_ stays empty, and the destructor then removes nothing.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/parlenza-test-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace parlenza::testing_support
