// The names of GGUF files: a file of any name found by the scan is listed as
// "GGUF: <name>" exactly when its name ends in ".gguf" (any case), and that name leads
// back to the same file; a stored name (possibly hostile) resolves, if at all, only to a
// file inside the scanned folders.

#include <filesystem>

#include "base/strings.h"
#include "fuzz/fuzz_support.h"
#include "models/discovery.h"
#include "models/local_models.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  std::string models;
  std::string user;
};

const Folders& folders() {
  static const Folders f = [] {
    const fs::path root = parlenza::fuzz::scratchDir() / "gguf";
    fs::create_directories(root / "models" / "sub");
    fs::create_directories(root / "user");
    parlenza::fuzz::writeScratchFile("gguf/models/sub/inside.gguf", "x");
    parlenza::fuzz::writeScratchFile("gguf/user/mine.GGUF", "x");
    parlenza::fuzz::writeScratchFile("gguf/outside.gguf", "x");  // must never be reached
    return Folders{(root / "models").string(), (root / "user").string()};
  }();
  return f;
}

bool isInside(const fs::path& p, const std::string& dir) {
  const std::string normal = p.lexically_normal().string();
  const std::string prefix = fs::path(dir).lexically_normal().string() + "/";
  return normal.size() > prefix.size() && normal.compare(0, prefix.size(), prefix) == 0;
}

// A name the folders already hold is left out: two files of one relative name in two
// folders share one entry, which names the later file while sending picks the earlier.
bool usableFileName(std::string_view name) {
  return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name != "sub" && name != "mine.GGUF";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const Folders& f = folders();
  fuzz::Input in(data, size);
  const std::string_view all = in.rest();
  const std::size_t nl = all.find('\n');
  const std::string_view fileName = all.substr(0, nl);
  const std::string_view stored = nl == std::string_view::npos ? "" : all.substr(nl + 1);

  // A file of this name in the models folder, then a scan of both folders.
  if (usableFileName(fileName)) {
    const fs::path file = fs::path(f.models) / std::string(fileName);
    std::error_code ec;
    const bool created =
        !fs::exists(file, ec) &&
        fuzz::writeScratchFile("gguf/models/" + std::string(fileName), "x") == file.string();
    if (created) {
      models::ModelRegistry registry;
      const int found = models::scanGgufDirectories(registry, {f.models, f.user}, {});
      const bool isGguf = base::endsWith(base::toLowerAscii(fileName), ".gguf");
      fuzz::check(found == 2 + (isGguf ? 1 : 0), "the scan finds the GGUF files and no other");
      const auto entry = registry.GetModel("GGUF: " + std::string(fileName));
      fuzz::check(entry.has_value() == isGguf, "a .gguf file is listed under its name");
      if (entry) {
        fuzz::check(entry->isGGUF && entry->isInstalled && entry->filePath == file.string(),
                    "the entry names the file");
        const auto resolved = models::resolveGgufModelPath(fileName, f.models, {f.user});
        fuzz::check(resolved == file.string(), "the listed name leads back to the file");
      }
      fs::remove(file, ec);
    }
  }

  // A stored name reaches only files inside the folders.
  if (auto path = models::resolveGgufModelPath(stored, f.models, {f.user})) {
    fuzz::check(isInside(*path, f.models) || isInside(*path, f.user),
                "a stored name cannot reach outside the model folders");
    fuzz::check(fs::is_regular_file(*path), "a resolved name is a file");
  }
  return 0;
}
