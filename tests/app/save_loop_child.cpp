// A stand-in for the program's writer, for the kill-during-save test: it saves the
// history and the prompts through the real stores, over and over, until it is killed.
//
//   save_loop_child <dir>
//
// Writes version 0 of both files, prints "ready", then for each line "go <version>" on
// standard input forks a writer that starts from that version (the one on disk) and saves
// the versions after it for ever; prints the writer's pid, and once the test has killed
// it, "ended <wait status>". Forking from a process that holds the chats in memory keeps
// each writer's start cheap, so that the test can kill hundreds of them in seconds.
//
// Version 0 is 1,000 chats of 20 messages and the built-in prompts; each later version
// adds a message to the newest chat (every tenth a new chat in front) and one prompt.
// The history names its version in current_session_id ("v<version>").
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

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

/** Saves the versions after `version` until killed. Runs in a fresh fork: the stores'
 *  writer threads start here. */
[[noreturn]] void writeForEver(const std::string& dir, chat::HistorySnapshot snap,
                               prompts::PromptLibrary library, long version) {
  chat::HistoryStore history(base::joinPath(dir, "chat_history.json"));
  for (long v = version + 1;; ++v) {
    advance(snap, library, v);
    history.save(snap);
    if (!library.save().ok()) ::_exit(5);
    history.flush();
  }
}

int serve(const std::string& dir) {
  chat::HistorySnapshot snap = seedHistory();
  prompts::PromptLibrary library(base::joinPath(dir, "prompts.json"));
  {
    chat::HistoryStore history(base::joinPath(dir, "chat_history.json"));
    history.save(snap);
    history.flush();
    if (!library.save().ok() || !base::fileExists(history.path())) return 1;
  }
  std::cout << "ready" << std::endl;
  long version = 0;
  std::string word;
  long want = 0;
  while (std::cin >> word >> want && word == "go") {
    for (long v = version + 1; v <= want; ++v) advance(snap, library, v);
    version = want;
    const pid_t writer = ::fork();
    if (writer < 0) return 2;
    if (writer == 0) writeForEver(dir, snap, library, version);
    std::cout << writer << std::endl;
    int status = 0;
    if (::waitpid(writer, &status, 0) != writer) return 3;
    std::cout << "ended " << status << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return serve(argv[1]);
  std::fprintf(stderr, "usage: save_loop_child <dir>\n");
  return 64;
}
