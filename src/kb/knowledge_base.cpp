/*
 * Keeps documents, their text chunks with embeddings and a vector index in step, in memory and on
 * disk. A chunk's position in record_.chunks is its id in the index, so a change to the list calls
 * for a rebuilt index. mu guards the record and the index; saveMutex_ serialises saves and guards
 * the flags that protect an unreadable metadata file. addDocument() updates memory and the index
 * file and leaves the metadata to a separate save(), whereas deleteDocument() saves by itself.
 * Both undo their change when a step fails.
 */
#include "kb/knowledge_base.h"

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"

namespace parlenza::kb {
namespace {

void report(const StatusCallback& status, const std::string& text) {
  if (status) status(text);
}

// Called once the token has stopped; a stop that is not due to the deadline counts as a
// cancellation.
base::Error stoppedError(const base::CancelToken& cancel) {
  if (cancel.deadlineExceeded()) return base::Error("deadline exceeded", base::ErrorKind::Timeout);
  return base::Error("cancelled", base::ErrorKind::Cancelled);
}

}  // namespace

KnowledgeBase::KnowledgeBase(std::string directory, std::string embeddingModel)
    : directory_(std::move(directory)), embeddingModel_(std::move(embeddingModel)) {
  // The index path and model come from the constructor and load() does not replace them, so a
  // directory that was moved keeps working with its new path.
  record_.indexPath = indexPath();
  record_.embeddingModel = embeddingModel_;
  record_.vectorDim = kDefaultVectorDim;
}

std::string KnowledgeBase::metadataPath() const {
  return base::joinPath(directory_, kMetadataFileName);
}
std::string KnowledgeBase::indexPath() const {
  return base::joinPath(directory_, kIndexFileName);
}

// Moves a metadata file that could not be read or decoded out of the way, so that a later save
// does not overwrite it. If the move fails, mustKeepAside_ makes save() try again before it
// writes.
void KnowledgeBase::protectUnreadableFile(const base::Error& why) {
  std::lock_guard lock(saveMutex_);
  base::logf("loadKnowledgeBase: %s", why.message().c_str());
  auto moved = base::keepAside(metadataPath());
  mustKeepAside_ = !moved.ok();
  keptAsideAs_ = moved.ok() ? *moved : std::string();
}

base::Status KnowledgeBase::load() {
  const std::string path = metadataPath();
  auto bytes = base::readStoredFile(path);
  if (!bytes) {
    if (bytes.error().is(base::ErrorKind::Refused)) {
      // A pipe, a device or a file beyond the limit: left where it is, never written over.
      std::lock_guard lock(saveMutex_);
      base::logf("loadKnowledgeBase: %s", bytes.error().message().c_str());
      leaveInPlace_ = true;
    } else if (!bytes.error().is(base::ErrorKind::NotFound)) {
      protectUnreadableFile(bytes.error());
    }
    // A missing file also ends here, but sets no flag: the record keeps its initial state and a
    // later save() may create the file.
    return bytes.error();
  }
  auto decoded = decodeMetadata(*bytes);
  if (!decoded) {
    protectUnreadableFile(decoded.error());
    return decoded.error();
  }

  // Held until the index is in place as well, so no reader sees the new chunks with the old index.
  std::unique_lock lock(mu);
  record_.documents = std::move(decoded->documents);
  record_.documentsNull = decoded->documentsNull;
  record_.chunks = std::move(decoded->chunks);
  record_.chunksNull = decoded->chunksNull;
  // Without a dimension every index saved from now on would fail to load again.
  record_.vectorDim = decoded->vectorDim > 0 ? decoded->vectorDim : kDefaultVectorDim;

  index_.reset();
  if (base::fileExists(record_.indexPath)) {
    auto loaded = NewVectorIndex(record_.vectorDim);
    if (auto st = loaded->Load(record_.indexPath); !st)
      base::logf("loadKnowledgeBase: index not loaded: %s", st.error().message().c_str());
    else if (indexMatchesChunksLocked(*loaded))
      index_ = std::move(loaded);
    else
      base::logLine("loadKnowledgeBase: index does not match the chunks");
  }
  // The embeddings are all in metadata.json, so a missing or stale index file need
  // not leave retrieval off (or pointing at the wrong chunks) until the next rebuild.
  if (!index_) index_ = indexFromChunksLocked();
  return {};
}

// Needs mu held. Comparing sizes finds an index written before chunks were added or removed;
// comparing every embedding also finds one of equal length whose chunks differ or are in another
// order.
bool KnowledgeBase::indexMatchesChunksLocked(const VectorIndex& index) const {
  if (index.size() != record_.chunks.size()) return false;
  for (std::size_t i = 0; i < record_.chunks.size(); ++i) {
    const auto stored = index.item(static_cast<uint32_t>(i));
    if (!stored || !std::ranges::equal(*stored, record_.chunks[i].embedding)) return false;
  }
  return true;
}

std::unique_ptr<VectorIndex> KnowledgeBase::indexFromChunksLocked() const {
  // No chunks means no index rather than an empty one, which is what hasIndex() reports. The
  // caller holds mu.
  if (record_.chunks.empty()) return nullptr;
  auto index = NewVectorIndex(record_.vectorDim);
  for (std::size_t i = 0; i < record_.chunks.size(); ++i)
    index->AddItem(static_cast<uint32_t>(i), record_.chunks[i].embedding);
  return index;
}

base::Status KnowledgeBase::save() {
  // saveMutex_ is taken before mu, here and nowhere in the reverse order. The caller must not hold
  // mu, since it is locked again below.
  std::lock_guard saveLock(saveMutex_);
  const std::string path = metadataPath();
  if (leaveInPlace_)
    return base::Error(
        "the knowledge base file " + path + " could not be read and is left untouched",
        base::ErrorKind::Refused);
  // The earlier attempt to move the file failed. Nothing is written until the move succeeds or the
  // file is gone, so its content is not lost to this save.
  if (mustKeepAside_ && base::fileExists(path)) {
    auto moved = base::keepAside(path);
    if (!moved)
      return base::Error::wrap("cannot move the unreadable knowledge base file aside",
                               moved.error());
  }
  mustKeepAside_ = false;

  if (!base::isDirectory(directory_)) {
    if (auto st = base::makeDirectories(directory_); !st) return st;
  }
  // Encoded straight into the file under the read lock: retrievals go on, a
  // change waits for the write.
  std::shared_lock lock(mu);
  return base::saveFileAtomicallyStreamed(
      path, [&](const base::ByteSink& sink) { return encodeMetadata(record_, sink); });
}

base::Status KnowledgeBase::addDocument(KnowledgeDoc doc, const Embedder& embed,
                                        const StatusCallback& status,
                                        const base::CancelToken& cancel) {
  // Chunking and embedding work on local data without a lock, so retrievals go on during slow
  // embedding calls. Until the loop is done nothing has been added, and an error can simply
  // return. Text without a sentence gives no chunks, yet the document is still added.
  const std::vector<std::string> pieces = chunkDocument(doc.content, kDefaultChunkLength);
  const int total = static_cast<int>(pieces.size());
  report(status, base::strprintf("Generating embeddings for %d chunks...", total));

  std::vector<ChunkEmbedding> newChunks;
  newChunks.reserve(pieces.size());
  for (int i = 0; i < total; ++i) {
    // Reports at i = 0, 5, 10 and so on, shown as chunks 1, 6, 11.
    if (i % 5 == 0) report(status, base::strprintf("Processing chunk %d of %d...", i + 1, total));
    const std::string failure = base::strprintf("failed to generate embedding for chunk %d", i + 1);
    // Tested between embeddings; a call already under way is not interrupted from here.
    if (cancel.stopped()) return base::Error::wrap(failure, stoppedError(cancel));
    if (!embed) return base::Error::wrap(failure, base::Error("no embedding service"));
    auto vector = embed(pieces[static_cast<std::size_t>(i)]);
    if (!vector) return base::Error::wrap(failure, vector.error());
    newChunks.push_back({doc.id, i, pieces[static_cast<std::size_t>(i)], std::move(*vector)});
  }

  bool documentsNull = false;
  bool chunksNull = false;
  // Copied because doc is moved into the list below, and undoing the addition needs the id.
  const std::string id = doc.id;
  {
    std::unique_lock lock(mu);
    documentsNull = record_.documentsNull;
    chunksNull = record_.chunksNull;
    record_.documents.push_back(std::move(doc));
    record_.documentsNull = false;
    if (!newChunks.empty()) record_.chunksNull = false;
    // Appended at the end, so the ids in the index still in use keep naming the same chunks until
    // the new one replaces it.
    record_.chunks.insert(record_.chunks.end(), std::make_move_iterator(newChunks.begin()),
                          std::make_move_iterator(newChunks.end()));
  }
  report(status, "Rebuilding search index...");
  if (auto st = rebuildIndex(); !st) {
    // Not added after all, as the error says: the list, the file and the index that
    // stayed in use all go on agreeing.
    std::unique_lock lock(mu);
    // Removes by id rather than by position, since the list may have changed while the lock was
    // released.
    std::erase_if(record_.documents, [&](const KnowledgeDoc& d) { return d.id == id; });
    std::erase_if(record_.chunks, [&](const ChunkEmbedding& c) { return c.docId == id; });
    if (record_.documents.empty()) record_.documentsNull = documentsNull;
    if (record_.chunks.empty()) record_.chunksNull = chunksNull;
    return st;
  }
  return {};
}

base::Status KnowledgeBase::deleteDocument(int64_t position, const StatusCallback& status) {
  std::string title;
  // What was taken out, to be put back when the deletion cannot be completed.
  KnowledgeDoc removedDoc;
  std::vector<std::pair<std::size_t, ChunkEmbedding>> removedChunks;
  bool documentsNull = false;
  bool chunksNull = false;
  {
    std::unique_lock lock(mu);
    documentsNull = record_.documentsNull;
    chunksNull = record_.chunksNull;
    if (position < 0 || static_cast<uint64_t>(position) >= record_.documents.size())
      return base::Error("invalid document index");
    const auto at = record_.documents.begin() + static_cast<std::ptrdiff_t>(position);
    removedDoc = std::move(*at);
    // Read from removedDoc, as the list entry has been moved from.
    title = removedDoc.title;
    record_.documents.erase(at);
    record_.documentsNull = false;
    std::vector<ChunkEmbedding> kept;
    kept.reserve(record_.chunks.size());
    for (std::size_t i = 0; i < record_.chunks.size(); ++i) {
      // The original position is kept with each chunk, in ascending order; putBack() depends on
      // that order to merge them.
      if (record_.chunks[i].docId == removedDoc.id)
        removedChunks.emplace_back(i, std::move(record_.chunks[i]));
      else
        kept.push_back(std::move(record_.chunks[i]));
    }
    record_.chunks = std::move(kept);
    record_.chunksNull = record_.chunks.empty();
  }
  // The document stays, as the error says: the list, the file and the index in use go on
  // agreeing (an index left for the shortened list gave other documents' passages).
  auto putBack = [&](bool indexChanged) {
    std::unique_lock lock(mu);
    // Documents added meanwhile went to the end: the positions before them are unchanged.
    const auto at =
        std::min<std::size_t>(static_cast<std::size_t>(position), record_.documents.size());
    record_.documents.insert(record_.documents.begin() + static_cast<std::ptrdiff_t>(at),
                             std::move(removedDoc));
    std::vector<ChunkEmbedding> merged;
    merged.reserve(record_.chunks.size() + removedChunks.size());
    std::size_t next = 0;
    for (auto& [at, chunk] : removedChunks) {
      // Fills up with remaining chunks until the removed one's old position is reached. With a, b,
      // c, d and b, c removed at 1 and 2, it takes a, then b, c, and the loop after this adds d.
      // Chunks added meanwhile follow at the end.
      while (merged.size() < at && next < record_.chunks.size())
        merged.push_back(std::move(record_.chunks[next++]));
      merged.push_back(std::move(chunk));
    }
    while (next < record_.chunks.size()) merged.push_back(std::move(record_.chunks[next++]));
    record_.chunks = std::move(merged);
    record_.documentsNull = documentsNull && record_.documents.empty();
    record_.chunksNull = chunksNull && record_.chunks.empty();
    if (indexChanged) index_ = record_.chunks.empty() ? nullptr : indexFromChunksLocked();
  };

  report(status, "Rebuilding index after removing '" + title + "'...");
  if (auto st = rebuildIndex(); !st) {
    // rebuildIndex() swaps the index only on success, so the old one is still in use and fits the
    // restored list.
    putBack(false);
    report(status, "Failed to rebuild index");
    return base::Error::wrap("failed to rebuild index", st.error());
  }
  if (auto st = save(); !st) {
    // The index file already names the shorter list; the next start sees that it does
    // not match the file and builds the index again.
    putBack(true);
    report(status, "Failed to save knowledge base");
    return base::Error::wrap("failed to save knowledge base", st.error());
  }
  report(status, "Document '" + title + "' removed successfully");
  return {};
}

// Locks mu itself, so callers must have released it. The lock is exclusive through the write to
// disk, which makes retrievals wait.
base::Status KnowledgeBase::rebuildIndex() {
  std::unique_lock lock(mu);
  const std::string& path = record_.indexPath;
  if (record_.chunks.empty()) {
    index_.reset();
    std::error_code ignored;
    // The error code form does not throw, and a failure is ignored: load() would find that a
    // leftover index does not match the empty chunk list.
    std::filesystem::remove(path, ignored);
    return {};
  }
  auto fresh = indexFromChunksLocked();
  if (!base::isDirectory(directory_)) {
    if (auto st = base::makeDirectories(directory_); !st) return st;
  }
  // Saved before the swap, so a failed write leaves index_ as it was, which the undo steps in
  // addDocument() and deleteDocument() count on.
  if (auto st = fresh->Save(path); !st) return st;
  index_ = std::move(fresh);
  return {};
}

std::string KnowledgeBase::retrieveContext(const std::string& question, const Embedder& embed,
                                           int count) const {
  // Tested first to spare an embedding call when there is nothing to search.
  if (!hasIndex() || !embed) return "";
  auto query = embed(question);
  if (!query) {
    // The message goes without context, as designed; the log says why.
    base::logLine("retrieveContext: no context, the question could not be embedded: " +
                  query.error().message());
    return "";
  }

  std::shared_lock lock(mu);
  // The question was embedded without the lock, and the index may have been dropped meanwhile, so
  // the earlier test is not enough.
  if (!index_) return "";
  const Neighbours found = index_->GetNnsByVector(*query, count, -1, index_->CreateContext());
  std::string out;
  for (std::size_t i = 0; i < found.ids.size(); ++i) {
    // An index left from before a failed rebuild may name chunks that are gone.
    if (found.ids[i] >= record_.chunks.size()) continue;
    // Maps a distance to a score that falls as the distance grows: 0 gives 1.00, 1 gives 0.50 and
    // 3 gives 0.25.
    const double relevance = 1.0 / (1.0 + static_cast<double>(found.distances[i]));
    if (!out.empty()) out += "\n\n";
    out += base::strprintf("[Relevance: %.2f] ", relevance);
    out += record_.chunks[found.ids[i]].chunkText;
  }
  return out;
}

// Returns a copy made under the lock, so the caller can use it while the record changes.
std::vector<KnowledgeDoc> KnowledgeBase::documents() const {
  std::shared_lock lock(mu);
  return record_.documents;
}

std::vector<ChunkEmbedding> KnowledgeBase::chunks() const {
  std::shared_lock lock(mu);
  return record_.chunks;
}

// Both sizes are read under one lock and so belong to the same state, which two separate calls
// could not promise.
KnowledgeBase::Counts KnowledgeBase::counts() const {
  std::shared_lock lock(mu);
  return {record_.documents.size(), record_.chunks.size()};
}

int64_t KnowledgeBase::vectorDim() const {
  std::shared_lock lock(mu);
  return record_.vectorDim;
}

// The answer can be out of date once the lock is released; code that goes on to use index_ must
// test it again under its own lock.
bool KnowledgeBase::hasIndex() const {
  std::shared_lock lock(mu);
  return index_ != nullptr;
}

}  // namespace parlenza::kb
