/*
 * Exercises the knowledge base from its metadata file up to retrieval. The first part compares the
 * JSON readers with each other and the writer with a reference layout; the rest drives a
 * KnowledgeBase in a fresh scratch folder through loading, adding, deleting and retrieving. A fake
 * embedder maps the first word of a text to a chosen vector, so the nearest chunk can be worked
 * out by hand. Two files matter on disk: adding writes the index but leaves saving the metadata to
 * the caller, while deleting writes both, and a step that fails must leave documents, chunks and
 * index agreeing.
 */
#include "kb/knowledge_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "base/json_writer.h"
#include "base/strings.h"
#include "kb/index_file.h"
#include "kb/metadata.h"
#include "kb_test_util.h"

namespace parlenza::kb {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::ScratchDir;
using test::writeBytes;

/** Embeds a text as the vector registered for its first word; counts calls; can fail. */
class FakeEmbedder {
 public:
  // The key is the text up to the first space, so a chunk "A0 xxx" and a question "A0" get the
  // same vector and match exactly.
  std::map<std::string, std::vector<float>> vectors;
  int failAtCall = 0;               // 1-based; 0 never
  std::function<void(int)> onCall;  // runs before answering

  Embedder fn() {
    // The returned function keeps a pointer to this object, so the FakeEmbedder must outlive
    // whatever still calls it.
    return [this](const std::string& text) -> base::Result<std::vector<float>> {
      int n;
      {
        // The lock covers only the recording and the numbering. It is released before onCall runs,
        // so a hook may use calls() without blocking on a mutex its own thread holds.
        std::lock_guard lock(mutex_);
        calls_.push_back(text);
        n = static_cast<int>(calls_.size());
      }
      if (onCall) onCall(n);
      if (n == failAtCall) return base::Error("model not found", base::ErrorKind::HttpStatus);
      // When there is no space, find gives npos and substr returns the whole text.
      const std::string word = text.substr(0, text.find(' '));
      auto it = vectors.find(word);
      if (it != vectors.end()) return it->second;
      // Unregistered words get a vector that depends on their length alone, so "First" and "Other"
      // would be the same to the search. Tests that need to tell texts apart have to register
      // them.
      return std::vector<float>{static_cast<float>(word.size()), 1.0f, 0.5f, 0.25f};
    };
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct StatusLog {
  std::vector<std::string> texts;
  StatusCallback fn() {
    // There is no lock here, so one log must not be shared by calls on several threads.
    return [this](const std::string& t) { texts.push_back(t); };
  }
};

/** A sentence long enough (over 250 bytes) to be a chunk of its own. */
std::string longSentence(const std::string& tag) {
  // The tag stands first and is followed by a space, which makes it the word the fake embedder
  // looks up. The full stop only ends the sentence and is missing from the chunk's text.
  return tag + " " + std::string(300, 'x') + ".";
}

KnowledgeDoc doc(std::string id, std::string title, std::string content) {
  KnowledgeDoc d;
  d.id = std::move(id);
  d.title = std::move(title);
  d.content = std::move(content);
  // A fraction of a second and an offset of one hour are included, so comparing documents after a
  // save also covers those parts of the time.
  d.createdAt = base::Timestamp::fromUnixWithOffset(1765621622, 500000000, 3600);
  d.source = "manual";
  return d;
}

std::string fixture(const char* name) {
  auto bytes = readBytes(test::fixturesDir() / name);
  // The check does not end the test: a missing fixture is reported and an empty string is used
  // from there on.
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or("");
}

// ---- the file ----

TEST(MetadataFile, ReferenceFilesRoundTripByteForByte) {
  for (const char* name : {"metadata.json", "metadata_after_last_delete.json"}) {
    const std::string original = fixture(name);
    auto decoded = decodeMetadata(original);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().message();
    // Decoding and encoding again must restore every byte, which pins key order, spacing and
    // number notation as well as the values.
    EXPECT_EQ(encodeMetadata(*decoded), original) << name;
  }
  auto m = decodeMetadata(fixture("metadata.json"));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->documents.size(), 1u);
  EXPECT_EQ(m->documents[0].content, "Alpha. Beta!");
  EXPECT_EQ(base::formatRfc3339Nano(m->documents[0].createdAt),
            "2025-12-13T11:27:02.1234567+01:00");
  ASSERT_EQ(m->chunks.size(), 1u);
  // The two ends of the float range are checked by value: the smallest subnormal here and the
  // largest finite number below.
  EXPECT_EQ(m->chunks[0].embedding[4], 1e-45f);
  EXPECT_EQ(m->chunks[0].embedding[7], 3.4028235e38f);
  EXPECT_EQ(m->vectorDim, 768);

  auto after = decodeMetadata(fixture("metadata_after_last_delete.json"));
  ASSERT_TRUE(after);
  // After the last deletion the file holds an empty list for documents but null for chunks. The
  // two flags remember which was which, so that encoding can write the same form again.
  EXPECT_FALSE(after->documentsNull);
  EXPECT_TRUE(after->chunksNull);
}

TEST(MetadataFile, NullAndEmptyReadTheSame) {
  // Null, an empty list and a missing key all have to decode without error, also inside a document
  // or chunk, and unknown keys are passed over.
  for (const char* text : {R"({"documents": null, "chunks": []})",
                           R"({"documents": [], "chunks": null})", R"({"index_path": "x"})",
                           R"({"documents": [{"id": "a", "created_at": null, "extra": 1}],
                               "chunks": [{"doc_id": "a", "embedding": null}], "vector_dim": null})"}) {
    auto m = decodeMetadata(text);
    ASSERT_TRUE(m) << text << ": " << m.error().message();
    // A missing dimension stays 0 at this level; turning it into 768 is left to
    // KnowledgeBase::load, which has its own test below.
    EXPECT_EQ(m->vectorDim, 0) << text;
    EXPECT_LE(m->documents.size(), 1u);
    for (const auto& c : m->chunks) EXPECT_TRUE(c.embedding.empty());
  }
}

TEST(MetadataFile, WrongTypesAreDecodeErrors) {
  // The number rows sit just outside what the fields can hold. 1e39 is above the largest float,
  // about 3.4e38; 9223372036854775808 is 2^63, one more than a signed 64-bit number takes;
  // 18446744073709551615 is 2^64 - 1 and would turn into -1 if it were merely cast.
  for (const char* text :
       {"", "[]", "{\"documents\": [", R"({"documents": "x"})", R"({"documents": [1]})",
        R"({"chunks": [{"chunk_index": 1.5}]})", R"({"chunks": [{"embedding": ["a"]}]})",
        R"({"chunks": [{"embedding": [1e39]}]})", R"({"documents": [{"created_at": "yesterday"}]})",
        R"({"vector_dim": "768"})", R"({"documents": [{"title": 7}]})",
        R"({"vector_dim": 9223372036854775808})",
        R"({"chunks": [{"chunk_index": 18446744073709551615}]})"}) {
    auto m = decodeMetadata(text);
    ASSERT_FALSE(m) << text;
    EXPECT_TRUE(m.error().is(base::ErrorKind::Decode)) << text;
  }
}

// The same file with one more member at the top that the fast parser refuses
// (invalid UTF-8 in its key), so that the lenient reader decodes all of it.
std::string forLenientReader(std::string text) {
  const auto brace = text.find('{');
  // Text without an opening brace has no place for the extra member and comes back empty, so the
  // helper suits only inputs that contain an object.
  if (brace == std::string::npos) return {};
  const auto next = text.find_first_not_of(" \t\r\n", brace + 1);
  // The comma is left out when the object is empty: "{}" must become an object with one member,
  // and a trailing comma would turn a good file into a broken one.
  text.insert(brace + 1,
              next != std::string::npos && text[next] == '}' ? "\"\xff\": 0" : "\"\xff\": 0, ");
  return text;
}

void expectSameFile(const MetadataFile& fast, const MetadataFile& lenient) {
  EXPECT_EQ(fast.documents, lenient.documents);
  EXPECT_EQ(fast.documentsNull, lenient.documentsNull);
  EXPECT_EQ(fast.chunksNull, lenient.chunksNull);
  EXPECT_EQ(fast.indexPath, lenient.indexPath);
  EXPECT_EQ(fast.embeddingModel, lenient.embeddingModel);
  EXPECT_EQ(fast.vectorDim, lenient.vectorDim);
  // The sizes must agree before the loop indexes both lists. On a mismatch ASSERT returns from
  // this helper only, so the caller carries on with its next text.
  ASSERT_EQ(fast.chunks.size(), lenient.chunks.size());
  for (std::size_t i = 0; i < fast.chunks.size(); ++i) {
    const ChunkEmbedding& a = fast.chunks[i];
    const ChunkEmbedding& b = lenient.chunks[i];
    EXPECT_EQ(a.docId, b.docId);
    EXPECT_EQ(a.chunkIndex, b.chunkIndex);
    EXPECT_EQ(a.chunkText, b.chunkText);
    ASSERT_EQ(a.embedding.size(), b.embedding.size());
    // Bit for bit: -0 and +0 compare equal but are written differently.
    for (std::size_t k = 0; k < a.embedding.size(); ++k)
      ASSERT_EQ(std::bit_cast<uint32_t>(a.embedding[k]), std::bit_cast<uint32_t>(b.embedding[k]))
          << "chunk " << i << " value " << k << ": " << a.embedding[k];
  }
}

void expectSameMeaning(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 200));
  // The same text is decoded twice, once as it stands and once with the member that pushes it to
  // the lenient reader. Both must succeed or both fail, and a failure must carry the same message,
  // so users see no difference by reader.
  auto fast = decodeMetadata(text);
  auto lenient = decodeMetadata(forLenientReader(text));
  ASSERT_EQ(fast.ok(), lenient.ok())
      << (fast.ok() ? lenient.error().message() : fast.error().message());
  if (!fast.ok()) {
    EXPECT_EQ(fast.error().message(), lenient.error().message());
    return;
  }
  expectSameFile(*fast, *lenient);
}

