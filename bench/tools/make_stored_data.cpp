// Writes the stored data of a heavy user into a folder laid out as beside the
// executable: chat_history.json and knowledge_base/metadata.json (no index file,
// so the program builds its index from the stored embeddings).
//
//   make_stored_data FOLDER [--history SESSIONSxMESSAGES] [--knowledge DOCUMENTSxCHUNKS]
//
// Without options both are written at the defaults (1000x50 and 1000x5000).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.h"
#include "chat/history_codec.h"
#include "kb/metadata.h"
#include "support/stored_data.h"

using namespace parlenza;

namespace {

// Splits at the first 'x', so "1000x50" gives a = 1000 and b = 50. A half without leading digits
// reads as 0, and negative counts are refused. The outputs may already be overwritten when this
// returns false, so the caller must not go on with them.
bool parsePair(std::string_view text, int& a, int& b) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return false;
  a = std::atoi(std::string(text.substr(0, x)).c_str());
  b = std::atoi(std::string(text.substr(x + 1)).c_str());
  return a >= 0 && b >= 0;
}

// Hands back exit status 2 for main to return, which keeps a bad command line apart from the 1 of
// a failed write.
int usage() {
  std::fprintf(stderr,
               "usage: make_stored_data FOLDER [--history SESSIONSxMESSAGES] "
               "[--knowledge DOCUMENTSxCHUNKS]\n");
  return 2;
}

bool write(const std::string& path, const std::string& bytes) {
  if (auto st = base::saveFileAtomically(path, bytes); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return false;
  }
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string folder = argv[1];
  // -1 marks a part that was not asked for; 0 is a valid count and still writes its file.
  int sessions = -1, messages = 0, documents = -1, chunks = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Both options take a value, so a last argument standing alone is refused whatever it says.
    if (i + 1 >= argc) return usage();
    if (arg == "--history") {
      if (!parsePair(argv[++i], sessions, messages)) return usage();
    } else if (arg == "--knowledge") {
      if (!parsePair(argv[++i], documents, chunks)) return usage();
    } else {
      return usage();
    }
  }
  // Applies only when neither option was given: naming one part leaves the other unwritten.
  if (sessions < 0 && documents < 0) {
    sessions = bench::kHistorySessions;
    messages = bench::kHistoryMessages;
    documents = bench::kKbDocuments;
    // A total over all documents, as on the command line: 1000 * 5 = 5000.
    chunks = bench::kKbDocuments * bench::kKbChunksPerDocument;
  }
  if (auto st = base::makeDirectories(folder); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  if (sessions >= 0 && !write(base::joinPath(folder, "chat_history.json"),
                              chat::encodeChatHistory(bench::makeHistory(sessions, messages))))
    return 1;
  if (documents >= 0) {
    const std::string kbDir = base::joinPath(folder, "knowledge_base");
    if (auto st = base::makeDirectories(kbDir); !st) {
      std::fprintf(stderr, "%s\n", st.error().message().c_str());
      return 1;
    }
    // Whole division drops the remainder: 1000x5500 gives 5 chunks each, 5000 in all. Zero
    // documents would otherwise divide by zero.
    const int perDocument = documents > 0 ? chunks / documents : 0;
    if (!write(base::joinPath(kbDir, "metadata.json"),
               kb::encodeMetadata(bench::makeKnowledgeBase(documents, perDocument, bench::kKbDim,
                                                           bench::kKbDocumentBytes, kbDir))))
      return 1;
  }
  return 0;
}
