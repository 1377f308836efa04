/*
 * Gives tests files, folders and environment variables that are put back or removed when the
 * owning object goes out of scope. TempDir and ScopedEnv do their work in the constructor and undo
 * it in the destructor, while the free functions read and write whole files and place the fake
 * command-line program where it can be found by name. Setup steps that fail mostly abort, whereas
 * reading reports failure to the caller.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace parlenza::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
#ifdef _WIN32
  for (int attempt = 0;; ++attempt) {
    fs::path p = base / ("parlenza-test-" + std::to_string(_getpid()) + "-" +
                         std::to_string(std::rand()) + "-" + std::to_string(attempt));
    std::error_code ec;
    // The call returns false for a folder that already exists, so the loop ends only with a folder
    // created by this very call.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      break;
    }
  }
#else
  // mkdtemp overwrites the X's in place, so it needs a writable string, which afterwards holds the
  // real path.
  std::string tmpl = (base / "parlenza-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // This happens before the increment, which is what enters a folder, so a folder without read
    // permission is opened up in time.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view relative) const {
  return (path_ / relative).string();
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows in
  // the check below.
  out.close();
  if (!out) {
    std::cerr << "writeFile: cannot write " << path << "\n";
    std::abort();
  }
}

// An empty file gives an empty string, not nullopt.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

namespace {

std::optional<std::string> getEnvValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnvValue(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, so nullopt and an empty string have the same
  // effect there.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

// The old value is read through name_, since the parameter has been moved from by then; this
// relies on name_ being declared before previous_.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(getEnvValue(name_)) {
  setEnvValue(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setEnvValue(name_, previous_);
}

fs::path fakeOllamaCliPath() {
  return fs::path(FAKE_OLLAMA_CLI_PATH);
}

fs::path installFakeOllamaCli(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
#ifdef _WIN32
  fs::path link = dir / "ollama.exe";
  fs::copy_file(fakeOllamaCliPath(), link, fs::copy_options::overwrite_existing, ec);
#else
  fs::path link = dir / "ollama";
  // create_symlink fails when the name is taken, so an earlier link goes first. Its own result
  // then replaces the one of this removal in ec.
  fs::remove(link, ec);
  fs::create_symlink(fakeOllamaCliPath(), link, ec);
#endif
  if (ec) {
    std::cerr << "installFakeOllamaCli: " << ec.message() << "\n";
    std::abort();
  }
  return link;
}

}  // namespace parlenza::test