// Both readers must give every file the same meaning, the same error for a damaged
// one, and the same float for every number text.
TEST(MetadataFile, FastAndLenientReadersDecodeAlike) {
  std::string reference = fixture("metadata.json");
  // Whole numbers beyond 64 bits are left to the lenient reader; in the exponent
  // form the fast one reads the same value.
  const auto big = reference.find("100000000000000000000");
  ASSERT_NE(big, std::string::npos);
  // The number is a 1 with 20 zeros, 21 characters, which is why 21 are replaced. A different
  // count would damage the text next to it.
  reference.replace(big, 21, "1e+20");
  // The list mixes good files with damaged ones, because the readers have to agree on errors too.
  // Among the numbers, 16777217 is 2^24 + 1, the first whole number a float cannot hold, so both
  // must round it alike, and the repeated keys must resolve to the same value.
  for (const std::string& text : {
           reference,
           fixture("metadata_after_last_delete.json"),
           std::string(R"({"documents": null, "chunks": [], "vector_dim": null})"),
           std::string(R"({"documents": [{"id": "a", "created_at": null, "extra": 1}],
                           "chunks": [{"doc_id": "a", "embedding": null}]})"),
           std::string(R"({"chunks": [{"embedding": [0, -0, -0.0, 1, 1.0, 1e0, 5e-324, 1e-46,
                           3.4028235677973366e38, 3.4028235677973367e38, -7, 9223372036854775807,
                           9223372036854775808, 18446744073709551615, 0.30000000000000004,
                           16777217, 1.00000005960464477550]}]})"),
           std::string(R"({"chunks": [{"chunk_index": 3, "chunk_index": 4}], "vector_dim": 1,
                           "vector_dim": -5})"),
           std::string(R"({"chunks": [{"embedding": [1e39]}]})"),
           std::string(R"({"chunks": [{"embedding": [1, "a"]}]})"),
           std::string(R"({"chunks": [{"chunk_index": 1.5}]})"),
           std::string(R"({"vector_dim": 9223372036854775808})"),
           std::string(R"({"documents": [{"created_at": "yesterday"}]})"),
           std::string(R"({"documents": [{}, 1]})"),
           std::string(R"({"documents": {}, "chunks": 1})"),
       })
    expectSameMeaning(text);

  // Random float32 values of every magnitude the fast reader takes whole (not the
  // plain-notation whole numbers from 2^64 up); the file also reads back byte for byte.
  std::mt19937 rng(2024);
  MetadataFile m;
  m.vectorDim = 768;
  for (int c = 0; c < 20; ++c) {
    ChunkEmbedding chunk{"d", c, "text", {}};
    // The loop counts accepted values, not draws, so each chunk ends with exactly 1000 floats
    // however many candidates are rejected.
    while (chunk.embedding.size() < 1000) {
      // Random bits taken as a float reach all exponents and both signs evenly, where a random
      // number from a range would hardly ever be tiny. They also form NaN and infinity, which the
      // next test for finite values drops.
      const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
      const float a = std::fabs(f);
      if (std::isfinite(f) && (a < 1.8e19f || a >= 1e21f)) chunk.embedding.push_back(f);
    }
    m.chunks.push_back(std::move(chunk));
  }
  const std::string text = encodeMetadata(m);
  expectSameMeaning(text);
  auto back = decodeMetadata(text);
  ASSERT_TRUE(back);
  // Writing what was read must give the same text, so each of the 20000 numbers was printed with
  // enough digits to come back as the same float.
  EXPECT_EQ(encodeMetadata(*back), text);
}

