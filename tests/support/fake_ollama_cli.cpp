// A stand-in for the model server's command-line program, for tests. No Qt.
//
// Behaviour comes from the environment:
//   FAKE_OLLAMA_STATE      file with the installed models, one per line; pull and create
//                          add to it. When unset or missing, FAKE_OLLAMA_MODELS is used.
//   FAKE_OLLAMA_MODELS     installed models, comma-separated (default "llama3.2:1b").
//   FAKE_OLLAMA_PULLABLE   models that pull can fetch, comma-separated
//                          (default "llama3.2:1b,llama3.2:3b,qwen2.5:0.5b,phi3,nomic-embed-text").
//   FAKE_OLLAMA_STEP_MS    pause between the progress lines of pull and create.
//   FAKE_OLLAMA_VERSION_EXIT, FAKE_OLLAMA_LIST_EXIT   exit status of --version and list.
//   FAKE_OLLAMA_CREATE_FAIL  when set, create fails with this text.
//   FAKE_OLLAMA_CREATE_SEEN  file to which create appends the model description it read.
//   FAKE_OLLAMA_LOG        file to which each run appends one line with its arguments.
//   FAKE_OLLAMA_SERVE_HTTP when set, serve answers HTTP on the port of OLLAMA_HOST
//                          (default 11434) with the installed models.
//   FAKE_OLLAMA_SERVE_DELAY_MS  pause before serve begins to listen.
//   FAKE_OLLAMA_SERVE_UNTIL  a file: serve ends once it no longer exists (so a server that
//                          a test started ends with the test's temporary folder).
//   FAKE_OLLAMA_PIDS       file to which each run appends "<pid> <arguments>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/fake_ollama.h"

