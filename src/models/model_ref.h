#pragma once

#include <string>
#include <string_view>

namespace parlenza::models {

/** The mark the model button shows before an installed model's name. */
inline constexpr std::string_view kDownloadMark = "✓ ";
/** Prefix of a registry name that stands for a GGUF file on disk. */
inline constexpr std::string_view kGgufPrefix = "GGUF: ";

/**
 * The model the user chose: a model of the server ("llama3.2:1b"), or a GGUF file
 * found in one of the model folders (its path relative to that folder). Built once
 * from the registry name or a stored choice; the display marks never travel further.
 */
class ModelRef {
 public:
  enum class Kind { None, Server, GgufFile };

  ModelRef() = default;
  static ModelRef server(std::string name);
  static ModelRef ggufFile(std::string relativePath);
  /**
   * From a registry name or a stored choice: a leading "✓ " is dropped once, and
   * "GGUF: <path>" names a file. Empty text gives no model.
   */
  static ModelRef fromName(std::string_view text);

  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::None; }
  bool isGgufFile() const { return kind_ == Kind::GgufFile; }
  /** The server's model name, or the GGUF file's relative path. */
  const std::string& name() const { return name_; }
  /** The registry name, which is also how the choice is stored: "name" or "GGUF: path". */
  std::string registryName() const;

  bool operator==(const ModelRef&) const = default;

 private:
  ModelRef(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_ = Kind::None;
  std::string name_;
};

}  // namespace parlenza::models