// The quick reader takes files of the saved shape and gives up on anything else;
// whatever it takes, it must read exactly as the general way does.
TEST(MetadataFile, QuickReaderTakesTheSavedShapeAndReadsItAsTheGeneralWay) {
  std::string reference = fixture("metadata.json");
  const auto big = reference.find("100000000000000000000");
  // Should the fixture lose this number, the test ends here; replacing at npos would throw.
  ASSERT_NE(big, std::string::npos);
  reference.replace(big, 21, "1e+20");

  // A saved file with float32 values of every magnitude the fast parser reads
  // (whole numbers, in the plain notation below 1e21, only within 64 bits).
  std::mt19937 rng(77);
  MetadataFile random;
  // The title gathers what a JSON writer has to treat with care: a quote, a backslash, a line
  // break, a control character, U+2028 and characters of several bytes.
  random.documents.push_back({"d", "T\"\\\n\x01\u2028é日本", "", {}, "manual"});
  for (int c = 0; c < 10; ++c) {
    ChunkEmbedding chunk{"d", c, "text", {}};
    while (chunk.embedding.size() < 700) {
      const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
      const float a = std::fabs(f);
      // The limits differ by sign because whole numbers must fit 64 bits: negative ones reach only
      // to -2^63, about -9.2e18, while positive ones may go up to 2^64, about 1.8e19. From 1e21
      // the writer uses an exponent, and such values are fine again.
      if (std::isfinite(f) && (a < 9e18f || a >= 1e21f || (f > 0 && f < 1.8e19f)))
        chunk.embedding.push_back(f);
    }
    random.chunks.push_back(std::move(chunk));
  }
  // One empty embedding stands between filled ones, so a reader that carries values over from the
  // previous chunk is caught.
  random.chunks[3].embedding.clear();

  // Files in this list must be taken by the quick reader. A row that it merely may refuse belongs
  // in the second list, where giving up is allowed.
  const std::vector<std::string> taken = {
      reference,
      fixture("metadata_after_last_delete.json"),
      encodeMetadata(random),
      R"({"documents": null, "chunks": [], "vector_dim": null, "index_path": null})",
      R"({"documents":[{}],"chunks":[{},{"embedding":[]}]})",
      // Any order of the keys.
      R"({"vector_dim": 3, "chunks": [{"embedding": [1], "chunk_index": -2, "doc_id": "a"}],
          "embedding_model": "m", "documents": [{"source": "s", "created_at":
          "2025-12-13T11:27:02.1234567+01:00", "id": "x"}]})",
      // Whole numbers and fractions convert as the general way converts them.
      R"({"chunks": [{"embedding": [0, -0, -0.0, 1, 1.0, 1e0, 5e-324, 1e-46, 1.4e-45,
          3.4028235677973362e38, -3.4028235e38, -7, 9223372036854775807,
          -9223372036854775808, 9223372036854775808, 18446744073709551615,
          0.30000000000000004, 16777217, 1.00000005960464477, 2.5e-1, 1E2]}]})",
      // Escapes of every kind, in values.
      R"({"index_path": "a\"b\\c\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00", "embedding_model": ""})",
  };
  for (const std::string& text : taken) {
    SCOPED_TRACE(text.substr(0, 300));
    auto quick = detail::decodeMetadataQuick(text);
    auto general = detail::decodeMetadataGeneral(text);
    // The general result is asserted first because it serves as the measure; a row that it refuses
    // would be a mistake in the table.
    ASSERT_TRUE(general) << general.error().message();
    ASSERT_TRUE(quick) << "the quick reader gave up on a file of the saved shape";
    expectSameFile(*quick, *general);
  }

  // Unusual or broken files: the quick reader may give up (and must, where the
  // general way finds an error); what it does read, it reads the same.
  const std::vector<std::string> others = {
      // Repeated keys: the last one wins, even over a value of the wrong kind.
      R"({"vector_dim": 1, "vector_dim": null})",
      R"({"vector_dim": "x", "vector_dim": 5})",
      R"({"chunks": [{"chunk_index": 3, "chunk_index": 4}]})",
      R"({"chunks": [{"embedding": [1, 2], "embedding": null}]})",
      R"({"documents": [], "documents": [{"id": "b"}]})",
      // Unknown keys, and a known one written with an escape.
      R"({"extra": [1, {"a": [}], "vector_dim": 4})",
      R"({"extra": [1, {"a": 2}], "vector_dim": 4})",
      R"({"vector\u005fdim": 4})",
      R"({"documents": [{"id": "a", "more": {"x": null}}]})",
      // Invalid UTF-8 (repaired by the lenient reader), in a value and in a key.
      "{\"documents\": [{\"title\": \"a\xff\xfe\" \"b\"}]}",
      "{\"\xc3\": 1, \"vector_dim\": 2}",
      // Values the format cannot hold, or of the wrong kind.
      R"({"chunks": [{"embedding": [3.4028235677973366e38]}]})",
      R"({"chunks": [{"embedding": [-1e39]}]})",
      R"({"chunks": [{"embedding": [100000000000000000000]}]})",
      // More than 19 significant digits.
      R"({"chunks": [{"embedding": [1.00000005960464477550, -3.14159265358979323846e-3]}]})",
      R"({"chunks": [{"embedding": [1.000000059604644775, 12345678901234567.89]}]})",
      R"({"chunks": [{"embedding": [1, 2, 0.30000000000000000000001
          ]}]})",
      R"({"chunks": [{"embedding": [1, "a"]}]})",
      R"({"chunks": [{"embedding": [true]}]})",
      R"({"chunks": [{"embedding": [[1]]}]})",
      R"({"chunks": [{"embedding": {}}]})",
      R"({"chunks": [{"chunk_index": 1.5}]})",
      R"({"chunks": [{"chunk_index": 1e0}]})",
      R"({"chunks": [{"chunk_index": 9223372036854775808}]})",
      R"({"vector_dim": 18446744073709551615})",
      R"({"documents": [{"created_at": "yesterday"}]})",
      R"({"documents": [{"id": 7}]})",
      R"({"documents": [1]})",
      R"({"documents": {}})",
      R"({"chunks": "x"})",
      R"([])",
      R"("x")",
      // Not JSON at all.
      "",
      "{",
      R"({"documents": [)",
      R"({"documents": [])",
      R"({"vector_dim": 1} x)",
      R"({"vector_dim": 1} {})",
      R"({"vector_dim": 1}})",
      R"({"vector_dim": 1,})",
      R"({"vector_dim" 1})",
      R"({"vector_dim": 1 "index_path": "a"})",
      R"({"documents": [{"id": "a"},]})",
      R"({"chunks": [{"embedding": [1 2]}]})",
      R"({"chunks": [{"embedding": [1,]}]})",
      R"({"chunks": [{"embedding": [,1]}]})",
      R"({"chunks": [{"embedding": [01]}]})",
      R"({"chunks": [{"embedding": [1.]}]})",
      R"({"chunks": [{"embedding": [.5]}]})",
      R"({"chunks": [{"embedding": [+1]}]})",
      R"({"chunks": [{"embedding": [-]}]})",
      R"({"chunks": [{"embedding": [1e]}]})",
      R"({"chunks": [{"embedding": [NaN, Infinity]}]})",
      R"({"chunks": [{"embedding": [1]]}]})",
      R"({"chunks": [{"embedding": [1}]})",
      R"({"index_path": "a)",
      "{\"index_path\": \"a\x01b\"}",
      R"({"index_path": "\x"})",
      R"({"index_path": "\ud800"})",
      R"({"index_path": "\u12"})",
      R"({"index_path": nul})",
      R"({"index_path": 'a'})",
  };
  for (const std::string& text : others) {
    SCOPED_TRACE(text);
    auto quick = detail::decodeMetadataQuick(text);
    auto general = detail::decodeMetadataGeneral(text);
    if (!general) {
      // A refusal by the general way binds the quick one: a wrong file accepted here would be
      // loaded by decodeMetadata without an error.
      EXPECT_FALSE(quick) << "the quick reader took a file the general way refuses: "
                          << general.error().message();
      continue;
    }
    // Giving up is no failure, so only a result that exists is compared.
    if (quick) expectSameFile(*quick, *general);
  }
  // decodeMetadata gives the general way's result whichever reader took the file.
  for (const std::string& text : {taken[3], others[0], others[9], others[12]}) {
    // The rows are picked by position: a file of nulls, a repeated key, invalid UTF-8 in a title,
    // and -1e39, which is beyond a float. Inserting rows ahead of them in either list would
    // silently change what is checked here.
    auto a = decodeMetadata(text);
    auto b = detail::decodeMetadataGeneral(text);
    ASSERT_EQ(a.ok(), b.ok()) << text;
    if (a)
      expectSameFile(*a, *b);
    else
      EXPECT_EQ(a.error().message(), b.error().message());
  }
}

