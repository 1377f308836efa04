#include "kb/metadata.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/json_fast.h"
#include "base/json_writer.h"

namespace parlenza::kb {
namespace {

using base::JsonKind;

base::Error decodeError(const std::string& what) {
  return base::Error("invalid knowledge base file: " + what, base::ErrorKind::Decode);
}

// The readers below fill `out` and return false (setting `err`) on a type mismatch;
// a missing or null value leaves `out` as it is.
template <class V>
using Field = std::optional<V>;

bool fail(std::string& err, const char* key, const char* expected) {
  err = std::string("\"") + key + "\" is not " + expected;
  return false;
}

template <class V>
bool present(const Field<V>& v) {
  return v && !v->isNull();
}

template <class V>
bool readText(const Field<V>& v, const char* key, std::string& out, std::string& err) {
  if (!present(v)) return true;
  if (v->kind() != JsonKind::String) return fail(err, key, "a text");
  out.assign(v->str());
  return true;
}

template <class V>
bool readInteger(const Field<V>& v, const char* key, int64_t& out, std::string& err) {
  if (!present(v)) return true;
  switch (v->kind()) {
    case JsonKind::Integer:
      out = v->int64();
      return true;
    case JsonKind::Unsigned:
      return fail(err, key, "an integer in range");
    default:
      return fail(err, key, "an integer");
  }
}

template <class V>
bool readTime(const Field<V>& v, const char* key, base::Timestamp& out, std::string& err) {
  if (!present(v)) return true;
  if (v->kind() != JsonKind::String) return fail(err, key, "a time");
  auto t = base::parseRfc3339(v->str());
  if (!t) return fail(err, key, "an RFC 3339 time");
  out = *t;
  return true;
}

bool isNumber(JsonKind k) {
  return k == JsonKind::Integer || k == JsonKind::Unsigned || k == JsonKind::Float;
}

template <class V>
bool readFloats(const Field<V>& v, const char* key, std::vector<float>& out, std::string& err) {
  if (!present(v)) return true;
  if (v->kind() != JsonKind::Array) return fail(err, key, "a list of numbers");
  out.reserve(v->size());
  bool ok = true;
  v->forEachElement([&](const V& e) {
    if (!isNumber(e.kind())) return ok = fail(err, key, "a list of numbers");
    // Values round to the nearest float32; from the midpoint above the largest
    // float up they would become infinite, which the format cannot hold.
    const double d = e.number();
    if (std::fabs(d) >= 0x1.ffffffp127) return ok = fail(err, key, "32-bit floats");
    out.push_back(static_cast<float>(d));
    return true;
  });
  return ok;
}

// A list value: absent or null, or an array of objects; onElement reads one object.
template <class V, class OnElement>
bool readList(const Field<V>& list, const char* key, bool& isNull, std::string& err,
              OnElement&& onElement) {
  isNull = !present(list);
  if (isNull) return true;
  if (list->kind() != JsonKind::Array) {
    err = std::string("\"") + key + "\" is not a list";
    return false;
  }
  return list->forEachElement([&](const V& e) {
    if (e.kind() != JsonKind::Object) {
      err = std::string("an element of \"") + key + "\" is not an object";
      return false;
    }
    return onElement(e);
  });
}

template <class V>
base::Result<MetadataFile> decodeRoot(const V& root) {
  if (root.kind() != JsonKind::Object) return decodeError("not a JSON object");
  const auto [documents, chunks, indexPath, embeddingModel, vectorDim] = base::jsonMembers(
      root, {"documents", "chunks", "index_path", "embedding_model", "vector_dim"});

  MetadataFile m;
  std::string err;
  if (present(documents) && documents->kind() == JsonKind::Array)
    m.documents.reserve(documents->size());
  bool ok = readList(documents, "documents", m.documentsNull, err, [&](const V& e) {
    const auto [id, title, content, createdAt, source] =
        base::jsonMembers(e, {"id", "title", "content", "created_at", "source"});
    KnowledgeDoc& d = m.documents.emplace_back();
    return readText(id, "id", d.id, err) && readText(title, "title", d.title, err) &&
           readText(content, "content", d.content, err) &&
           readTime(createdAt, "created_at", d.createdAt, err) &&
           readText(source, "source", d.source, err);
  });
  if (ok && present(chunks) && chunks->kind() == JsonKind::Array) m.chunks.reserve(chunks->size());
  ok = ok && readList(chunks, "chunks", m.chunksNull, err, [&](const V& e) {
         const auto [docId, chunkIndex, chunkText, embedding] =
             base::jsonMembers(e, {"doc_id", "chunk_index", "chunk_text", "embedding"});
         ChunkEmbedding& c = m.chunks.emplace_back();
         return readText(docId, "doc_id", c.docId, err) &&
                readInteger(chunkIndex, "chunk_index", c.chunkIndex, err) &&
                readText(chunkText, "chunk_text", c.chunkText, err) &&
                readFloats(embedding, "embedding", c.embedding, err);
       });
  ok = ok && readText(indexPath, "index_path", m.indexPath, err) &&
       readText(embeddingModel, "embedding_model", m.embeddingModel, err) &&
       readInteger(vectorDim, "vector_dim", m.vectorDim, err);
  if (!ok) return decodeError(err);
  return m;
}

// ---- the quick reader ----
//
// A saved file has one shape: the fixed keys, each once, with values of the
// expected kinds. The quick reader takes exactly that shape with the fast
// parser's on-demand interface, which converts the numbers as it goes instead of
// building a whole document first. Anything else (an unknown or repeated key, a
// value of another kind, an error of any sort) makes it give up, and the file is
// read the general way, which words the errors and gives the lenient reader's
// meaning to the rest. So only well-formed files are ever taken here: every value
// is read in full (none skipped), and nothing may follow the top object.

namespace od = simdjson::ondemand;

bool isNullValue(od::value& v, bool& isNull) {
  od::json_type t;
  if (v.type().get(t) != simdjson::SUCCESS) return false;
  isNull = t == od::json_type::null;
  // Reading the null consumes it; a value of any other kind is left to the caller.
  return !isNull || (v.is_null().get(isNull) == simdjson::SUCCESS && isNull);
}

/**
 * A text, unescaped straight into `out`: the parser would first unescape it into
 * a buffer of its own as large as the file, fresh memory that is slow to come by.
 */
bool quickText(const od::parser& parser, od::value& v, std::string& out) {
  bool isNull = false;
  if (!isNullValue(v, isNull)) return false;
  if (isNull) return true;
  // The token runs from the opening quote to the next structural character, so it
  // is at least as long as the unescaped text.
  const std::size_t bound = v.raw_json_token().size();
  od::raw_json_string raw;
  if (v.get_raw_json_string().get(raw) != simdjson::SUCCESS) return false;
  out.resize(bound + simdjson::SIMDJSON_PADDING);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  std::string_view s;
  if (parser.unescape(raw, dst).get(s) != simdjson::SUCCESS) return false;
  out.resize(s.size());
  return true;
}

bool quickInteger(od::value& v, int64_t& out) {
  bool isNull = false;
  if (!isNullValue(v, isNull)) return false;
  if (isNull) return true;
  od::number n;
  if (v.get_number().get(n) != simdjson::SUCCESS || !n.is_int64()) return false;
  out = n.get_int64();
  return true;
}

bool quickTime(od::value& v, base::Timestamp& out) {
  bool isNull = false;
  if (!isNullValue(v, isNull)) return false;
  if (isNull) return true;
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return false;
  auto t = base::parseRfc3339(s);
  if (!t) return false;
  out = *t;
  return true;
}

/**
 * False for a fraction or exponent number with more than 19 digits (the full stop
 * counts as one): the parser's number object hands those to a slower routine that
 * fills a copy of it, and the value is lost. Saved files never hold such numbers
 * (their floats have at most nine digits); they are left to the general way. The
 * token may run on over white space, so only a long one is looked at.
 */
bool ordinaryNumber(std::string_view token) {
  if (token.size() <= 19) return true;
  std::size_t i = token[0] == '-' ? 1 : 0;
  int digits = 0;  // of the part before the exponent
  while (i < token.size() && ((token[i] >= '0' && token[i] <= '9') || token[i] == '.')) {
    ++digits;
    ++i;
  }
  const bool fraction =
      token.find('.') < i || (i < token.size() && (token[i] == 'e' || token[i] == 'E'));
  return digits <= 19 || !fraction;
}

bool quickFloats(od::value& v, std::vector<float>& out, std::size_t expectedSize) {
  bool isNull = false;
  if (!isNullValue(v, isNull)) return false;
  if (isNull) return true;
  od::array a;
  if (v.get_array().get(a) != simdjson::SUCCESS) return false;
  out.reserve(expectedSize);
  for (auto element : a) {
    od::value x;
    if (std::move(element).get(x) != simdjson::SUCCESS) return false;
    if (!ordinaryNumber(x.raw_json_token())) return false;
    od::number n;
    if (x.get_number().get(n) != simdjson::SUCCESS) return false;
    // As the general reader: whole numbers convert exactly as they do there, and
    // every number goes through the nearest double to the nearest float.
    const double d = n.as_double();
    if (std::fabs(d) >= 0x1.ffffffp127) return false;
    out.push_back(static_cast<float>(d));
  }
  return true;
}

/**
 * Calls onField(index, value) for each member of `object`, where index is the
 * member's position in `names`. False at the first unknown or repeated key, at
 * an error, or when onField returns false.
 */
template <std::size_t N, class OnField>
bool quickMembers(od::object& object, const char* const (&names)[N], OnField&& onField) {
  static_assert(N <= 32);
  uint32_t seen = 0;
  for (auto member : object) {
    od::field f;
    if (std::move(member).get(f) != simdjson::SUCCESS) return false;
    std::size_t i = 0;
    // The names hold no quote or backslash, so comparing with the raw key is exact;
    // a key written with escapes is simply not recognised.
    while (i < N && !(f.key() == std::string_view(names[i]))) ++i;
    if (i == N || (seen & (1u << i))) return false;
    seen |= 1u << i;
    if (!onField(i, f.value())) return false;
  }
  return true;
}

/** A list of objects (or null, or absent); onElement reads one object. */
template <class OnElement>
bool quickList(od::value& v, bool& isNull, OnElement&& onElement) {
  if (!isNullValue(v, isNull)) return false;
  if (isNull) return true;
  od::array a;
  if (v.get_array().get(a) != simdjson::SUCCESS) return false;
  for (auto element : a) {
    od::object o;
    if (element.get_object().get(o) != simdjson::SUCCESS || !onElement(o)) return false;
  }
  return true;
}

bool quickDocument(const od::parser& p, od::object& o, KnowledgeDoc& d) {
  return quickMembers(o, {"id", "title", "content", "created_at", "source"},
                      [&](std::size_t i, od::value& v) {
                        switch (i) {
                          case 0:
                            return quickText(p, v, d.id);
                          case 1:
                            return quickText(p, v, d.title);
                          case 2:
                            return quickText(p, v, d.content);
                          case 3:
                            return quickTime(v, d.createdAt);
                          default:
                            return quickText(p, v, d.source);
                        }
                      });
}

bool quickChunk(const od::parser& p, od::object& o, ChunkEmbedding& c, std::size_t expectedSize) {
  return quickMembers(o, {"doc_id", "chunk_index", "chunk_text", "embedding"},
                      [&](std::size_t i, od::value& v) {
                        switch (i) {
                          case 0:
                            return quickText(p, v, c.docId);
                          case 1:
                            return quickInteger(v, c.chunkIndex);
                          case 2:
                            return quickText(p, v, c.chunkText);
                          default:
                            return quickFloats(v, c.embedding, expectedSize);
                        }
                      });
}

std::optional<MetadataFile> quickDecode(const od::parser& p, od::document& doc) {
  od::object root;
  if (doc.get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
  MetadataFile m;
  m.documentsNull = m.chunksNull = true;  // as when absent
  const bool ok = quickMembers(
      root, {"documents", "chunks", "index_path", "embedding_model", "vector_dim"},
      [&](std::size_t i, od::value& v) {
        switch (i) {
          case 0:
            return quickList(v, m.documentsNull, [&](od::object& o) {
              return quickDocument(p, o, m.documents.emplace_back());
            });
          case 1:
            return quickList(v, m.chunksNull, [&](od::object& o) {
              // Embeddings are all of one length, usually.
              const std::size_t expected = m.chunks.empty() ? 0 : m.chunks.back().embedding.size();
              return quickChunk(p, o, m.chunks.emplace_back(), expected);
            });
          case 2:
            return quickText(p, v, m.indexPath);
          case 3:
            return quickText(p, v, m.embeddingModel);
          default:
            return quickInteger(v, m.vectorDim);
        }
      });
  if (!ok) return std::nullopt;
  // Nothing may follow the top object: at the end there is no location left.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return m;
}

}  // namespace

namespace detail {

std::optional<MetadataFile> decodeMetadataQuick(base::JsonText text) {
  const std::string_view bytes = text.view();
  // A fresh parser each time: its buffers grow with the file and must not outlive the load.
  od::parser parser;
  std::optional<simdjson::padded_string> copy;
  simdjson::padded_string_view input;
  if (text.padded()) {
    input =
        simdjson::padded_string_view(bytes.data(), bytes.size(), bytes.size() + base::kJsonPadding);
  } else {
    copy.emplace(bytes);
    input = *copy;
  }
  od::document doc;
  if (parser.iterate(input).get(doc) != simdjson::SUCCESS) return std::nullopt;
  return quickDecode(parser, doc);
}

base::Result<MetadataFile> decodeMetadataGeneral(base::JsonText text) {
  return base::decodeJson(
      text, [](const auto& root) { return decodeRoot(root); },
      [](const base::Error& e) { return base::Error::wrap("invalid knowledge base file", e); });
}

}  // namespace detail

namespace {

// The encoder's output: everything when there is no sink, else pieces of about
// kPieceBytes handed to the sink as they fill (a knowledge base can be over a
// hundred megabytes, and fresh memory that large is slow to come by).
class Output {
 public:
  static constexpr std::size_t kPieceBytes = 1 << 20;

