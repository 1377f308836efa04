#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "base/result.h"
#include "base/time.h"

namespace parlenza::kb {

/** One document of the knowledge base. */
struct KnowledgeDoc {
  std::string id;  // 32 lower-case hex digits
  std::string title;
  std::string content;  // the full text
  base::Timestamp createdAt;
  std::string source;  // "manual" or the imported file's full path

  bool operator==(const KnowledgeDoc&) const = default;
};

/** One chunk of a document with its embedding. Its position in the chunk list is its index id. */
struct ChunkEmbedding {
  std::string docId;
  int64_t chunkIndex = 0;  // position within its document
  std::string chunkText;
  std::vector<float> embedding;

  bool operator==(const ChunkEmbedding&) const = default;
};

/**
 * The contents of metadata.json. The format distinguishes an empty list written
 * as [] from one written as null; the flags keep that so a file reads back and
 * writes out unchanged.
 */
struct MetadataFile {
  std::vector<KnowledgeDoc> documents;
  bool documentsNull = false;
  std::vector<ChunkEmbedding> chunks;
  bool chunksNull = false;
  std::string indexPath;
  std::string embeddingModel;
  int64_t vectorDim = 0;  // 0 when the file has none
};

/** The file's bytes: indented JSON, keys in the fixed order, no final line break. */
std::string encodeMetadata(const MetadataFile& m);

/** The same bytes handed to `sink` in pieces of about a megabyte, for saving a large
 *  knowledge base without a copy of the whole file in memory. Stops at the sink's
 *  first error and returns it. */
base::Status encodeMetadata(const MetadataFile& m, const base::ByteSink& sink);

/**
 * Reads metadata.json. Unknown keys are ignored, null stands for an empty value,
 * and a value of the wrong type is an Error of kind Decode.
 */
base::Result<MetadataFile> decodeMetadata(base::JsonText json);

namespace detail {
/** decodeMetadata's two ways, apart for tests. The quick one takes only a file of the
 *  saved shape (known keys, each once, values of the right kinds, nothing after) and
 *  returns nullopt for anything else; the general one reads every file. Where the
 *  quick one gives a result, the general one gives the same. */
std::optional<MetadataFile> decodeMetadataQuick(base::JsonText json);
base::Result<MetadataFile> decodeMetadataGeneral(base::JsonText json);
}  // namespace detail

}  // namespace parlenza::kb