// The layout by the general writer's rules, which the reference files pin down.
std::string referenceEncoding(const MetadataFile& m) {
  // The calls follow the order of the keys in the file, and the result is compared as bytes, so
  // moving a key here or in the encoder breaks the match even though the JSON would mean the same.
  base::JsonWriter w;
  w.beginObject();
  w.key("documents");
  // The null flag counts only while the list is empty. A list that has gained entries is written
  // out in full, even if the flag is still set from loading.
  if (m.documentsNull && m.documents.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const KnowledgeDoc& d : m.documents) {
      w.beginObject();
      w.key("id");
      w.value(d.id);
      w.key("title");
      w.value(d.title);
      w.key("content");
      w.value(d.content);
      w.key("created_at");
      w.value(base::formatRfc3339Nano(d.createdAt));
      w.key("source");
      w.value(d.source);
      w.endObject();
    }
    w.endArray();
  }
  w.key("chunks");
  if (m.chunksNull && m.chunks.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const ChunkEmbedding& c : m.chunks) {
      w.beginObject();
      w.key("doc_id");
      w.value(c.docId);
      w.key("chunk_index");
      w.value(c.chunkIndex);
      w.key("chunk_text");
      w.value(c.chunkText);
      w.key("embedding");
      w.floatArray(c.embedding);
      w.endObject();
    }
    w.endArray();
  }
  w.key("index_path");
  w.value(m.indexPath);
  w.key("embedding_model");
  w.value(m.embeddingModel);
  w.key("vector_dim");
  w.value(m.vectorDim);
  w.endObject();
  return w.take();
}

