#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/cancel_token.h"
#include "chat/chat_search.h"

namespace parlenza::appcore {

class AppCore;

/**
 * Search across the stored chats. Each new text replaces the search before it: the
 * older one is cancelled and its result, should it still arrive, is dropped, so the
 * hits shown always belong to the text typed last. The search runs on a background
 * task over a snapshot of the chats; a change of the stored chats while a search is
 * active runs it again. Opening a hit opens its chat at the first match, and the
 * matches of the open chat can be stepped through (next and previous, wrapping).
 */
class SearchController : public QObject {
  Q_OBJECT

 public:
  explicit SearchController(AppCore& core);
  ~SearchController() override;

  /** Searches for `text`, replacing the running search; white space alone ends it. */
  void setQuery(const QString& text);
  /** Ends the search: no hits, no marked match. */
  void clear();

  /** Whether a search text is set. */
  bool isActive() const { return !query_.empty(); }
  /** Whether a search is still running for the present text. */
  bool isSearching() const { return searching_; }
  /** The search text as typed. */
  const QString& queryText() const { return queryText_; }
  /** The chats that hold the present text, in the list's order (empty while searching). */
  const std::vector<chat::SearchHit>& hits() const { return hits_; }

  /** Opens the chat of hit `index` and marks its first match. */
  void openHit(std::size_t index);
  /** Marks the next match in the open chat (after the last, the first); false when
   *  the open chat holds none. */
  bool nextMatch();
  /** Marks the match before (before the first, the last). */
  bool previousMatch();
  /** The marked match of the open chat, if any. */
  const std::optional<chat::MessageMatch>& currentMatch() const { return current_; }
  /** Every match in the open chat for the present text. */
  std::vector<chat::MessageMatch> openChatMatches() const;

 signals:
  /** The hits for the present text are ready, or the search ended. */
  void resultsChanged();
  /** A match of the open chat was marked (or, with no match, the mark went). */
  void currentMatchChanged();

 private:
  void run();
  void onFinished(std::uint64_t generation, std::vector<chat::SearchHit> hits,
                  std::shared_ptr<const std::vector<chat::SessionPtr>> sessions);
  bool step(int direction);
  void setCurrent(std::optional<chat::MessageMatch> match);
  bool sameAsSearched(const std::vector<chat::SessionPtr>& sessions) const;

  AppCore& core_;
  QString queryText_;
  std::string query_;
  std::uint64_t generation_ = 0;
  std::optional<base::CancelToken> running_;
  bool searching_ = false;
  std::vector<chat::SearchHit> hits_;
  // The chats the hits point into, kept while they are shown.
  std::shared_ptr<const std::vector<chat::SessionPtr>> hitSessions_;
  // The chats the present hits were found in.
  std::vector<chat::SessionPtr> searched_;
  std::optional<chat::MessageMatch> current_;
};

}  // namespace parlenza::appcore