namespace {

std::string env(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

std::vector<std::string> splitList(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep || c == '\n' || c == '\r') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string withTag(const std::string& name) {
  return name.find(':') == std::string::npos ? name + ":latest" : name;
}

bool sameModel(const std::string& a, const std::string& b) {
  return withTag(a) == withTag(b);
}

std::vector<std::string> installedModels() {
  std::string state = env("FAKE_OLLAMA_STATE");
  if (!state.empty()) {
    std::ifstream in(state, std::ios::binary);
    if (in) {
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return splitList(data, '\n');
    }
  }
  return splitList(env("FAKE_OLLAMA_MODELS", "llama3.2:1b"), ',');
}

void addInstalled(const std::string& model) {
  std::string state = env("FAKE_OLLAMA_STATE");
  if (state.empty()) return;
  auto models = installedModels();
  for (const auto& m : models)
    if (sameModel(m, model)) return;
  models.push_back(withTag(model));
  std::ofstream out(state, std::ios::binary | std::ios::trunc);
  for (const auto& m : models) out << m << "\n";
}

void step() {
  int ms = std::atoi(env("FAKE_OLLAMA_STEP_MS", "0").c_str());
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string shortId(const std::string& name) {
  unsigned long long h = 1469598103934665603ULL;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", h);
  return std::string(buf).substr(0, 12);
}

std::string padded(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + "    " : s + std::string(width - s.size(), ' ');
}

int list() {
  int code = std::atoi(env("FAKE_OLLAMA_LIST_EXIT", "0").c_str());
  if (code != 0) {
    std::cerr << "Error: could not connect to ollama app, is it running?\n";
    return code;
  }
  std::cout << padded("NAME", 30) << padded("ID", 16) << padded("SIZE", 10) << "MODIFIED\n";
  for (const auto& m : installedModels())
    std::cout << padded(m, 30) << padded(shortId(m), 16) << padded("1.3 GB", 10) << "2 weeks ago\n";
  return 0;
}

int pull(const std::string& model) {
  auto pullable = splitList(
      env("FAKE_OLLAMA_PULLABLE", "llama3.2:1b,llama3.2:3b,qwen2.5:0.5b,phi3,nomic-embed-text"),
      ',');
  std::cout << "pulling manifest" << std::endl;
  step();
  bool known = false;
  for (const auto& p : pullable) known = known || sameModel(p, model);
  if (!known) {
    std::cerr << "Error: pull model manifest: file does not exist" << std::endl;
    return 1;
  }
  for (int pct : {0, 25, 50, 75, 100}) {
    std::cout << "pulling " << shortId(model) << ": " << pct << "% 1.3 GB" << std::endl;
    step();
  }
  std::cout << "verifying sha256 digest" << std::endl;
  std::cout << "writing manifest" << std::endl;
  addInstalled(model);
  std::cout << "success" << std::endl;
  return 0;
}

int create(const std::vector<std::string>& args) {
  // create <model> -f <file>
  if (args.size() < 4 || args[2] != "-f") {
    std::cerr << "Error: usage: ollama create MODEL -f FILE" << std::endl;
    return 1;
  }
  std::ifstream in(args[3], std::ios::binary);
  if (!in) {
    std::cerr << "Error: open " << args[3] << ": no such file or directory" << std::endl;
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("FROM ") == std::string::npos) {
    std::cerr << "Error: no FROM line for the model was specified" << std::endl;
    return 1;
  }
  if (std::string seen = env("FAKE_OLLAMA_CREATE_SEEN"); !seen.empty())
    std::ofstream(seen, std::ios::app) << text;
  std::string failure = env("FAKE_OLLAMA_CREATE_FAIL");
  std::cout << "gathering model components" << std::endl;
  step();
  if (!failure.empty()) {
    std::cerr << "Error: " << failure << std::endl;
    return 1;
  }
  std::cout << "copying file sha256:" << shortId(text) << " 100%" << std::endl;
  step();
  std::cout << "parsing GGUF" << std::endl;
  std::cout << "writing manifest" << std::endl;
  addInstalled(args[1]);
  std::cout << "success" << std::endl;
  return 0;
}

int serve() {
  std::unique_ptr<parlenza::test::FakeOllama> server;
  std::string host = env("OLLAMA_HOST");
  int port = 11434;
  if (auto colon = host.rfind(':'); colon != std::string::npos)
    port = std::atoi(host.c_str() + colon + 1);
  if (int delay = std::atoi(env("FAKE_OLLAMA_SERVE_DELAY_MS", "0").c_str()); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (!env("FAKE_OLLAMA_SERVE_HTTP").empty()) {
    server = std::make_unique<parlenza::test::FakeOllama>(port);
    if (!server->running()) {
      std::cerr << "Error: listen tcp 127.0.0.1:" << port << ": bind: address already in use"
                << std::endl;
      return 1;
    }
    std::vector<parlenza::test::FakeModel> models;
    for (const auto& m : installedModels()) {
      parlenza::test::FakeModel fm;
      fm.name = m;
      models.push_back(fm);
    }
    server->setModels(std::move(models));
  }
  std::cerr << "Listening on 127.0.0.1:" << port << std::endl;
  const std::string until = env("FAKE_OLLAMA_SERVE_UNTIL");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!until.empty() && !std::ifstream(until)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::string log = env("FAKE_OLLAMA_LOG"); !log.empty()) {
    std::ofstream out(log, std::ios::app);
    for (std::size_t i = 0; i < args.size(); ++i) out << (i ? " " : "") << args[i];
    out << "\n";
  }
  if (std::string pids = env("FAKE_OLLAMA_PIDS"); !pids.empty()) {
    std::ofstream out(pids, std::ios::app);
    out << ::getpid();
    for (const auto& a : args) out << " " << a;
    out << "\n";
  }
  if (args.empty()) {
    std::cout << "Usage:\n  ollama [command]\n";
    return 0;
  }
  const std::string& cmd = args[0];
  if (cmd == "--version" || cmd == "-v") {
    int code = std::atoi(env("FAKE_OLLAMA_VERSION_EXIT", "0").c_str());
    std::cout << "ollama version is 0.12.6" << std::endl;
    return code;
  }
  if (cmd == "list" || cmd == "ls") return list();
  if (cmd == "pull") {
    if (args.size() < 2) {
      std::cerr << "Error: accepts 1 arg(s), received 0" << std::endl;
      return 1;
    }
    return pull(args[1]);
  }
  if (cmd == "create") return create(args);
  if (cmd == "serve") return serve();
  std::cerr << "Error: unknown command \"" << cmd << "\" for \"ollama\"" << std::endl;
  return 1;
}
