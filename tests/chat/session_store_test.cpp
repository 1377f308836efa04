/*
 * Drives SessionStore through the life of a chat: started with a welcome, filled with messages,
 * stored in the session list once a reply arrives, then loaded, renamed, copied or deleted by ID.
 * Fixture stands in for the disk, the clock and the ID source, and tests compare the open
 * messages, the session list and the snapshots handed out for writing. IDs and times come from
 * counters, so expected values such as "id1" depend on the order and number of calls; one more
 * request inside the store would shift them.
 */
#include "chat/session_store.h"

#include <gtest/gtest.h>

#include "chat/test_util.h"

namespace parlenza::chat {
namespace {

using testing::at;

// A store with a ticking clock, numbered IDs and a record of every snapshot persisted.
struct Fixture {
  int64_t tick = 0;
  int nextID = 0;
  std::vector<HistorySnapshot> persisted;
  // The callbacks capture this, so a Fixture must stay where it was built. The store is declared
  // last, so the members they use are initialised before it and destroyed after it.
  SessionStore store{[this](HistorySnapshot s) { persisted.push_back(std::move(s)); },
                     [this] { return at(2025, 6, 1).addSeconds(tick++); },
                     [this] { return "id" + std::to_string(nextID++); }};

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const SessionPtr& s : store.sessions()) out.push_back(s->id);
    return out;
  }
  // One user question and one answer in the open chat.
  void converse(const std::string& question) {
    // The user message alone does not store the chat; the answer does, so one call here leaves one
    // more snapshot in persisted.
    store.addMessage(kRoleUser, question);
    store.addMessage(kRoleAssistant, "answer to " + question);
  }
};

TEST(ChatTitle, DerivedFromTheFirstUserMessage) {
  const std::string fifty(50, 'a');
  const std::string euro = std::string(46, 'b') + "€€";  // the 47-byte cut falls inside a "€"
  struct Case {
    std::vector<Message> messages;
    std::string title;
  };
  // A title of 50 bytes is kept whole, while 51 are cut to 47 and three dots, which makes 50
  // again. The euro text has 52 bytes, and byte 47 would be the first of a three-byte character,
  // so the cut moves back to 46. Roles must match exactly, and spaces and newlines are kept.
  const Case cases[] = {
      {{{"assistant", "hi", {}}, {"user", fifty, {}}, {"user", "later", {}}}, fifty},
      {{{"user", fifty + "c", {}}}, std::string(47, 'a') + "..."},
      {{{"user", euro, {}}}, std::string(46, 'b') + "..."},
      {{{"user", " two\nlines ", {}}}, " two\nlines "},
      {{{"assistant", "hi", {}}, {"system", "error", {}}}, "New Chat"},
      {{{"User", "not exactly user", {}}}, "New Chat"},
  };
  for (const Case& c : cases) EXPECT_EQ(deriveChatTitle(c.messages), c.title);
}

TEST(SessionStore, NewChatHoldsTheWelcomeAndIsStoredOnlyAfterAReply) {
  Fixture f;
  f.store.startNewChat();
  ASSERT_EQ(f.store.messages().size(), 1u);
  EXPECT_EQ(f.store.messages()[0].role, "assistant");
  EXPECT_EQ(f.store.messages()[0].content,
            "👋 Welcome to **Parlenza**!\n\nChoose a model from the selector above to begin your "
            "conversation.");
  EXPECT_EQ(f.store.currentSessionID(), "id0");
  EXPECT_TRUE(f.persisted.empty());

  f.store.addMessage(kRoleUser, "Plan a trip");
  EXPECT_TRUE(f.persisted.empty());  // user messages are stored with the reply
  f.store.addMessage(kRoleAssistant, "Sure");
  ASSERT_EQ(f.persisted.size(), 1u);
  ASSERT_EQ(f.persisted[0].sessions.size(), 1u);
  const ChatSession& s = *f.persisted[0].sessions[0];
  EXPECT_EQ(s.id, "id0");
  EXPECT_EQ(s.title, "Plan a trip");
  EXPECT_EQ(s.messages.size(), 3u);
  // Three seconds on means the fourth reading of the clock, which started at zero.
  EXPECT_EQ(s.created, at(2025, 6, 1).addSeconds(3));  // the time of the first store
  EXPECT_EQ(f.persisted[0].currentSessionID, "id0");
}

