// A stand-in for the program's writer, for the kill-during-save test: it saves the
// history and the prompts through the real stores, over and over, until it is killed.
//
//   save_loop_child seed <dir>                   writes version 0 of both files
//   save_loop_child loop <dir> <fd> <version>    builds that version in memory (the one
//                                                on disk), writes one byte to <fd>, then
//                                                saves the versions after it for ever
//
// Version 0 is 1,000 chats of 20 messages and the built-in prompts; each later version
// adds a message to the newest chat (every tenth a new chat in front) and one prompt.
// The history names its version in current_session_id ("v<version>"). Building the
// version instead of reading the file keeps each start cheap, so that the test can
// kill hundreds of writers in a few seconds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/time.h"
#include "base/write_queue.h"
#include "chat/history_store.h"
#include "prompts/prompt_library.h"

using namespace parlenza;

namespace {

std::string messageText(int chat, int index) {
  return "chat " + std::to_string(chat) + " message " + std::to_string(index) +
         ": the quick brown fox jumps over the lazy dog";
}

chat::Message message(int chat, int index) {
  return {index % 2 ? "assistant" : "user", messageText(chat, index),
          base::Timestamp::fromUnix(1765000000 + index)};
}

/** Version 0 of the history. */
chat::HistorySnapshot seedHistory() {
  chat::HistorySnapshot snap;
  for (int c = 0; c < 1000; ++c) {
    chat::ChatSession s{"seed" + std::to_string(c),
                        "Chat " + std::to_string(c),
                        {},
                        base::Timestamp::fromUnix(1765000000 - c)};
    for (int m = 0; m < 20; ++m) s.messages.push_back(message(c, m));
    snap.sessions.push_back(std::make_shared<const chat::ChatSession>(std::move(s)));
  }
  snap.currentSessionID = "v0";
  return snap;
}

/** Turns version v - 1 into version v. */
void advance(chat::HistorySnapshot& snap, prompts::PromptLibrary& library, long v) {
  if (v % 10 == 0) {
    chat::ChatSession fresh{"new" + std::to_string(v),
                            "New",
                            {message(-1, 0)},
                            base::Timestamp::fromUnix(1765000000 + v)};
    snap.sessions.insert(snap.sessions.begin(),
                         std::make_shared<const chat::ChatSession>(std::move(fresh)));
  } else {
    chat::ChatSession newest = *snap.sessions.front();
    newest.messages.push_back(message(-1, static_cast<int>(newest.messages.size())));
    snap.sessions.front() = std::make_shared<const chat::ChatSession>(std::move(newest));
  }
  snap.currentSessionID = "v" + std::to_string(v);
  library.addPrompt("Prompt " + std::to_string(v), "Text of prompt " + std::to_string(v), "Test");
}

int seed(const std::string& dir) {
  chat::HistoryStore history(base::joinPath(dir, "chat_history.json"));
  history.save(seedHistory());
  history.flush();
  prompts::PromptLibrary library(base::joinPath(dir, "prompts.json"));
  return library.save().ok() && base::fileExists(history.path()) ? 0 : 1;
}

int loop(const std::string& dir, int readyFd, long version) {
  chat::HistoryStore history(base::joinPath(dir, "chat_history.json"));
  prompts::PromptLibrary library(base::joinPath(dir, "prompts.json"));
  chat::HistorySnapshot snap = seedHistory();
  for (long v = 1; v <= version; ++v) advance(snap, library, v);

  if (::write(readyFd, "r", 1) != 1) return 4;
  for (long v = version + 1;; ++v) {
    advance(snap, library, v);
    history.save(snap);
    if (!library.save().ok()) return 5;
    history.flush();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed" && argc == 3) return seed(argv[2]);
  if (mode == "loop" && argc == 5) return loop(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
  std::fprintf(stderr, "usage: save_loop_child seed <dir> | loop <dir> <fd> <version>\n");
  return 64;
}
