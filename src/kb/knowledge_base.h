#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/result.h"
#include "kb/chunking.h"
#include "kb/metadata.h"
#include "kb/vector_index.h"

namespace parlenza::kb {

/** Computes the embedding of one text (the controller binds it to the model server). */
using Embedder = std::function<base::Result<std::vector<float>>(const std::string& text)>;
/** Receives progress texts for the status label; called on the working thread. */
using StatusCallback = std::function<void(const std::string&)>;

inline constexpr const char* kDefaultEmbeddingModel = "nomic-embed-text";
inline constexpr int64_t kDefaultVectorDim = 768;
inline constexpr const char* kMetadataFileName = "metadata.json";
inline constexpr const char* kIndexFileName = "annoy.index";

/**
 * The user's knowledge base: documents, their chunks with embeddings, and the
 * search index over the chunks, stored as metadata.json and annoy.index in one
 * folder. Thread-safe: one readers-writer lock guards the lists and the index;
 * no operation holds it while calling the Embedder or another locked operation.
 */
class KnowledgeBase {
 public:
  /** An empty knowledge base in `directory`; call load() to read its files. */
  explicit KnowledgeBase(std::string directory,
                         std::string embeddingModel = kDefaultEmbeddingModel);

  KnowledgeBase(const KnowledgeBase&) = delete;
  KnowledgeBase& operator=(const KnowledgeBase&) = delete;

  const std::string& directory() const { return directory_; }
  std::string metadataPath() const;
  std::string indexPath() const;
  const std::string& embeddingModel() const { return embeddingModel_; }

  /**
   * Reads metadata.json, then the index file. A missing file is an Error of kind
   * NotFound and leaves the base empty. A file that cannot be read or decoded is
   * moved aside (keepAside) so that a later save cannot destroy it, and the error
   * is returned. A missing or non-positive "vector_dim" becomes 768. When the index
   * file is missing, unreadable or does not match the chunks, the index is rebuilt
   * in memory from the stored embeddings (the file is rewritten at the next rebuild).
   */
  base::Status load();

  /** Where load() moved a file it could not read ("" when it moved none). */
  std::string keptAsideAs() const {
    std::lock_guard lock(saveMutex_);
    return keptAsideAs_;
  }

  /** Writes metadata.json atomically. */
  base::Status save();

  /**
   * Chunks `doc.content`, embeds every chunk (one request at a time, no lock held),
   * appends the document and its chunks, then rebuilds the index. Does not save.
   * On an embedding failure or a stop of `cancel`, returns "failed to generate
   * embedding for chunk N: ..." and leaves the base unchanged; so does a failed rebuild.
   */
  base::Status addDocument(KnowledgeDoc doc, const Embedder& embed,
                           const StatusCallback& status = {},
                           const base::CancelToken& cancel = base::CancelToken());

  /** Removes the document at `position` with its chunks, rebuilds the index and saves.
   *  When the rebuild or the save fails, the document and its chunks stay where they were,
   *  with an index that names them. */
  base::Status deleteDocument(int64_t position, const StatusCallback& status = {});

  /**
   * Builds a new index from all chunks (item id = chunk position), saves it to the
   * index file and installs it; with no chunks, drops the index and its file. A
   * failed save keeps the previous index.
   */
  base::Status rebuildIndex();

  /**
   * The `count` chunks nearest to the question as "[Relevance: 0.83] text" entries
   * separated by blank lines; "" without an index or when the embedding fails.
   */
  std::string retrieveContext(const std::string& question, const Embedder& embed,
                              int count = 3) const;

  /** Copies for display, taken under the read lock. */
  std::vector<KnowledgeDoc> documents() const;
  std::vector<ChunkEmbedding> chunks() const;
  struct Counts {
    std::size_t documents = 0;
    std::size_t chunks = 0;
  };
  Counts counts() const;
  int64_t vectorDim() const;
  bool hasIndex() const;

 private:
  std::unique_ptr<VectorIndex> indexFromChunksLocked() const;
  bool indexMatchesChunksLocked(const VectorIndex& index) const;
  void protectUnreadableFile(const base::Error& why);

  const std::string directory_;
  const std::string embeddingModel_;

  // Guards record_ and index_.
  mutable std::shared_mutex mu;
  MetadataFile record_;
  std::unique_ptr<VectorIndex> index_;

  // Serialises writers of metadata.json so that a later snapshot is never overwritten
  // by an earlier one; also guards the keep-aside flag.
  mutable std::mutex saveMutex_;
  // metadata.json exists but could not be read or decoded and is still in place.
  bool mustKeepAside_ = false;
  std::string keptAsideAs_;  // where the unreadable file went at load, if it was moved
  // The metadata file is no regular file or beyond the size limit: never written over.
  bool leaveInPlace_ = false;
};

}  // namespace parlenza::kb
