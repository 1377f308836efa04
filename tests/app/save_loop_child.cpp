// A stand-in for the program's writer, for the kill-during-save test: it saves the
// history and the prompts through the real stores, over and over, until it is killed.
//
//   save_loop_child seed <dir>         writes 1,000 chats of 20 messages and the prompts
//   save_loop_child loop <dir> <fd>    loads both files as the program does at start,
//                                      writes one byte to <fd>, then saves for ever; each
//                                      round adds a message to the newest chat, every
//                                      tenth a new chat in front, and a prompt.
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

int seed(const std::string& dir) {
  chat::HistorySnapshot snap;
  for (int c = 0; c < 1000; ++c) {
    chat::ChatSession s{"seed" + std::to_string(c),
                        "Chat " + std::to_string(c),
                        {},
                        base::Timestamp::fromUnix(1765000000 - c)};
    for (int m = 0; m < 20; ++m) s.messages.push_back(message(c, m));
    snap.sessions.push_back(std::make_shared<const chat::ChatSession>(std::move(s)));
  }
  snap.currentSessionID = "seed0";
  chat::HistoryStore history(base::joinPath(dir, "chat_history.json"));
  history.save(snap);
  history.flush();
  prompts::PromptLibrary library(base::joinPath(dir, "prompts.json"));
  return library.save().ok() && base::fileExists(history.path()) ? 0 : 1;
}

int loop(const std::string& dir, int readyFd) {
  chat::HistoryStore history(base::joinPath(dir, "chat_history.json"));
  chat::HistoryLoadResult loaded = history.load();
  if (loaded.outcome != chat::HistoryLoadOutcome::Loaded) {
    std::fprintf(stderr, "history not loaded: %s\n", loaded.problem.c_str());
    return 2;
  }
  prompts::PromptLibrary library(base::joinPath(dir, "prompts.json"));
  if (!library.load().ok()) {
    std::fprintf(stderr, "prompts not loaded\n");
    return 3;
  }
  chat::HistorySnapshot snap;
  snap.currentSessionID = loaded.file.currentSessionID;
  for (auto& s : loaded.file.sessions)
    snap.sessions.push_back(std::make_shared<const chat::ChatSession>(std::move(s)));

  if (::write(readyFd, "r", 1) != 1) return 4;
  for (int round = 0;; ++round) {
    if (round % 10 == 9) {
      chat::ChatSession fresh{"new" + std::to_string(::getpid()) + "-" + std::to_string(round),
                              "New",
                              {message(-1, 0)},
                              base::Timestamp::now()};
      snap.sessions.insert(snap.sessions.begin(),
                           std::make_shared<const chat::ChatSession>(std::move(fresh)));
    } else {
      chat::ChatSession newest = *snap.sessions.front();
      newest.messages.push_back(message(-1, static_cast<int>(newest.messages.size())));
      snap.sessions.front() = std::make_shared<const chat::ChatSession>(std::move(newest));
    }
    history.save(snap);
    library.addPrompt("Prompt " + std::to_string(round), "Text of prompt " + std::to_string(round),
                      "Test");
    if (!library.save().ok()) return 5;
    history.flush();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed" && argc == 3) return seed(argv[2]);
  if (mode == "loop" && argc == 4) return loop(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: save_loop_child seed <dir> | loop <dir> <fd>\n");
  return 64;
}
