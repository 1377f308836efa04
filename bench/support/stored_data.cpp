/*
 * Builds chat histories and knowledge bases in memory for benchmarks to encode, decode, save and
 * search. Each maker seeds its own generator with a constant and passes it through the helpers for
 * ids and prose, so equal arguments give equal data on the same standard library. The order of the
 * draws is part of the result: one more or one fewer shifts every random value after it. A history
 * can then be turned into a snapshot, which holds its own copies of the sessions.
 */
#include "support/stored_data.h"

#include <iterator>
#include <memory>
#include <random>

#include "base/files.h"
#include "base/time.h"
#include "base/utf8.h"

namespace parlenza::bench {
namespace {

// Texts as conversations hold them: questions, Markdown replies with code and
// characters that must be escaped, and multi-byte text.
const char* const kQuestions[] = {
    "Can you summarise the attached notes and list the three most important action items?",
    "Why does `std::vector<bool>` behave differently from other vectors? Show an example.",
    "Translate to German: \"The meeting moved to Thursday & the room is 4<b>.\"",
};
// makeHistory picks from this array and from kQuestions with a literal % 3, so neither may have
// fewer than three entries, and a fourth would go unused.
const char* const kReplies[] = {
    "Sure! Here is a short summary of the notes you pasted.\n\n## Key points\n\n1. The release "
    "moves to **March 7**, because the installer still fails on older machines.\n2. Marketing "
    "needs the final screenshots a week earlier than planned.\n3. Support wants a known-issues "
    "page before launch.\n\n## Action items\n\n- Fix the installer on older machines (owner: "
    "Dana)\n- Send screenshots by Feb 28 (owner: Luis)\n- Draft the known-issues page (owner: "
    "Mei)\n\nLet me know if you want this as a table instead.",
    "`std::vector<bool>` is a specialisation that packs bits, so `operator[]` returns a proxy "
    "object rather than a `bool&`:\n\n```cpp\nstd::vector<bool> flags(8);\nauto& f = flags[0];  "
    "// error: cannot bind a reference to the proxy\nauto g = flags[0];   // g is "
    "std::vector<bool>::reference\nif (a < b && c > d) g = true;\n```\n\nUse "
    "`std::vector<char>` or `std::bitset` when you need real references or contiguous bools.",
    "Gern: \"Das Treffen wurde auf Donnerstag verschoben & der Raum ist 4<b>.\" — übrigens, "
    "日本語でも書けます 🎉. Der Satz bleibt sonst unverändert.",
};

// Two 64-bit draws give 16 hex digits each, lowest four bits first: a draw ending in 0x2f starts
// its half with "f2".
std::string hexId(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (int half = 0; half < 2; ++half) {
    uint64_t bits = rng();
    for (int i = 0; i < 16; ++i, bits >>= 4)
      id[static_cast<std::size_t>(half * 16 + i)] = kHex[bits & 15];
  }
  return id;
}

// Prose as imported documents hold it: sentences of common words, some
// punctuation and quotes, a paragraph break now and then, a little non-ASCII.
std::string prose(std::mt19937_64& rng, std::size_t bytes) {
  static const char* const kWords[] = {
      "the",       "knowledge", "base",    "holds",    "documents", "of",       "every",
      "length",    "and",       "a",       "model",    "reads",     "them",     "quarterly",
      "report",    "revenue",   "grew",    "while",    "costs",     "fell",     "customers",
      "asked",     "for",       "support", "in",       "their",     "own",      "language",
      "naïve",     "café",      "Zürich",  "estimate", "project",   "deadline", "team",
      "\"draft\"", "review",    "(annex)", "section",  "3.2",       "figures",  "show"};
  static const char* const kEnds[] = {". ", "! ", "? ", ".\n\n", "; ", ", "};
  std::string text;
  text.reserve(bytes + 64);
  // Stops at the first sentence end at or past the wanted size and doesn't trim, so the text may
  // be somewhat longer than asked, but no multi-byte character is cut. Zero bytes gives an empty
  // text.
  while (text.size() < bytes) {
    // 6 to 23 words per sentence.
    const int n = 6 + static_cast<int>(rng() % 18);
    for (int i = 0; i < n; ++i) {
      if (i) text += ' ';
      text += kWords[rng() % std::size(kWords)];
    }
    text += kEnds[rng() % std::size(kEnds)];
  }
  return text;
}

}  // namespace

chat::ChatHistoryFile makeHistory(int sessions, int messages) {
  std::mt19937_64 rng(1765621622);
  chat::ChatHistoryFile file;
  const base::Timestamp t = base::Timestamp::fromUnixWithOffset(1765621622, 123456700, 3600);
  for (int s = 0; s < sessions; ++s) {
    chat::ChatSession session;
    session.id = hexId(rng);
    // 47 bytes plus the dots make 50. The questions are longer than that and plain ASCII, so a cut
    // by bytes cannot split a character.
    session.title = std::string(kQuestions[s % 3]).substr(0, 47) + "...";
    // Each session starts 1,000 seconds before the previous one, so the newest comes first.
    session.created = t.addSeconds(-s * 1000);
    session.messages.reserve(static_cast<std::size_t>(messages));
    for (int m = 0; m < messages; ++m) {
      // Messages follow 7 seconds apart: session 2, message 3 lies at -2000 + 21 = -1979 seconds.
      // Sessions stay apart in time up to 143 messages; message index 143 would land 1,001 seconds
      // on, past the start of the next newer session.
      base::Timestamp when = t.addSeconds(-s * 1000 + m * 7);
      // The remainder keeps the fraction below one second, which also fits an int32_t. Varied
      // digits keep the timestamps from all looking alike.
      when.nanos = static_cast<int32_t>(rng() % 1'000'000'000);
      session.messages.push_back({m % 2 ? chat::kRoleAssistant : chat::kRoleUser,
                                  m % 2 ? kReplies[(s + m) % 3] : kQuestions[(s + m) % 3], when});
    }
    file.sessions.push_back(std::move(session));
  }
  // With no sessions there is no front element, and the current id keeps its default.
  if (!file.sessions.empty()) file.currentSessionID = file.sessions.front().id;
  return file;
}

chat::HistorySnapshot snapshotOf(const chat::ChatHistoryFile& file) {
  chat::HistorySnapshot snap;
  snap.currentSessionID = file.currentSessionID;
  // Copies each session into its own shared, constant object, so the snapshot stays valid after
  // the file is changed or destroyed.
  for (const chat::ChatSession& s : file.sessions)
    snap.sessions.push_back(std::make_shared<const chat::ChatSession>(s));
  return snap;
}

kb::MetadataFile makeKnowledgeBase(int documents, int chunksPerDocument, int dim,
                                   std::size_t documentBytes, const std::string& folder) {
  // One generator feeds ids, prose, times, chunk lengths and embeddings in turn, so changing the
  // dimension also changes the later documents.
  std::mt19937_64 rng(42);
  // Embedding values of text models cluster around zero with a few larger ones.
  std::normal_distribution<float> value(0.0f, 0.6f);
  kb::MetadataFile m;
  const base::Timestamp t = base::Timestamp::fromUnixWithOffset(1765621622, 0, 3600);
  for (int d = 0; d < documents; ++d) {
    kb::KnowledgeDoc doc;
    doc.id = hexId(rng);
    doc.title = "report-" + std::to_string(d) + ".pdf";
    doc.content = prose(rng, documentBytes);
    base::Timestamp created = t.addSeconds(d * 60);
    created.nanos = static_cast<int32_t>(rng() % 1'000'000'000);
    doc.createdAt = created;
    doc.source = "/home/user/Documents/reports/" + doc.title;
    for (int c = 0; c < chunksPerDocument; ++c) {
      kb::ChunkEmbedding chunk;
      chunk.docId = doc.id;
      chunk.chunkIndex = c;
      // Chunks are cut from the document's own text at sentence ends.
      const std::string_view text = doc.content;
      // Chunk c starts at byte c * 500, moved back if that falls inside a character; chunk 3
      // starts at 1500 or just before. For every chunk to have text, documentBytes should be above
      // (chunksPerDocument - 1) * 500.
      const std::size_t from =
          base::utf8BoundaryAtOrBefore(text, static_cast<std::size_t>(c) * 500);
      const std::string_view rest = text.substr(from);
      // Takes at most 480 to 499 bytes, again ending on a character boundary. That is less than
      // the step of 500, so neighbouring chunks don't overlap.
      chunk.chunkText = rest.substr(0, base::utf8BoundaryAtOrBefore(rest, 480 + rng() % 20));
      chunk.embedding.resize(static_cast<std::size_t>(dim));
      for (float& x : chunk.embedding) x = value(rng);
      m.chunks.push_back(std::move(chunk));
    }
    // The document is moved only after its chunks are made, because they read its id and view its
    // content.
    m.documents.push_back(std::move(doc));
  }
  // Only records the path; no index is written here.
  m.indexPath = base::joinPath(folder, "annoy.index");
  m.embeddingModel = "nomic-embed-text";
  m.vectorDim = dim;
  return m;
}

}  // namespace parlenza::bench
