#include "chat/history_store.h"

#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "chat/history_codec.h"

namespace parlenza::chat {

HistoryStore::HistoryStore(std::string path, std::shared_ptr<base::WriteQueue> queue)
    : path_(std::move(path)),
      queue_(queue ? std::move(queue) : std::make_shared<base::WriteQueue>()) {}

HistoryLoadResult HistoryStore::load() {
  HistoryLoadResult result;
  auto bytes = base::readStoredFile(path_);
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
  if (problem.is(base::ErrorKind::Refused)) {
    // Not a file the program can read (a pipe, a device, far too large): it stays where
    // it is, and nothing is written in its place this run.
    result.outcome = HistoryLoadOutcome::Blocked;
    result.problem = problem.message();
    blocked_ = true;
    return result;
  }
  auto aside = base::keepAside(path_);
  if (aside) {
    result.outcome = HistoryLoadOutcome::KeptAside;
    result.keptAsidePath = *aside;
  } else {
    // Saving now would destroy the only copy of the user's chats.
    base::logf("Could not keep %s aside (%s); chat history will not be saved this run\n",
               path_.c_str(), aside.error().message().c_str());
    result.outcome = HistoryLoadOutcome::Blocked;
    result.problem = problem.message();
    blocked_ = true;
  }
  return result;
}

bool HistoryStore::save(HistorySnapshot snapshot, base::WriteQueue::Done done) {
  if (blocked_) return false;
  queue_->submit(
      path_, [snap = std::move(snapshot)](std::string& out) { encodeChatHistory(snap, out); },
      std::move(done), "chat history");
  return true;
}

void HistoryStore::flush() {
  queue_->flush();
}

}  // namespace parlenza::chat