  explicit Output(const base::ByteSink* sink) : sink_(sink) {
    if (sink_) out.reserve(kPieceBytes + 64 * 1024);
  }

  /** Called between records: passes a full piece on. */
  void endRecord() {
    if (sink_ && out.size() >= kPieceBytes) flush();
  }
  base::Status finish() {
    if (sink_) flush();
    return status_;
  }
  bool failed() const { return !status_.ok(); }
  bool streaming() const { return sink_ != nullptr; }

  /** Passes what is in `out` on, then `piece` (made elsewhere) as a piece of its own. */
  void pass(std::string_view piece) {
    flush();
    if (status_.ok() && !piece.empty()) status_ = (*sink_)(piece);
  }

  std::string out;

 private:
  void flush() {
    if (status_.ok() && !out.empty()) status_ = (*sink_)(out);
    out.clear();
  }

  const base::ByteSink* sink_;
  base::Status status_;
};

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The layout is fixed (the general writer's: two-space indent, one value per
// line), so it is written directly: the embeddings alone are millions of lines.

void appendDocument(std::string& out, const KnowledgeDoc& d, bool first) {
  out += first ? "    {\n      \"id\": " : ",\n    {\n      \"id\": ";
  base::appendJsonString(out, d.id);
  out += ",\n      \"title\": ";
  base::appendJsonString(out, d.title);
  out += ",\n      \"content\": ";
  base::appendJsonString(out, d.content);
  out += ",\n      \"created_at\": ";
  base::appendJsonString(out, base::formatRfc3339Nano(d.createdAt));
  out += ",\n      \"source\": ";
  base::appendJsonString(out, d.source);
  out += "\n    }";
}

std::size_t documentBytes(const KnowledgeDoc& d) {
  return 160 + d.id.size() + d.title.size() + d.content.size() + d.content.size() / 8 +
         d.source.size();
}

void appendChunk(std::string& out, const ChunkEmbedding& c, bool first) {
  out += first ? "    {\n      \"doc_id\": " : ",\n    {\n      \"doc_id\": ";
  base::appendJsonString(out, c.docId);
  out += ",\n      \"chunk_index\": ";
  appendInt(out, c.chunkIndex);
  out += ",\n      \"chunk_text\": ";
  base::appendJsonString(out, c.chunkText);
  out += ",\n      \"embedding\": ";
  if (c.embedding.empty()) {
    out += "[]";
  } else {
    // Each value on its own line: separator, newline, eight spaces, the number,
    // written in place into room made for the longest numbers.
    const std::size_t at = out.size();
    out.resize(at + 1 + c.embedding.size() * (10 + base::kMaxNumberText));
    char* p = out.data() + at;
    *p++ = '[';
    for (std::size_t k = 0; k < c.embedding.size(); ++k) {
      if (k) *p++ = ',';
      std::memcpy(p, "\n        ", 9);
      p += 9;
      p += base::formatFloat32To(p, c.embedding[k]);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    out += "\n      ]";
  }
  out += "\n    }";
}

std::size_t chunkBytes(const ChunkEmbedding& c) {
  return 160 + c.docId.size() + c.chunkText.size() * 9 / 8 + c.embedding.size() * 24;
}

/**
 * The elements of a list, each made by append(out, item, first). When streaming,
 * a long list is cut into batches of about a piece, and a second thread makes
 * every other batch while this one makes the rest and passes them all on in
 * order: formatting the numbers is most of a save's work, and the machine has
 * cores to spare. At most one batch made ahead waits; the thread ends before
 * this returns, and an exception it meets is thrown here.
 */
template <class Item, class Append, class Estimate>
void encodeList(const std::vector<Item>& items, Output& o, Append append, Estimate estimate) {
  std::vector<std::size_t> starts{0};
  if (o.streaming()) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      bytes += estimate(items[i]);
      if (bytes >= Output::kPieceBytes) {
        starts.push_back(i + 1);
        bytes = 0;
      }
    }
  }
  starts.push_back(items.size());
  const std::size_t batches = starts.size() - 1;
  if (batches < 2) {
    for (std::size_t i = 0; i < items.size() && !o.failed(); ++i) {
      append(o.out, items[i], i == 0);
      o.endRecord();
    }
    return;
  }
  auto makeBatch = [&](std::size_t b, std::string& out) {
    for (std::size_t i = starts[b]; i < starts[b + 1]; ++i) append(out, items[i], i == 0);
  };

  struct Handover {
    std::mutex mu;
    std::condition_variable cv;
    std::string piece;
    bool full = false;
    bool stop = false;
    std::exception_ptr error;
  } h;
  std::thread helper([&] {
    std::string made;
    try {
      for (std::size_t b = 1; b < batches; b += 2) {
        made.clear();
        makeBatch(b, made);
        std::unique_lock lock(h.mu);
        h.cv.wait(lock, [&] { return !h.full || h.stop; });
        if (h.stop) return;
        std::swap(h.piece, made);
        h.full = true;
        h.cv.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(h.mu);
      h.error = std::current_exception();
      h.cv.notify_all();
    }
  });
  // Stops and joins the helper on every way out, an exception here included.
  struct Join {
    Handover& h;
    std::thread& t;
    void now() {
      if (!t.joinable()) return;
      {
        std::lock_guard lock(h.mu);
        h.stop = true;
      }
      h.cv.notify_all();
      t.join();
    }
    ~Join() { now(); }
  } join{h, helper};

  std::string mine;
  std::string taken;
  for (std::size_t b = 0; b < batches && !o.failed(); ++b) {
    if (b % 2 == 0) {
      mine.clear();
      makeBatch(b, mine);
      o.pass(mine);
      continue;
    }
    std::unique_lock lock(h.mu);
    h.cv.wait(lock, [&] { return h.full || h.error; });
    if (!h.full) break;
    std::swap(h.piece, taken);
    h.full = false;
    h.cv.notify_all();
    lock.unlock();
    o.pass(taken);
  }
  join.now();
  if (h.error) std::rethrow_exception(h.error);
}

base::Status encode(const MetadataFile& m, Output& o) {
  std::string& out = o.out;
  out += "{\n  \"documents\": ";
  if (m.documentsNull && m.documents.empty()) {
    out += "null";
  } else if (m.documents.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    encodeList(m.documents, o, appendDocument, documentBytes);
    out += "\n  ]";
  }
  out += ",\n  \"chunks\": ";
  if (m.chunksNull && m.chunks.empty()) {
    out += "null";
  } else if (m.chunks.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    encodeList(m.chunks, o, appendChunk, chunkBytes);
    out += "\n  ]";
  }
  out += ",\n  \"index_path\": ";
  base::appendJsonString(out, m.indexPath);
  out += ",\n  \"embedding_model\": ";
  base::appendJsonString(out, m.embeddingModel);
  out += ",\n  \"vector_dim\": ";
  appendInt(out, m.vectorDim);
  out += "\n}";
  return o.finish();
}

}  // namespace

std::string encodeMetadata(const MetadataFile& m) {
  Output o(nullptr);
  std::size_t estimate = 256;
  for (const KnowledgeDoc& d : m.documents) estimate += documentBytes(d);
  for (const ChunkEmbedding& c : m.chunks) estimate += chunkBytes(c);
  o.out.reserve(estimate);
  (void)encode(m, o);
  return std::move(o.out);
}

base::Status encodeMetadata(const MetadataFile& m, const base::ByteSink& sink) {
  Output o(&sink);
  return encode(m, o);
}

base::Result<MetadataFile> decodeMetadata(base::JsonText text) {
  if (auto quick = detail::decodeMetadataQuick(text)) return std::move(*quick);
  return detail::decodeMetadataGeneral(text);
}

}  // namespace parlenza::kb
