// The knowledge base: loading, retrieval, the retrieval switch, adding, importing and
// deleting documents, rebuilding the index; and the files attached to the chat.

#include "appcore/knowledge_controller.h"

#include <filesystem>

#include <algorithm>

#include "appcore/app_core.h"
#include "appcore/gui_post.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "documents/text_extraction.h"
#include "ollama/client.h"

namespace parlenza::appcore {

namespace {

// A context length the server could not tell counts as this many tokens.
constexpr int64_t kFallbackContextLength = 4096;

documents::ExtractedText importText(const std::string& path, const std::string& kind) {
  // A damaged DOCX gives no text, which is reported as such.
  if (kind == "docx") return {documents::extractTextFromDOCX(path).text, {}};
  if (kind == "pdf") return documents::extractTextFromPDF(path);
  return {documents::extractTextFromFile(path, "txt"), {}};  // the bytes as they are
}

}  // namespace

KnowledgeController::KnowledgeController(AppCore& core) : core_(core) {}

KnowledgeController::~KnowledgeController() = default;

void KnowledgeController::load() {
  (void)base::makeDirectories(core_.paths().knowledgeBaseDir);
  base_ = std::make_unique<kb::KnowledgeBase>(core_.paths().knowledgeBaseDir, embeddingModel_);
  // A missing file is a first start; an unreadable one was moved aside and logged by
  // the load itself. Either way the program starts with what could be read.
  (void)base_->load();
  markLoaded();
}

void KnowledgeController::startLoading() {
  (void)base::makeDirectories(core_.paths().knowledgeBaseDir);
  base_ = std::make_unique<kb::KnowledgeBase>(core_.paths().knowledgeBaseDir, embeddingModel_);
  if (loadHeld_) {
    loadWaiting_ = true;
    return;
  }
  beginReading();
}

void KnowledgeController::holdLoading(bool hold) {
  loadHeld_ = hold;
  if (hold || !loadWaiting_) return;
  loadWaiting_ = false;
  beginReading();
}

void KnowledgeController::beginReading() {
  kb::KnowledgeBase* store = base_.get();
  auto before = core_.options().beforeLoadingStoredFiles;
  core_.tasks().start([this, store, before](std::stop_token) {
    if (before) before();
    // A large knowledge base takes seconds to decode (and its index to rebuild).
    (void)store->load();
    base::releaseFreedMemory();
    postToGui(this, [this] { markLoaded(); });
  });
}

void KnowledgeController::markLoaded() {
  {
    std::lock_guard lock(loadState_->mutex);
    loadState_->done = true;
  }
  loadState_->cv.notify_all();
  ready_ = true;
  // Said where the user looks: an empty list alone reads as if every document were gone.
  if (const std::string kept = base_->keptAsideAs(); !kept.empty())
    core_.notify(NoticeKind::Warning, "Knowledge Base",
                 "The knowledge base file could not be read. It was kept as " + kept +
                     ", and the knowledge base starts empty.");
  emit ready();
  emit documentsChanged();
}

bool KnowledgeController::waitUntilLoaded(const base::CancelToken& token) const {
  std::unique_lock lock(loadState_->mutex);
  // The token cannot wake this wait: it is looked at every few milliseconds.
  while (!loadState_->done) {
    if (token.stopped()) return false;
    loadState_->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

kb::Embedder KnowledgeController::embedder(const base::CancelToken& token) const {
  const ollama::Client* client = &core_.client();
  return [client, model = embeddingModel_, token](const std::string& text) {
    return client->embeddings(model, text, token);
  };
}

void KnowledgeController::reportFailure(const std::string& status, const std::string& error) {
  if (!status.empty()) core_.setStatus(status);
  core_.showError(error);
}

// --- retrieval ---

void KnowledgeController::toggleRAG() {
  ragEnabled_ = !ragEnabled_;
  emit ragChanged(ragEnabled_);
  core_.setStatus(ragEnabled_ ? "RAG enabled" : "RAG disabled");
}

std::string KnowledgeController::retrieveContext(const std::string& question,
                                                 const base::CancelToken& token) const {
  if (!base_ || !waitUntilLoaded(token)) return "";
  return base_->retrieveContext(question, embedder(token));
}

// --- documents ---

void KnowledgeController::addInBackground(kb::KnowledgeDoc doc, std::string doneText,
                                          std::string failText) {
  core_.tasks().start(
      [this, doc = std::move(doc), doneText, failText](std::stop_token stop) mutable {
        // Adding has no time limit (a long document takes long); closing the program ends it.
        const base::CancelToken token = base::CancelToken().linkedTo(stop);
        if (!waitUntilLoaded(token)) return;
        auto st = base_->addDocument(
            std::move(doc), embedder(token), [this](const std::string& s) { core_.setStatus(s); },
            token);
        if (!st) {
          if (!stop.stop_requested()) reportFailure(failText, st.error().message());
          return;
        }
        if (auto saved = base_->save(); !saved) {
          reportFailure("Failed to save knowledge base",
                        "failed to save knowledge base: " + saved.error().message());
          return;
        }
        core_.setStatus(doneText);
        postToGui(this, [this] { emit documentsChanged(); });
      });
}

void KnowledgeController::addDocument(std::string title, std::string content) {
  if (!base_) return;
  core_.setStatus("Adding document to knowledge base...");
  kb::KnowledgeDoc doc{base::generateSessionID(), std::move(title), std::move(content), core_.now(),
                       "manual"};
  addInBackground(std::move(doc), "Document added successfully", "Failed to add document");
}

void KnowledgeController::importDocument(const std::string& path) {
  if (!base_) return;
  const std::string name = base::baseName(path);
  const std::string kind = base::extensionLower(path);
  core_.setStatus(base::strprintf("Reading %s...", name.c_str()));
  if (kind != "txt" && kind != "pdf" && kind != "docx") {
    const std::string shown = kind.empty() ? "(none)" : "." + kind;
    reportFailure("Unsupported file type: " + shown, "unsupported file type: " + shown);
    return;
  }
  const base::Timestamp now = core_.now();
  core_.tasks().start([this, path, name, kind, now](std::stop_token stop) {
    // Reading a long PDF takes a while: never on the GUI thread.
    documents::ExtractedText read = importText(path, kind);
    if (stop.stop_requested()) return;
    if (!read.status) {
      reportFailure(base::strprintf("Failed to import %s", name.c_str()),
                    read.status.error().message());
      return;
    }
    std::string text = std::move(read.text);
    // Blanks alone give no passage a question could find.
    if (base::trimmed(text).empty()) {
      reportFailure("No text content found in file", "no text content found in file");
      return;
    }
    core_.setStatus(base::strprintf("Importing %s...", name.c_str()));
    kb::KnowledgeDoc doc{base::generateSessionID(), name, std::move(text), now, path};
    addInBackground(std::move(doc), base::strprintf("Successfully imported %s", name.c_str()),
                    base::strprintf("Failed to import %s", name.c_str()));
  });
}

void KnowledgeController::deleteDocument(const std::string& id) {
  if (!base_) return;
  core_.tasks().start([this, id, lock = deleteMutex_](std::stop_token stop) {
    if (!waitUntilLoaded(base::CancelToken().linkedTo(stop))) return;
    base::Status st;
    {
      // The list may have changed since the manager drew it: find the document by id,
      // one deletion at a time.
      std::lock_guard guard(*lock);
      const auto docs = base_->documents();
      auto it = std::find_if(docs.begin(), docs.end(),
                             [&](const kb::KnowledgeDoc& d) { return d.id == id; });
      if (it != docs.end())
        st = base_->deleteDocument(it - docs.begin(),
                                   [this](const std::string& s) { core_.setStatus(s); });
    }
    if (!st) {
      // The status line held the deletion's progress; it must not look as if it went on.
      reportFailure("Failed to delete document", st.error().message());
      return;
    }
    postToGui(this, [this] { emit documentsChanged(); });
  });
}

void KnowledgeController::rebuildIndex() {
  if (!base_) return;
  core_.setStatus("Rebuilding knowledge index...");
  core_.tasks().start([this](std::stop_token stop) {
    if (!waitUntilLoaded(base::CancelToken().linkedTo(stop))) return;
    if (auto st = base_->rebuildIndex(); !st) {
      reportFailure("Failed to rebuild index", st.error().message());
      return;
    }
    // The rebuild leaves metadata.json as it was; saving only brings the file up to date.
    if (auto saved = base_->save(); !saved)
      base::logLine("rebuildKnowledgeIndex: could not save the knowledge base: " +
                    saved.error().message());
    core_.setStatus("Index rebuilt successfully");
  });
}

// --- attachments ---

void KnowledgeController::attach(const std::string& path) {
  const std::string name = base::baseName(path);
  // The attach dialog offers only these kinds; a file dropped on the window is held to
  // the same list here.
  if (!documents::isAttachableKind(base::extensionLower(path))) {
    core_.setStatus(documents::notAttachableText(name));
    return;
  }
  const std::string reading = base::strprintf("Reading %s...", name.c_str());
  core_.setStatus(reading);
  const uint64_t id = ++nextReading_;
  readings_.push_back({id, name});
  const uint64_t epoch = attachmentEpoch_;
  auto read = core_.options().readAttachment;
  if (!read) read = [](const std::string& p) { return documents::makeAttachment(p); };
  core_.tasks().start([this, path, reading, id, epoch, read](std::stop_token stop) {
    // A folder (dropped on the window) is no file to read, and neither is a pipe or a
    // device, which may never end.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    std::string notAFile;
    if (type == std::filesystem::file_type::directory)
      notAFile = "it is a folder";
    else if (!ec && type != std::filesystem::file_type::regular)
      notAFile = "it is not a regular file";
    // Extraction reads and parses the whole file: never on the GUI thread.
    auto attachment = std::make_shared<documents::Attachment>(
        notAFile.empty() ? read(path) : documents::Attachment{});
    if (stop.stop_requested()) return;
    postToGui(this, [this, attachment, reading, id, epoch, notAFile, path] {
      std::erase_if(readings_, [id](const Reading& r) { return r.id == id; });
      if (!notAFile.empty()) {
        core_.setStatus("Cannot attach " + base::baseName(path) + ": " + notAFile);
        if (readings_.empty()) emit attachmentsReady();
        return;
      }
      if (!attachment->error.empty()) {
        core_.setStatus("Cannot attach " + attachment->name + ": " + attachment->error);
        if (readings_.empty()) emit attachmentsReady();
        return;
      }
      // The chat that asked for it was replaced meanwhile: the file is not attached
      // to another one.
      if (epoch != attachmentEpoch_) {
        base::logLine("Dropped attachment of a chat that was closed: " + attachment->name);
        return;
      }
      // An empty file, a damaged document or a scanned PDF gives no text: it is listed
      // like the others, and the user learns that the model gets nothing of it.
      const bool textless = base::trimmed(attachment->text).empty();
      const std::string name = attachment->name;
      auto list = std::make_shared<std::vector<documents::Attachment>>(*attachments_);
      list->push_back(std::move(*attachment));
      attachments_ = std::move(list);
      emit attachmentsChanged();
      if (textless) core_.setStatus("Attached " + name + ", but no text could be read from it");
      // Leave the status line to whatever replaced the reading notice meanwhile.
      else if (core_.status() == reading)
        core_.setStatus("");
      if (readings_.empty()) emit attachmentsReady();
    });
  });
}

void KnowledgeController::removeAttachment(int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= attachments_->size()) return;
  auto list = std::make_shared<std::vector<documents::Attachment>>(*attachments_);
  list->erase(list->begin() + position);
  attachments_ = std::move(list);
  emit attachmentsChanged();
}

void KnowledgeController::clearAttachments() {
  ++attachmentEpoch_;
  readings_.clear();
  attachments_ = std::make_shared<const std::vector<documents::Attachment>>();
  emit attachmentsChanged();
}

std::optional<std::string> KnowledgeController::attachmentBeingRead() const {
  if (readings_.empty()) return std::nullopt;
  return readings_.front().name;
}

std::string KnowledgeController::attachmentContext(const AttachmentList& list,
                                                   const std::string& model,
                                                   const base::CancelToken& token) const {
  if (!list || list->empty() || model.empty()) return "";
  int64_t contextLength = ollama::fetchContextLength(core_.client(), model, token);
  if (contextLength <= 0) contextLength = kFallbackContextLength;
  return documents::buildAttachmentContext(*list, contextLength);
}

}  // namespace parlenza::appcore
