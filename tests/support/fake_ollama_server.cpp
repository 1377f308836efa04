// The fake model server as a program of its own, for scripts that run the real program
// against it (the screenshots, the installed package's test). No Qt.
//
//   fake_ollama_server [--port N] [--installed a,b] [--available c,d] [--reply-file F]
//                      [--pull-pause-ms N] [--chat-pause-ms N] [--thinking-file F]
//                      [--request-log F]
//
// Listens on 127.0.0.1 (port 0, the default, picks a free one), prints the address in the
// form of OLLAMA_HOST ("127.0.0.1:PORT") on a line of its own, and serves until it gets
// SIGTERM or SIGINT. --installed models are listed and answer; --available ones can be
// pulled. --reply-file holds the chat reply, streamed a word at a time; --pull-pause-ms
// slows every line of a pull down, so that a download stays in progress; --chat-pause-ms
// does the same to every line of a chat reply, so that it can be watched arriving;
// --thinking-file holds reasoning streamed before the reply; --request-log appends each
// request received (method, path and body on one line) to a file, for watching what the
// program sends.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_ollama.h"

namespace {

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

/** The reply in streamed pieces: each word with the blank or line break before it. */
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if ((c == ' ' || c == '\n') && !cur.empty() && cur.back() != ' ' && cur.back() != '\n') {
      out.push_back(cur);
      cur.clear();
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

int usage() {
  std::cerr << "usage: fake_ollama_server [--port N] [--installed a,b] [--available c,d] "
               "[--reply-file F] [--pull-pause-ms N] [--chat-pause-ms N] [--thinking-file F] "
               "[--request-log F]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::vector<std::string> installed{"llama3.2:1b"};
  std::vector<std::string> available;
  std::string replyFile;
  std::string thinkingFile;
  std::string requestLog;
  int pullPauseMs = 0;
  int chatPauseMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--port")
      port = std::atoi(value.c_str());
    else if (arg == "--installed")
      installed = splitList(value);
    else if (arg == "--available")
      available = splitList(value);
    else if (arg == "--reply-file")
      replyFile = value;
    else if (arg == "--request-log")
      requestLog = value;
    else if (arg == "--thinking-file")
      thinkingFile = value;
    else if (arg == "--pull-pause-ms")
      pullPauseMs = std::atoi(value.c_str());
    else if (arg == "--chat-pause-ms")
      chatPauseMs = std::atoi(value.c_str());
    else
      return usage();
  }

  std::vector<std::string> reply;
  std::vector<std::string> thinking;
  for (auto [file, into] : {std::pair{&replyFile, &reply}, std::pair{&thinkingFile, &thinking}}) {
    if (file->empty()) continue;
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << *file << "\n";
      return 1;
    }
    *into = pieces(std::string(std::istreambuf_iterator<char>(in), {}));
  }

  // Blocked before the server's threads start, so that sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  parlenza::test::FakeOllama server(port);
  if (!server.running()) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::vector<parlenza::test::FakeModel> models;
  for (bool isInstalled : {true, false}) {
    for (const auto& name : isInstalled ? installed : available) {
      parlenza::test::FakeModel m;
      m.name = name;
      m.installed = isInstalled;
      if (!reply.empty()) m.reply = reply;
      m.thinking = thinking;
      // Three layers, as a real model has, so that a download has phases to show.
      m.layers = {{"sha256:" + std::string(64, 'a'), 2019377376},
                  {"sha256:" + std::string(64, 'b'), 7711},
                  {"sha256:" + std::string(64, 'c'), 1481}};
      models.push_back(std::move(m));
    }
  }
  server.setModels(std::move(models));
  if (pullPauseMs > 0)
    server.setDelivery("/api/pull",
                       parlenza::test::Delivery().pause(std::chrono::milliseconds(pullPauseMs)));
  if (chatPauseMs > 0)
    server.setDelivery("/api/chat",
                       parlenza::test::Delivery().pause(std::chrono::milliseconds(chatPauseMs)));

  std::cout << server.hostValue() << std::endl;
  std::ofstream log;
  if (!requestLog.empty()) log.open(requestLog, std::ios::app | std::ios::binary);
  std::size_t logged = 0;
  const timespec tick{0, 200'000'000};
  while (sigtimedwait(&stop, nullptr, &tick) < 0) {
    if (!log.is_open()) continue;
    const auto seen = server.requests();
    for (; logged < seen.size(); ++logged)
      log << seen[logged].method << ' ' << seen[logged].path << ' ' << seen[logged].body << '\n';
    log.flush();
  }
  server.stop();
  return 0;
}
