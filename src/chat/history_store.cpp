#include "chat/history_store.h"

#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "chat/history_codec.h"

namespace parlenza::chat {

HistoryStore::HistoryStore(std::string path, BackgroundWriter::SaveFunction save)
    : path_(path), writer_(std::move(path), std::move(save), "chat history") {}

HistoryLoadResult HistoryStore::load() {
  HistoryLoadResult result;
  auto bytes = base::readFile(path_);
  base::Error problem;
  if (bytes) {
    auto decoded = decodeChatHistory(*bytes);
    if (decoded) {
      result.file = std::move(decoded).value();
      result.outcome = HistoryLoadOutcome::Loaded;
      return result;
    }
    problem = decoded.error();
  } else if (bytes.error().kind() == base::ErrorKind::NotFound) {
    result.outcome = HistoryLoadOutcome::Missing;
    return result;
  } else {
    problem = bytes.error();
  }

  base::logf("Could not load chat history %s: %s\n", path_.c_str(), problem.message().c_str());
  auto aside = base::keepAside(path_);
  if (aside) {
    result.outcome = HistoryLoadOutcome::KeptAside;
    result.keptAsidePath = *aside;
  } else {
    // Saving now would destroy the only copy of the user's chats.
    base::logf("Could not keep %s aside (%s); chat history will not be saved this run\n",
               path_.c_str(), aside.error().message().c_str());
    result.outcome = HistoryLoadOutcome::Blocked;
    blocked_ = true;
  }
  return result;
}

void HistoryStore::save(HistorySnapshot snapshot) {
  if (blocked_) return;
  writer_.submit([snap = std::move(snapshot)](std::string& out) { encodeChatHistory(snap, out); });
}

void HistoryStore::flush() {
  writer_.flush();
}

}  // namespace parlenza::chat