TEST(MetadataFile, LayoutFollowsTheGeneralWriterAndStreamsInPieces) {
  MetadataFile empty;
  MetadataFile nulls;
  // With both flags set and nothing in the lists, this file must show null twice, where the one
  // above shows two empty lists.
  nulls.documentsNull = nulls.chunksNull = true;
  MetadataFile full;
  full.indexPath = "/kb/annoy.index";
  full.embeddingModel = "nomic-embed-text";
  full.vectorDim = -3;
  for (int d = 0; d < 300; ++d) {
    // The text grows by 40 characters per document, up to 299 * 40 = 11960, so entries of very
    // different size follow one another. The title holds characters that need escaping and the
    // byte FF, which is not valid UTF-8.
    full.documents.push_back(doc(std::string(32, 'a' + d % 6), "T\"<&>\u2028\xff",
                                 std::string(static_cast<std::size_t>(d) * 40, 'x') + "\n\t\x01é"));
    // Negative chunk numbers are included because the field is signed. The embedding starts empty
    // and gets d values below, so the first chunk keeps an empty list.
    full.chunks.push_back({full.documents.back().id, -d, "c \\ 日本", {}});
    for (int k = 0; k < d % 400; ++k)
      full.chunks.back().embedding.push_back(static_cast<float>(k - 200) * 0.37e-3f * d);
  }
  // These values sit around the places where the notation changes: 1e20 is written in plain digits
  // and 1e21 with an exponent. Negative zero has to keep its sign.
  full.chunks[1].embedding = {-0.0f, 1e-7f, 1e21f, 1e20f, 3.4028235e38f, 1e-45f, 100.0f};
  // Long lists, made in many batches on two threads and passed on in order.
  MetadataFile many;
  // 120 documents of at least 30000 characters make over 3.6 million bytes of content, well past
  // the size at which the check below expects more than one piece.
  for (int d = 0; d < 120; ++d)
    many.documents.push_back(doc(base::strprintf("%032d", d), base::strprintf("doc %d", d),
                                 std::string(30000 + static_cast<std::size_t>(d), 'a' + d % 26)));
  for (int c = 0; c < 4000; ++c) {
    many.chunks.push_back(
        {base::strprintf("%032d", c % 120), c, base::strprintf("chunk %d", c), {}});
    // Every value is different, c * 64 + k in thousandths, so batches passed on in the wrong order
    // would change the text.
    for (int k = 0; k < 64; ++k)
      many.chunks.back().embedding.push_back(static_cast<float>(c * 64 + k) * 1e-3f);
  }
  for (const MetadataFile* m : {&empty, &nulls, &full, &many}) {
    const std::string expected = referenceEncoding(*m);
    EXPECT_EQ(encodeMetadata(*m), expected);
    std::string streamed;
    int pieces = 0;
    ASSERT_TRUE(encodeMetadata(*m, [&](std::string_view piece) {
                  // The piece is copied at once, because a string_view does not own its characters
                  // and nothing here says they last beyond the call.
                  streamed += piece;
                  ++pieces;
                  // An empty Status means success and asks the encoder to go on.
                  return base::Status();
                }).ok());
    EXPECT_EQ(streamed, expected);
    // A large file comes in several pieces, so it is never held whole.
    EXPECT_EQ(pieces > 1, expected.size() > 2'000'000) << expected.size() << " " << pieces;
  }
  // The sink's error ends the encoding.
  int calls = 0;
  auto st = encodeMetadata(full, [&](std::string_view) {
    ++calls;
    return base::Status(base::Error("disk full", base::ErrorKind::Io));
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "disk full");
  // One call shows that the encoder passed on nothing more after the first piece was refused.
  EXPECT_EQ(calls, 1);
  // Also when it comes while the second thread makes batches.
  for (int failAt : {3, 4, 9}) {
    calls = 0;
    st = encodeMetadata(many, [&](std::string_view) {
      // The counter is raised before the comparison, so the sink fails on exactly the call
      // numbered failAt and accepts the earlier ones.
      return ++calls == failAt ? base::Status(base::Error("disk full", base::ErrorKind::Io))
                               : base::Status();
    });
    ASSERT_FALSE(st.ok());
    // The count must stop at the failing call: batches already prepared by then are dropped, not
    // delivered after the error.
    EXPECT_EQ(calls, failAt);
  }
}

// ---- loading ----

TEST(KnowledgeBaseLoad, MissingFileLeavesItEmpty) {
  ScratchDir dir;
  KnowledgeBase kb(dir.path().string());
  // A first start has no file, and load reports that as NotFound. The object stays usable with its
  // defaults, as the save below shows.
  const auto st = kb.load();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(base::ErrorKind::NotFound));
  EXPECT_EQ(kb.counts().documents, 0u);
  EXPECT_EQ(kb.vectorDim(), 768);
  EXPECT_FALSE(kb.hasIndex());
  // A fresh base writes empty lists, not null.
  ASSERT_TRUE(kb.save());
  EXPECT_TRUE(base::contains(readBytes(kb.metadataPath()).value_or(""),
                             "\"documents\": [],\n  \"chunks\": []"));
}

TEST(KnowledgeBaseLoad, MissingOrNonPositiveDimensionBecomes768) {
  // The three endings leave the dimension out, set it to zero and set it below zero; the first
  // makes a file without the key at all.
  for (const char* dimension : {"", ",\n  \"vector_dim\": 0", ",\n  \"vector_dim\": -4"}) {
    ScratchDir dir;
    writeBytes(dir.file("metadata.json"),
               std::string("{\n  \"documents\": [],\n  \"chunks\": []") + dimension + "\n}");
    KnowledgeBase kb(dir.path().string());
    ASSERT_TRUE(kb.load()) << dimension;
    EXPECT_EQ(kb.vectorDim(), 768) << dimension;

    FakeEmbedder embed;
    // Adding writes the index with the dimension the base holds. Had the 0 or -4 from the file
    // been kept, the index would be written with it and then rejected by its own Load as invalid.
    ASSERT_TRUE(kb.addDocument(doc("d1", "T", "Some text."), embed.fn()));
    // The index saved now loads again at the next start.
    auto index = NewVectorIndex(1);
    ASSERT_TRUE(index->Load(kb.indexPath())) << dimension;
    EXPECT_EQ(index->dimension(), 768);
  }
}

TEST(KnowledgeBaseLoad, UndecodableFileIsKeptAsideBeforeAnythingReplacesIt) {
  ScratchDir dir;
  // The text stops in the middle of a document, as a file cut short would.
  const std::string broken = "{\"documents\": [{\"id\": \"precious\"";
  writeBytes(dir.file("metadata.json"), broken);
  KnowledgeBase kb(dir.path().string());
  const auto st = kb.load();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(base::ErrorKind::Decode));

  // Saving is the moment the old file would be overwritten. It has to be renamed or copied first,
  // or the only record of the documents would be lost.
  ASSERT_TRUE(kb.save());
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (base::startsWith(e.path().filename().string(), "metadata.json.corrupt-"))
      aside.push_back(e.path().string());
  // The end of the name varies, so the copy is looked up by its prefix. There must be exactly one.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readBytes(aside[0]), broken);
  auto saved = decodeMetadata(readBytes(kb.metadataPath()).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->documents.empty());
}

