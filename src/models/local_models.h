#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlenza::models {

/**
 * The manifest the model server writes for a model pulled from its default
 * registry: <root>/.ollama/models/manifests/<registry folder>/library/<name>/latest.
 */
std::string manifestPath(const std::string& root, std::string_view modelName);

/**
 * Whether a model is present on disk, checked in this order: its manifest under
 * `modelsDir`; a file directly in `modelsDir` whose lower-cased name contains the
 * lower-cased model name and ends in ".gguf"; its manifest under `ollamaModelsEnv`
 * (the OLLAMA_MODELS value); its manifest under `homeDir`. Empty roots are skipped
 * and a folder that cannot be listed holds nothing. A name that is absolute or
 * climbs out of its root with ".." is refused (false, and a line in the debug log).
 */
bool hasLocalModel(std::string_view modelName, const std::string& modelsDir,
                   const std::string& ollamaModelsEnv, const std::string& homeDir);

/**
 * The full path of a GGUF model chosen as "GGUF: <relative>": the relative path
 * joined to `modelsDir`, then to each user folder in order; the first that exists
 * as a file wins. A relative path that is absolute or climbs out with ".." is
 * refused (nullopt), so a stored name can only reach files inside those folders.
 */
std::optional<std::string> resolveGgufModelPath(std::string_view relative,
                                                const std::string& modelsDir,
                                                const std::vector<std::string>& modelDirectories);

/**
 * The server model a GGUF file chosen as "GGUF: <relative>" is imported as before a chat
 * with it: the relative path without ".gguf", lower-cased, every character other than a
 * letter, a digit, '.', '_' or '-' (a folder separator, a blank) made '-', with the tag
 * "gguf" ("sub/My Model.Q4.gguf" -> "sub-my-model.q4:gguf"). The tag keeps it apart from a
 * pulled model of the same name, which an import must never replace.
 */
std::string ggufImportName(std::string_view relative);

}  // namespace parlenza::models