TEST(SessionStore, StoringAgainUpdatesInPlaceKeepingCreatedAndPosition) {
  Fixture f;
  f.store.startNewChat();
  f.converse("first");
  f.store.startNewChat();
  f.converse("second");
  ASSERT_EQ(f.ids(), (std::vector<std::string>{"id1", "id0"}));

  ASSERT_TRUE(f.store.loadChat("id0"));
  // Taken as a copy, because storing the chat again may replace the session that the pointer leads
  // to.
  const base::Timestamp created = f.store.findSession("id0")->created;
  f.converse("more");
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"id1", "id0"}));
  EXPECT_EQ(f.store.findSession("id0")->created, created);
  // The welcome and two exchanges of two messages each.
  EXPECT_EQ(f.store.findSession("id0")->messages.size(), 5u);
  EXPECT_EQ(f.store.findSession("id0")->title, "first");
}

TEST(SessionStore, RestoreReopensTheCurrentSessionOnlyWhenListed) {
  ChatHistoryFile file{{{"a", "A", {{"user", "q", {}}, {"assistant", "r", {}}}, {}},
                        {"b", "B", {{"user", "x", {}}}, {}}},
                       "b"};
  Fixture f;
  EXPECT_TRUE(f.store.restore(file));
  EXPECT_EQ(f.store.messages(), file.sessions[1].messages);
  EXPECT_EQ(f.store.currentSessionID(), "b");

  file.currentSessionID = "gone";
  Fixture g;
  // An unlisted current ID opens nothing, but the sessions from the file are still listed, as the
  // last check shows.
  EXPECT_FALSE(g.store.restore(file));
  EXPECT_TRUE(g.store.messages().empty());
  EXPECT_EQ(g.ids(), (std::vector<std::string>{"a", "b"}));
}

// A file edited by hand: a chat whose ID was deleted, and a chat pasted in twice.
TEST(SessionStore, StoredChatsWithoutAnIDOrWithATakenOneGetTheirOwn) {
  const std::vector<Message> pasted{{"user", "q", {}}, {"assistant", "r", {}}};
  ChatHistoryFile file{{{"", "No ID", {{"user", "x", {}}, {"assistant", "y", {}}}, {}},
                        {"a", "Original", pasted, {}},
                        {"a", "Pasted", pasted, {}}},
                       "a"};
  Fixture f;
  EXPECT_TRUE(f.store.restore(file));
  // IDs are settled in file order: the empty one becomes id0, the first "a" keeps its name and the
  // second becomes id1. The current ID "a" therefore still means the original chat.
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"id0", "a", "id1"}));
  EXPECT_EQ(f.store.currentSessionID(), "a");

  // Each opens as itself, and a reply in it is stored in it.
  ASSERT_TRUE(f.store.loadChat("id0"));
  EXPECT_EQ(f.store.messages()[0].content, "x");
  f.converse("more");
  // Two messages from the file and two new ones; a restored chat gets no welcome.
  EXPECT_EQ(f.store.findSession("id0")->messages.size(), 4u);
  EXPECT_EQ(f.persisted.back().sessions[0]->id, "id0");
  ASSERT_TRUE(f.store.loadChat("id1"));
  EXPECT_EQ(f.store.findSession("id1")->title, "Pasted");

  // Deleting the pasted copy leaves the original.
  f.store.deleteChat("id1");
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"id0", "a"}));

  // The same for a file read while the user already chats.
  Fixture g;
  g.store.startNewChat();  // id0
  g.converse("meanwhile");
  g.store.addStoredSessions(
      {{{"id0", "Same ID as the new chat", pasted, {}}, {"", "None", pasted, {}}}, ""});
  // The chat already in the store keeps id0, so the stored one with the same ID has to change.
  // Chats read from the file go behind those already listed.
  EXPECT_EQ(g.ids(), (std::vector<std::string>{"id0", "id1", "id2"}));
  EXPECT_EQ(g.store.findSession("id1")->title, "Same ID as the new chat");
}

TEST(SessionStore, LoadChatStoresTheOpenChatFirstEvenForAnUnknownID) {
  Fixture f;
  f.store.startNewChat();
  f.store.addMessage(kRoleUser, "unsaved question");
  EXPECT_FALSE(f.store.loadChat("nope"));
  // The question had no reply yet, so it was loadChat that put this chat in the list. Looking up
  // the ID first and returning early would lose the question.
  ASSERT_EQ(f.ids(), std::vector<std::string>{"id0"});
  EXPECT_EQ(f.store.findSession("id0")->title, "unsaved question");
  EXPECT_EQ(f.store.messages().size(), 2u);  // still open
}

