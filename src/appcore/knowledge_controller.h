#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "documents/attachments.h"
#include "kb/knowledge_base.h"

namespace parlenza::appcore {

class AppCore;

/** The attached files, shared immutably with the sends that use them. */
using AttachmentList = std::shared_ptr<const std::vector<documents::Attachment>>;

/**
 * The knowledge base (documents, their chunks and the search index), retrieval of
 * context for a question, and the files attached to the conversation.
 */
class KnowledgeController : public QObject {
  Q_OBJECT

 public:
  explicit KnowledgeController(AppCore& core);
  ~KnowledgeController() override;

  /** Reads the knowledge base's files here and now (tests). */
  void load();
  /** Reads them on a background task, so the window shows at once; `ready` follows.
   *  Adding, importing, deleting and rebuilding wait for it; so does a send with
   *  retrieval on. */
  void startLoading();
  /**
   * While held, startLoading() only makes the store and the read waits: decoding a large
   * knowledge base beside the window's construction slows its start. Released, a read
   * asked for meanwhile begins.
   */
  void holdLoading(bool hold);
  /** Whether a read waits for the hold to end. */
  bool loadingWaiting() const { return loadWaiting_; }
  /** Whether the files have been read. */
  bool isReady() const { return ready_; }
  /** The store; thread-safe. Null before load(). */
  kb::KnowledgeBase* base() { return base_.get(); }
  const std::string& embeddingModel() const { return embeddingModel_; }

  // --- retrieval ---
  bool ragEnabled() const { return ragEnabled_; }
  void toggleRAG();
  /** The passages nearest to the question ("" when none); from any thread. */
  std::string retrieveContext(const std::string& question, const base::CancelToken& token) const;

  // --- documents ---
  /** Embeds and adds a typed document on a background task, then saves. */
  void addDocument(std::string title, std::string content);
  /** Reads a .txt, .pdf or .docx file, then adds it like addDocument. */
  void importDocument(const std::string& path);
  /** Deletes the document with this id on a background task. */
  void deleteDocument(const std::string& id);
  void rebuildIndex();

  // --- attachments (GUI thread) ---
  const std::vector<documents::Attachment>& attachments() const { return *attachments_; }
  AttachmentList attachmentList() const { return attachments_; }
  /** Reads the file on a background task and attaches it to the open chat. */
  void attach(const std::string& path);
  void removeAttachment(int position);
  /** Drops every attachment and every reading still running (a new chat starts). */
  void clearAttachments();
  /** The name of a file still being read for the open chat, if any. */
  std::optional<std::string> attachmentBeingRead() const;
  /** The attachment block for `model` (its context length asked from the server);
   *  from any thread. */
  std::string attachmentContext(const AttachmentList& list, const std::string& model,
                                const base::CancelToken& token) const;

 signals:
  void ragChanged(bool enabled);
  /** The documents changed (the manager lists them again). */
  void documentsChanged();
  void attachmentsChanged();
  /** Every file being read for the open chat has been attached. */
  void attachmentsReady();
  /** The knowledge base's files have been read. */
  void ready();

 private:
  kb::Embedder embedder(const base::CancelToken& token) const;
  /** On a background task: waits until the files have been read; false when `token`
   *  fired first. */
  bool waitUntilLoaded(const base::CancelToken& token) const;
  void addInBackground(kb::KnowledgeDoc doc, std::string doneText, std::string failText);
  void reportFailure(const std::string& status, const std::string& error);
  void markLoaded();
  void beginReading();

  AppCore& core_;
  const std::string embeddingModel_ = kb::kDefaultEmbeddingModel;
  std::unique_ptr<kb::KnowledgeBase> base_;
  bool ragEnabled_ = true;
  bool ready_ = false;  // GUI thread
  bool loadHeld_ = false;
  bool loadWaiting_ = false;
  // Told from the loading task; background work waits on it.
  struct LoadState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<LoadState> loadState_ = std::make_shared<LoadState>();
  // Keeps deletions one at a time: each finds its document by id under it.
  std::shared_ptr<std::mutex> deleteMutex_ = std::make_shared<std::mutex>();

  AttachmentList attachments_ = std::make_shared<const std::vector<documents::Attachment>>();
  // Bumped whenever the attachments are cleared: a reading started before belongs to a
  // chat that is gone.
  uint64_t attachmentEpoch_ = 0;
  struct Reading {
    uint64_t id;
    std::string name;
  };
  std::vector<Reading> readings_;
  uint64_t nextReading_ = 0;
};

}  // namespace parlenza::appcore
