/*
 * Looks on disk for models and turns GGUF file paths into full paths or server model names. The
 * presence check and the path lookup both refuse names that could leave their folder before they
 * touch the disk, then try the given roots in order and stop at the first hit. File system errors
 * count as "not found" and are not thrown. The import name is pure text work, and no state is kept
 * between calls.
 */
#include "models/local_models.h"

#include <filesystem>
#include <system_error>

#include "base/app_info.h"
#include "base/log.h"
#include "base/strings.h"

namespace parlenza::models {

namespace fs = std::filesystem;

std::string manifestPath(const std::string& root, std::string_view modelName) {
  fs::path p = fs::path(root) / ".ollama" / "models" / "manifests" /
               base::addresses().ollamaRegistryFolder / "library";
  // Appending an absolute path with /= discards everything before it, so the name must have been
  // checked first, as hasLocalModel does.
  p /= fs::path(std::string(modelName));
  p /= "latest";
  return p.string();
}

namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool hasGgufNamed(const std::string& dir, std::string_view modelName) {
  const std::string wanted = base::foldCase(modelName);
  std::error_code ec;
  // A folder that fails to open or to advance sets ec and ends the loop, giving false. Only names
  // are compared: "llama3" matches "Llama3-8B.gguf".
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::foldCase(it->path().filename().string());
    if (base::contains(name, wanted) && base::endsWith(name, ".gguf")) return true;
  }
  return false;
}

// A model name becomes part of a manifest path below a models root; one that is
// absolute or climbs out with ".." could name any file.
bool staysInsideItsRoot(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  std::size_t start = 0;
  // Both separators split the name on every platform, and only a whole part equal to ".." is
  // refused: "a/.." fails, "a..b" passes. The <= lets a name ending in a separator finish with an
  // empty last part.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool hasLocalModel(std::string_view modelName, const std::string& modelsDir,
                   const std::string& ollamaModelsEnv, const std::string& homeDir) {
  if (!staysInsideItsRoot(modelName)) {
    base::logLine("Refusing model name that leaves the models folder: " + std::string(modelName));
    return false;
  }
  if (!modelsDir.empty()) {
    if (exists(manifestPath(modelsDir, modelName))) return true;
    if (hasGgufNamed(modelsDir, modelName)) return true;
  }
  if (!ollamaModelsEnv.empty() && exists(manifestPath(ollamaModelsEnv, modelName))) return true;
  return !homeDir.empty() && exists(manifestPath(homeDir, modelName));
}

std::optional<std::string> resolveGgufModelPath(std::string_view relative,
                                                const std::string& modelsDir,
                                                const std::vector<std::string>& modelDirectories) {
  const fs::path rel{std::string(relative)};
  // On Windows "C:x" and "\x" have a root yet are not absolute, hence the separate root test.
  if (relative.empty() || rel.is_absolute() || rel.has_root_path()) return std::nullopt;
  for (const fs::path& part : rel)
    if (part == "..") return std::nullopt;

  auto tryIn = [&](const std::string& dir) -> std::optional<std::string> {
    // An empty folder joined to the path would search the working directory.
    if (dir.empty()) return std::nullopt;
    const fs::path candidate = fs::path(dir) / rel;
    std::error_code ec;
    if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec)) return candidate.string();
    return std::nullopt;
  };
  if (auto found = tryIn(modelsDir)) return found;
  for (const std::string& dir : modelDirectories)
    if (auto found = tryIn(dir)) return found;
  return std::nullopt;
}

std::string ggufImportName(std::string_view relative) {
  std::string stem(relative);
  // Lower-casing is only for the comparison; ASCII folding keeps the length, so five characters
  // can be cut from the original.
  if (base::endsWith(base::toLowerAscii(stem), ".gguf")) stem.resize(stem.size() - 5);
  std::string name;
  for (unsigned char c : stem) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                      c == '-' || (c >= 'A' && c <= 'Z');
    const char out = kept ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '-';
    // Runs of replaced characters (a UTF-8 letter, " - ") become one '-'.
    if (out == '-' && !name.empty() && name.back() == '-') continue;
    name += out;
  }
  // The server wants a name that begins and ends with a letter or a digit.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::size_t first = 0;
  while (first < name.size() && !alnum(name[first])) ++first;
  // For example, "_My (1).gguf" has become "_my-1-" here and leaves the trimming as "my-1".
  name.erase(0, first);
  while (!name.empty() && !alnum(name.back())) name.pop_back();
  constexpr std::size_t kLongest = 80;
  if (name.size() > kLongest) {
    // The cut may land just after a separator, so the end is trimmed again. The limit excludes the
    // five characters of ":gguf".
    name.resize(kLongest);
    while (!name.empty() && !alnum(name.back())) name.pop_back();
  }
  // A stem without ASCII letters or digits, such as "---", is trimmed to nothing.
  if (name.empty()) name = "model";
  return name + ":gguf";
}

}  // namespace parlenza::models
