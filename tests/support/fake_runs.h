#pragma once

// What the fake command-line program did, and the processes it left.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_ollama.h"
#include "support/temp_dir.h"

namespace parlenza::test {

/**
 * A port where nothing listens (for now). It is taken below the range the kernel hands
 * out by itself: every server the tests start meanwhile gets its port from the kernel, so
 * none of them can take this one before the program under test binds it. A random start
 * keeps two tests that ask at the same moment apart.
 */
inline int freePort() {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(20000, 29999);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = pick(random);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  FakeOllama probe;
  const int port = probe.port();
  probe.stop();
  return port;
}

/** The runs of the fake command-line program recorded in FAKE_OLLAMA_PIDS: pid and
 *  arguments. */
inline std::vector<std::pair<int, std::string>> fakeRuns(const std::string& pidsFile) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(readFile(pidsFile).value_or(""));
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    out.emplace_back(std::atoi(line.c_str()),
                     space == std::string::npos ? "" : line.substr(space + 1));
  }
  return out;
}

/** Whether a process runs (a zombie does not). */
inline bool processAlive(int pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');
  return close == std::string::npos || all.size() < close + 3 || all[close + 2] != 'Z';
}

/** Ends the servers that the fake program's "serve" started (recorded in `pidsFile`). */
inline void endFakeServers(const std::string& pidsFile) {
  for (const auto& [pid, args] : fakeRuns(pidsFile))
    if (args == "serve" && processAlive(pid)) ::kill(pid, SIGTERM);
}

/** Names of the files and folders directly in `dir`, sorted. */
inline std::vector<std::string> listDir(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace parlenza::test