// The embeddings are all in metadata.json; an index file that is missing, damaged
// or from other chunks is rebuilt in memory instead of leaving retrieval off or wrong.
TEST(KnowledgeBaseLoad, IndexIsRebuiltWhenTheFileDoesNotMatch) {
  // None is the control: an intact file has to give the same answer as the rebuilt ones.
  enum class Damage { None, Missing, Garbage, OtherChunks };
  for (Damage damage : {Damage::None, Damage::Missing, Damage::Garbage, Damage::OtherChunks}) {
    ScratchDir dir;
    FakeEmbedder embed;
    // Q points almost the same way as Beta and is nearly at right angles to Alpha, so the right
    // answer is Beta in every case.
    embed.vectors = {{"Alpha", {1, 0}}, {"Beta", {0, 1}}, {"Q", {0.1f, 1}}};
    {
      // The inner block ends this object's life before the files are tampered with, so the next
      // one starts from the disk alone.
      KnowledgeBase kb(dir.path().string());
      ASSERT_TRUE(kb.addDocument(doc("a", "A", "Alpha one."), embed.fn()));
      ASSERT_TRUE(kb.addDocument(doc("b", "B", "Beta two."), embed.fn()));
      ASSERT_TRUE(kb.save());
    }
    if (damage == Damage::Missing) fs::remove(dir.file("annoy.index"));
    if (damage == Damage::Garbage) writeBytes(dir.file("annoy.index"), "garbage");
    if (damage == Damage::OtherChunks) {  // ids swapped
      // This file is well formed, with the right dimension, ids and number of items; only the
      // vectors are exchanged. Comparing counts would not notice it, and the question would then
      // be answered with "Alpha one".
      auto other = NewVectorIndex(768);
      other->AddItem(0, std::vector<float>{0, 1});
      other->AddItem(1, std::vector<float>{1, 0});
      ASSERT_TRUE(other->Save(dir.file("annoy.index")));
    }
    KnowledgeBase kb(dir.path().string());
    ASSERT_TRUE(kb.load());
    EXPECT_TRUE(kb.hasIndex());
    // The cosine between (0.1, 1) and (0, 1) is about 0.995, which gives a relevance of about
    // 0.995 and is printed as 1.00.
    EXPECT_TRUE(
        base::startsWith(kb.retrieveContext("Q", embed.fn(), 1), "[Relevance: 1.00] Beta two"))
        << static_cast<int>(damage);
  }
}

// ---- adding ----

TEST(KnowledgeBaseAdd, EmbedsEveryChunkReportsProgressAndRebuilds) {
  ScratchDir dir;
  KnowledgeBase kb(dir.path().string());
  FakeEmbedder embed;
  StatusLog status;
  std::string content;
  // Two of these sentences together exceed the chunk limit of 500, so seven sentences make seven
  // chunks.
  for (int i = 1; i <= 7; ++i) content += longSentence("C" + std::to_string(i)) + " ";
  ASSERT_TRUE(kb.addDocument(doc("d1", "Seven", content), embed.fn(), status.fn()));

  // Progress is reported for the first chunk and then for every fifth one after it, so seven
  // chunks give messages for 1 and 6 only.
  EXPECT_EQ(status.texts, (std::vector<std::string>{
                              "Generating embeddings for 7 chunks...", "Processing chunk 1 of 7...",
                              "Processing chunk 6 of 7...", "Rebuilding search index..."}));
  const auto chunks = kb.chunks();
  ASSERT_EQ(chunks.size(), 7u);
  ASSERT_EQ(embed.calls().size(), 7u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].docId, "d1");
    EXPECT_EQ(chunks[i].chunkIndex, static_cast<int64_t>(i));
    EXPECT_EQ(chunks[i].chunkText, "C" + std::to_string(i + 1) + " " + std::string(300, 'x'));
    // The embedder is asked in chunk order and gets exactly the text that is stored, so vector and
    // text belong together.
    EXPECT_EQ(embed.calls()[i], chunks[i].chunkText);
  }
  EXPECT_EQ(kb.documents(), std::vector<KnowledgeDoc>{doc("d1", "Seven", content)});
  EXPECT_TRUE(kb.hasIndex());
  auto index = NewVectorIndex(1);
  // The index is read back from disk into a separate object, which shows that adding wrote the
  // file and did not only update memory.
  ASSERT_TRUE(index->Load(kb.indexPath()));
  EXPECT_EQ(index->size(), 7u);
  // The caller saves.
  EXPECT_FALSE(fs::exists(kb.metadataPath()));
}

TEST(KnowledgeBaseAdd, FailureOrCancelLeavesEverythingUnchanged) {
  for (bool cancel : {false, true}) {
    ScratchDir dir;
    KnowledgeBase kb(dir.path().string());
    FakeEmbedder embed;
    StatusLog status;
    // A cancelled token is not reused: each pass of the loop makes its own.
    base::CancelToken token;
    if (cancel)
      embed.onCall = [&](int) { token.cancel(); };
    else
      embed.failAtCall = 2;
    const std::string content =
        longSentence("A") + " " + longSentence("B") + " " + longSentence("C");
    const auto st = kb.addDocument(doc("d1", "T", content), embed.fn(), status.fn(), token);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              cancel ? "failed to generate embedding for chunk 2: cancelled"
                     : "failed to generate embedding for chunk 2: model not found");
    // Cancelling happens during the first call, which still returns its vector; the token is
    // noticed before the second request, so there is one call. With the failure the second request
    // is really made and counted.
    EXPECT_EQ(embed.calls().size(), cancel ? 1u : 2u);
    // The first chunk was embedded successfully in both cases, yet nothing of it may be kept: a
    // document is added whole or not at all.
    EXPECT_EQ(kb.counts().documents, 0u);
    EXPECT_EQ(kb.counts().chunks, 0u);
    EXPECT_FALSE(kb.hasIndex());
    EXPECT_FALSE(fs::exists(kb.indexPath()));
    // The last message is still about the first chunk, so the rebuild was never announced.
    EXPECT_EQ(status.texts.back(), "Processing chunk 1 of 3...");
  }
}

