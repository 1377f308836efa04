#include "kb/metadata.h"

#include <charconv>
#include <cmath>
#include <optional>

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

}  // namespace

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
base::Status encode(const MetadataFile& m, Output& o) {
  std::string& out = o.out;
  out += "{\n  \"documents\": ";
  if (m.documentsNull && m.documents.empty()) {
    out += "null";
  } else if (m.documents.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < m.documents.size() && !o.failed(); ++i) {
      const KnowledgeDoc& d = m.documents[i];
      out += i ? ",\n    {\n      \"id\": " : "    {\n      \"id\": ";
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
      o.endRecord();
    }
    out += "\n  ]";
  }
  out += ",\n  \"chunks\": ";
  if (m.chunksNull && m.chunks.empty()) {
    out += "null";
  } else if (m.chunks.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < m.chunks.size() && !o.failed(); ++i) {
      const ChunkEmbedding& c = m.chunks[i];
      out += i ? ",\n    {\n      \"doc_id\": " : "    {\n      \"doc_id\": ";
      base::appendJsonString(out, c.docId);
      out += ",\n      \"chunk_index\": ";
      appendInt(out, c.chunkIndex);
      out += ",\n      \"chunk_text\": ";
      base::appendJsonString(out, c.chunkText);
      out += ",\n      \"embedding\": ";
      if (c.embedding.empty()) {
        out += "[]";
      } else {
        out += '[';
        // Each value on its own line: separator, newline, eight spaces, the number.
        char line[2 + 8 + base::kMaxNumberText] = ",\n        ";
        for (std::size_t k = 0; k < c.embedding.size(); ++k) {
          const std::size_t n = base::formatFloat32To(line + 10, c.embedding[k]);
          out.append(k ? line : line + 1, k ? n + 10 : n + 9);
        }
        out += "\n      ]";
      }
      out += "\n    }";
      o.endRecord();
    }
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
  for (const KnowledgeDoc& d : m.documents)
    estimate += 160 + d.id.size() + d.title.size() + d.content.size() + d.content.size() / 8 +
                d.source.size();
  for (const ChunkEmbedding& c : m.chunks)
    estimate += 160 + c.docId.size() + c.chunkText.size() * 9 / 8 + c.embedding.size() * 24;
  o.out.reserve(estimate);
  (void)encode(m, o);
  return std::move(o.out);
}

base::Status encodeMetadata(const MetadataFile& m, const base::ByteSink& sink) {
  Output o(&sink);
  return encode(m, o);
}

base::Result<MetadataFile> decodeMetadata(base::JsonText text) {
  return base::decodeJson(
      text, [](const auto& root) { return decodeRoot(root); },
      [](const base::Error& e) { return base::Error::wrap("invalid knowledge base file", e); });
}

}  // namespace parlenza::kb