TEST(SessionStore, DuplicateIsAnIndependentCopyAtTheFrontAndOpened) {
  Fixture f;
  f.store.startNewChat();
  f.converse("Plan");
  // A copy by value, so that the later comparison is not of the session with itself.
  const ChatSession source = *f.store.findSession("id0");

  auto copyID = f.store.duplicateChat("id0");
  ASSERT_TRUE(copyID);
  EXPECT_EQ(f.ids(), (std::vector<std::string>{*copyID, "id0"}));
  EXPECT_EQ(f.store.currentSessionID(), *copyID);
  EXPECT_EQ(f.store.findSession(*copyID)->title, "Plan (copy)");
  EXPECT_EQ(f.store.findSession(*copyID)->messages, source.messages);

  f.converse("follow-up");
  EXPECT_EQ(*f.store.findSession("id0"), source);
  // The next store derives the title again from the first user message.
  EXPECT_EQ(f.store.findSession(*copyID)->title, "Plan");

  auto second = f.store.duplicateChat(*copyID);
  ASSERT_TRUE(second);
  // The source is called "Plan" again by now, so the suffix appears once and not twice.
  EXPECT_EQ(f.store.findSession(*second)->title, "Plan (copy)");
  EXPECT_FALSE(f.store.duplicateChat("unknown"));
}

TEST(SessionStore, RenamedTitleIsStoredAndOutlivesLaterReplies) {
  Fixture f;
  f.store.startNewChat();
  f.converse("Plan");
  f.store.startNewChat();
  f.converse("Other");
  const std::size_t writes = f.persisted.size();

  // Renaming a chat that is not open, and the open one.
  EXPECT_TRUE(f.store.renameChat("id0", "  Trip to Zürich\n2026 "));
  EXPECT_TRUE(f.store.renameChat("id1", "Notes"));
  EXPECT_EQ(f.persisted.size(), writes + 2);
  // Outer white space is trimmed and the newline inside becomes a space. Index 1 is id0, as the
  // newer chat comes first.
  EXPECT_EQ(f.persisted.back().sessions[1]->title, "Trip to Zürich 2026");
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"id1", "id0"}));  // the order stays

  // Storing the open chat again keeps the user's title; so does reopening the other.
  f.converse("more");
  EXPECT_EQ(f.store.findSession("id1")->title, "Notes");
  ASSERT_TRUE(f.store.loadChat("id0"));
  f.converse("again");
  EXPECT_EQ(f.store.findSession("id0")->title, "Trip to Zürich 2026");

  // Refused: an empty title, an unknown chat. Nothing is written for them.
  const std::size_t before = f.persisted.size();
  EXPECT_FALSE(f.store.renameChat("id0", " \t "));
  EXPECT_FALSE(f.store.renameChat("nope", "Title"));
  EXPECT_EQ(f.persisted.size(), before);
  // A very long title is cut at a character boundary.
  ASSERT_TRUE(f.store.renameChat("id0", std::string(199, 'x') + "é"));
  // The "é" takes two bytes, so the given title has 201. It is dropped whole rather than split,
  // which leaves 199.
  EXPECT_EQ(f.store.findSession("id0")->title, std::string(199, 'x'));
}

TEST(SessionStore, DeletingTheOpenChatStartsAFreshOneWithoutStoringIt) {
  Fixture f;
  f.store.startNewChat();
  f.converse("keep");
  f.store.startNewChat();
  f.converse("drop");
  f.store.addMessage(kRoleUser, "unsaved");

  // The result tells whether the open chat was the one deleted, not whether anything was: id0 is
  // gone although this is false.
  EXPECT_FALSE(f.store.deleteChat("id0"));  // not the open one
  EXPECT_EQ(f.store.currentSessionID(), "id1");
  EXPECT_EQ(f.ids(), std::vector<std::string>{"id1"});

  EXPECT_TRUE(f.store.deleteChat("id1"));
  // Storing the open chat first, as loadChat does, would bring id1 back into the list here because
  // of its unsaved message.
  EXPECT_TRUE(f.ids().empty());
  EXPECT_TRUE(f.persisted.back().sessions.empty());
  EXPECT_EQ(f.store.currentSessionID(), "id2");
  ASSERT_EQ(f.store.messages().size(), 1u);
  EXPECT_EQ(f.store.messages()[0].content, kWelcomeMessage);
}