// An index that cannot be written fails the add, and the document is not added: it was
// listed (and kept by the next save) although the user was told the import failed.
TEST(KnowledgeBaseAdd, AnIndexThatCannotBeWrittenLeavesTheDocumentOut) {
  ScratchDir dir;
  KnowledgeBase kb(dir.path().string());
  FakeEmbedder embed;
  ASSERT_TRUE(kb.addDocument(doc("d1", "First", longSentence("A")), embed.fn()));
  const auto documents = kb.documents();
  const auto chunks = kb.chunks();
  fs::remove(kb.indexPath());
  // A folder with the index file's name cannot be replaced by a file, so writing the index fails
  // while embedding still works.
  fs::create_directory(kb.indexPath());
  ASSERT_FALSE(kb.addDocument(doc("d2", "Second", longSentence("B")), embed.fn()));
  EXPECT_EQ(kb.documents(), documents);
  EXPECT_EQ(kb.chunks(), chunks);
  // The question goes to the index in memory, which must still be the one for the first document.
  // B is not registered as a vector, but only the chunk of A may be there to find.
  const std::string context = kb.retrieveContext("B", embed.fn());
  // The bracket closes the relevance label, so "] A " matches a chunk that begins with the tag and
  // not an A somewhere in the text.
  EXPECT_TRUE(base::contains(context, "] A ")) << context;
  EXPECT_FALSE(base::contains(context, "] B ")) << context;
}

TEST(KnowledgeBaseAdd, DocumentWithoutSentencesIsAddedWithoutChunks) {
  ScratchDir dir;
  KnowledgeBase kb(dir.path().string());
  FakeEmbedder embed;
  StatusLog status;
  // White space alone yields no sentences, which is not an error: the document is listed, but
  // there is nothing to embed or search.
  ASSERT_TRUE(kb.addDocument(doc("d1", "Blank", " \n\t "), embed.fn(), status.fn()));
  EXPECT_EQ(kb.counts().documents, 1u);
  EXPECT_EQ(kb.counts().chunks, 0u);
  EXPECT_TRUE(embed.calls().empty());
  EXPECT_FALSE(kb.hasIndex());
  // Both messages appear even with nothing to do, so a caller waiting for the last one does not
  // hang on an empty document.
  EXPECT_EQ(status.texts, (std::vector<std::string>{"Generating embeddings for 0 chunks...",
                                                    "Rebuilding search index..."}));
}

TEST(KnowledgeBaseAdd, ConcurrentAddsAndRetrievalsStayConsistent) {
  ScratchDir dir;
  KnowledgeBase kb(dir.path().string());
  FakeEmbedder embed;
  std::atomic<bool> done{false};
  // The answers are thrown away, since they depend on timing. The thread is there to read while
  // the index is being replaced.
  std::thread reader([&] {
    while (!done) (void)kb.retrieveContext("Question", embed.fn());
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 5; ++i) {
        const std::string id = std::to_string(w) + "-" + std::to_string(i);
        // The two short sentences fit in one chunk, so each document adds exactly one and the ten
        // documents give ten chunks.
        EXPECT_TRUE(
            kb.addDocument(doc(id, id, "First " + id + ". Second " + id + "."), embed.fn()));
      }
    });
  // The writers are joined before the flag is set, so the reader keeps asking for as long as
  // anything is being added.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(kb.counts().documents, 10u);
  EXPECT_EQ(kb.counts().chunks, 10u);
  auto index = NewVectorIndex(1);
  ASSERT_TRUE(index->Load(kb.indexPath()));
  // The file on disk must hold all ten items. If two adds overlapped without order, a later write
  // could lack the other's chunk.
  EXPECT_EQ(index->size(), 10u);
}

// ---- deleting ----

class KnowledgeBaseDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    // B1 is deliberately close to B0, so a search that mixes up the positions of chunks returns
    // the neighbour's text and is noticed. The A vectors are at right angles to each other.
    embed.vectors = {{"A0", {1, 0, 0}}, {"A1", {0, 1, 0}}, {"B0", {0, 0, 1}}, {"B1", {0, 0.1f, 1}}};
    // Each document gives two chunks, because two long sentences do not fit together. The chunk
    // list is then A0, A1, B0, B1 at positions 0 to 3.
    ASSERT_TRUE(kb.addDocument(doc("a", "First", longSentence("A0") + " " + longSentence("A1")),
                               embed.fn()));
    ASSERT_TRUE(kb.addDocument(doc("b", "Second", longSentence("B0") + " " + longSentence("B1")),
                               embed.fn()));
    // Saving here puts metadata on disk, which the tests compare with before and after a deletion.
    ASSERT_TRUE(kb.save());
  }
  ScratchDir dir;
  // Members are built in the order they are declared, so the folder must come before the base that
  // takes its path.
  KnowledgeBase kb{dir.path().string()};
  FakeEmbedder embed;
  StatusLog status;
};

TEST_F(KnowledgeBaseDelete, InvalidPositionChangesNothing) {
  const auto before = readBytes(kb.metadataPath());
  // With two documents the valid positions are 0 and 1, so these are the nearest wrong values on
  // either side.
  for (int64_t position : {-1, 2}) {
    const auto st = kb.deleteDocument(position, status.fn());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "invalid document index");
  }
  // The position is checked before anything is announced, so no message about a rebuild may
  // appear.
  EXPECT_TRUE(status.texts.empty());
  EXPECT_EQ(kb.counts().documents, 2u);
  EXPECT_EQ(kb.counts().chunks, 4u);
  EXPECT_EQ(readBytes(kb.metadataPath()), before);
}

TEST_F(KnowledgeBaseDelete, RemovesTheDocumentAndItsChunksThenSaves) {
  ASSERT_TRUE(kb.deleteDocument(0, status.fn()));
  EXPECT_EQ(status.texts, (std::vector<std::string>{"Rebuilding index after removing 'First'...",
                                                    "Document 'First' removed successfully"}));
  const auto chunks = kb.chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].docId, "b");
  // The chunk number counts within its document and is not renumbered: the second chunk of "b"
  // keeps 1 although its place in the whole list moved from 3 to 1.
  EXPECT_EQ(chunks[1].chunkIndex, 1);
  auto saved = decodeMetadata(readBytes(kb.metadataPath()).value_or(""));
  ASSERT_TRUE(saved);
  // Unlike adding, deleting saves the metadata itself, so the file already agrees with memory
  // without a call to save.
  EXPECT_EQ(saved->documents, kb.documents());
  EXPECT_EQ(saved->chunks, chunks);
  // Item ids follow the new chunk positions.
  EXPECT_TRUE(base::startsWith(kb.retrieveContext("B0", embed.fn(), 1), "[Relevance: 1.00] B0 "));
}

