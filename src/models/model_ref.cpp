/*
 * Sorts a name into a server model or a GGUF file and writes it back in registry form. Both
 * factories turn an empty text into the default reference, so a non-empty kind goes with a
 * non-empty name.
 */
#include "models/model_ref.h"

namespace parlenza::models {

ModelRef ModelRef::server(std::string name) {
  if (name.empty()) return {};
  return ModelRef(Kind::Server, std::move(name));
}

ModelRef ModelRef::ggufFile(std::string relativePath) {
  if (relativePath.empty()) return {};
  return ModelRef(Kind::GgufFile, std::move(relativePath));
}

ModelRef ModelRef::fromName(std::string_view text) {
  // The mark has to go first, or the prefix test would miss: "✓ GGUF: a.gguf" becomes the file
  // "a.gguf", and registryName gives "GGUF: a.gguf".
  if (text.starts_with(kDownloadMark)) text.remove_prefix(kDownloadMark.size());
  if (text.starts_with(kGgufPrefix)) return ggufFile(std::string(text.substr(kGgufPrefix.size())));
  return server(std::string(text));
}

std::string ModelRef::registryName() const {
  switch (kind_) {
    case Kind::None:
      return {};
    case Kind::Server:
      return name_;
    case Kind::GgufFile:
      return std::string(kGgufPrefix) + name_;
  }
  return {};
}

}  // namespace parlenza::models