TEST(SessionStore, DeleteAll) {
  Fixture f;
  EXPECT_FALSE(f.store.deleteAllChats());
  EXPECT_TRUE(f.persisted.empty());

  f.store.startNewChat();
  for (const char* q : {"a", "b", "c"}) {
    f.converse(q);
    f.store.startNewChat();
  }
  // The loop ends with a fourth chat open that holds just the welcome. It was not stored, so it is
  // not counted.
  EXPECT_EQ(deleteAllChatsConfirmation(static_cast<int>(f.store.sessions().size())),
            "Are you sure you want to delete all 3 chat sessions?\nThis action cannot be undone.");
  const std::string openID = f.store.currentSessionID();
  ASSERT_TRUE(f.store.deleteAllChats());
  EXPECT_TRUE(f.persisted.back().sessions.empty());
  // The empty list is written before the fresh chat begins, so the snapshot still names the old
  // open chat.
  EXPECT_EQ(f.persisted.back().currentSessionID, openID);
  EXPECT_NE(f.store.currentSessionID(), openID);
  EXPECT_EQ(f.store.messages().size(), 1u);
}

TEST(SessionStore, DeleteConfirmationNamesTheTitle) {
  EXPECT_EQ(deleteChatConfirmation("Plan"),
            "Are you sure you want to delete \"Plan\"?\nThis action cannot be undone.");
  EXPECT_EQ(deleteChatConfirmation(""),
            "Are you sure you want to delete \"\"?\nThis action cannot be undone.");
}

TEST(SessionStore, StreamedReplyKeepsOnlyTheVisibleText) {
  Fixture f;
  f.store.startNewChat();
  f.store.addMessage(kRoleUser, "why?");

  // Withdrawn before any text: the empty message goes.
  f.store.startStreamedMessage();
  // True means that the empty message was removed, and false below that the partial text was kept.
  EXPECT_TRUE(f.store.cancelStreamedMessage());
  EXPECT_EQ(f.store.messages().size(), 2u);

  // Withdrawn after some text: the partial reply stays.
  f.store.startStreamedMessage();
  f.store.updateStreamedMessage("<think>hmm</think>Part");
  EXPECT_EQ(f.store.messages().back().content, "Part");
  EXPECT_FALSE(f.store.cancelStreamedMessage());
  EXPECT_EQ(f.store.messages().size(), 3u);

  f.store.startStreamedMessage();
  ASSERT_TRUE(f.store.finishStreamedMessage("<think>a\nb</think>\nBecause."));
  // The newline after the closing tag goes together with the hidden block.
  EXPECT_EQ(f.store.messages().back().content, "Because.");
  ASSERT_FALSE(f.persisted.empty());
  EXPECT_EQ(f.persisted.back().sessions[0]->messages.back().content, "Because.");
}

TEST(SessionStore, ReplyFinishingAfterTheUserSwitchedChatsLandsInItsOwnSession) {
  Fixture f;
  f.store.startNewChat();
  f.converse("other");
  f.store.startNewChat();  // id1
  f.store.addMessage(kRoleUser, "slow question");
  f.store.startStreamedMessage();
  const std::size_t replyIndex = f.store.messages().size() - 1;
  ASSERT_TRUE(f.store.setMessageContent(replyIndex, "partial"));
  EXPECT_FALSE(f.store.setMessageContent(99, "x"));

  ASSERT_TRUE(f.store.loadChat("id0"));  // stores id1 with the partial reply
  // Copying the snapshot copies pointers to the sessions, not the sessions themselves. The check
  // for "partial" below therefore holds only if the store puts a changed session in a new object
  // instead of editing the shared one.
  const HistorySnapshot before = f.persisted.back();
  ASSERT_TRUE(f.store.setStoredMessageContent("id1", replyIndex, "final answer"));
  EXPECT_EQ(f.store.findSession("id1")->messages[replyIndex].content, "final answer");
  // Changing a chat that is not open is also written out at once. Index 0 is id1, the newer of the
  // two.
  EXPECT_EQ(f.persisted.back().sessions[0]->messages[replyIndex].content, "final answer");
  // Snapshots already handed out do not change under the writer.
  EXPECT_EQ(before.sessions[0]->messages[replyIndex].content, "partial");
  EXPECT_EQ(f.store.currentSessionID(), "id0");
  EXPECT_EQ(f.store.messages().back().content, "answer to other");
  EXPECT_FALSE(f.store.setStoredMessageContent("id1", 99, "x"));
  EXPECT_FALSE(f.store.setStoredMessageContent("nope", 0, "x"));
}

TEST(SessionStore, UnknownTimesAreShownAsNow) {
  const base::Timestamp now = at(2025, 6, 1, 12);
  // An empty time marks a message whose time is unknown; a known one is returned unchanged,
  // however old.
  EXPECT_EQ(displayTime({"user", "x", {}}, now), now);
  EXPECT_EQ(displayTime({"user", "x", at(2020, 1, 1)}, now), at(2020, 1, 1));
}

}  // namespace
}  // namespace parlenza::chat