TEST_F(KnowledgeBaseDelete, LastDocumentRemovesTheIndexFileAndWritesEmptyLists) {
  // The later document goes first, so position 0 still names the first one in the next call.
  ASSERT_TRUE(kb.deleteDocument(1, status.fn()));
  ASSERT_TRUE(kb.deleteDocument(0, status.fn()));
  EXPECT_FALSE(fs::exists(kb.indexPath()));
  EXPECT_FALSE(kb.hasIndex());
  std::string expected = fixture("metadata_after_last_delete.json");
  const std::string placeholder = "\"/k/annoy.index\"";
  // The fixture holds a fixed index path, while this base lives in a scratch folder. Only that
  // path is exchanged; the rest must match byte for byte.
  expected.replace(expected.find(placeholder), placeholder.size(), "\"" + kb.indexPath() + "\"");
  EXPECT_EQ(readBytes(kb.metadataPath()), expected);
  EXPECT_EQ(kb.retrieveContext("A0", embed.fn()), "");
}

TEST_F(KnowledgeBaseDelete, FailedRebuildOrSaveIsReported) {
  // A folder where the index file should be makes the rebuild's save fail.
  fs::remove(kb.indexPath());
  // Removing the file first frees the name, since a folder cannot be created where a file stands.
  fs::create_directory(kb.indexPath());
  auto st = kb.deleteDocument(0, status.fn());
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::startsWith(st.error().message(), "failed to rebuild index: "))
      << st.error().message();
  EXPECT_EQ(status.texts.back(), "Failed to rebuild index");

  // Not deleted, as reported: the document, its chunks in their places and an index that
  // names them (the index left in use named the shifted chunks: "B0" found "B1"'s text).
  const auto documents = kb.documents();
  const auto chunks = kb.chunks();
  auto unchanged = [&] {
    EXPECT_EQ(kb.documents().size(), 2u);
    EXPECT_EQ(kb.documents(), documents);
    EXPECT_EQ(kb.chunks(), chunks);
    EXPECT_EQ(kb.chunks().size(), 4u);
    // B0 and B1 are so alike that either would print a relevance of 1.00 for the other, about
    // 0.995 rounded. It is the tag after the label that proves the right chunk was found.
    for (const char* text : {"A0", "A1", "B0", "B1"})
      EXPECT_TRUE(base::startsWith(kb.retrieveContext(text, embed.fn(), 1),
                                   std::string("[Relevance: 1.00] ") + text + " "))
          << text << ": " << kb.retrieveContext(text, embed.fn(), 1);
  };
  {
    SCOPED_TRACE("failed rebuild");
    unchanged();
  }

  // The folder is cleared away so that the index can be written again. Now the metadata path is
  // blocked instead, which lets the rebuild succeed and makes the later step, saving, fail.
  fs::remove(kb.indexPath());
  fs::remove(kb.metadataPath());
  fs::create_directory(kb.metadataPath());
  status.texts.clear();
  st = kb.deleteDocument(0, status.fn());
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::startsWith(st.error().message(), "failed to save knowledge base: "))
      << st.error().message();
  EXPECT_EQ(status.texts.back(), "Failed to save knowledge base");
  {
    SCOPED_TRACE("failed save");
    // By this time the index had already been rebuilt without the document, so putting things back
    // has to cover the index in use as well as the two lists.
    unchanged();
  }
  // Deleting the second document, whose chunks are last, is put back as well.
  fs::remove(kb.indexPath());
  fs::create_directory(kb.indexPath());
  // For the last document there are no later chunks to shift, so this covers putting chunks back
  // at the end of the list, where the earlier cases put them back at the front.
  ASSERT_FALSE(kb.deleteDocument(1, status.fn()));
  {
    SCOPED_TRACE("failed rebuild, last document");
    unchanged();
  }
}

// ---- retrieval ----

TEST(KnowledgeBaseRetrieve, FormatsTheThreeNearestWithRelevance) {
  ScratchDir dir;
  KnowledgeBase kb(dir.path().string());
  FakeEmbedder embed;
  // Measured against Q, the cosines are 0.8 for Near, 1 for Same, -1 for Across and 0 for Side.
  embed.vectors = {{"Near", {0.8f, 0.6f}},
                   {"Same", {1, 0}},
                   {"Across", {-1, 0}},
                   {"Side", {0, 1}},
                   {"Q", {1, 0}}};

  EXPECT_EQ(kb.retrieveContext("Q", embed.fn()), "");
  EXPECT_TRUE(embed.calls().empty());  // no index, no request

  ASSERT_TRUE(kb.addDocument(doc("1", "1", "Near text."), embed.fn()));
  EXPECT_EQ(kb.retrieveContext("Q", embed.fn()), "[Relevance: 0.83] Near text");
  for (const char* t : {"Same text.", "Across text.", "Side text."})
    ASSERT_TRUE(kb.addDocument(doc(t, t, t), embed.fn()));
  // Three results are the default, ordered from the nearest. The values agree with 1 / (2 -
  // cosine): 1 / 1 = 1.00, 1 / 1.2 = 0.83 and 1 / 2 = 0.50.
  EXPECT_EQ(
      kb.retrieveContext("Q", embed.fn()),
      "[Relevance: 1.00] Same text\n\n[Relevance: 0.83] Near text\n\n[Relevance: 0.50] Side text");
  // Asking for four brings in the opposite vector, with 1 / 3 = 0.33, so even the worst match has
  // a relevance above zero.
  EXPECT_EQ(kb.retrieveContext("Q", embed.fn(), 4),
            "[Relevance: 1.00] Same text\n\n[Relevance: 0.83] Near text\n\n[Relevance: 0.50] Side "
            "text\n\n[Relevance: 0.33] Across text");

  // Call numbers start at 1, so the number of calls so far plus one names the very next request,
  // the question itself.
  embed.failAtCall = static_cast<int>(embed.calls().size()) + 1;
  // A failed embedding gives an empty context and not an error, the same answer as a base without
  // an index.
  EXPECT_EQ(kb.retrieveContext("Q", embed.fn()), "");
}

}  // namespace
}  // namespace parlenza::kb
