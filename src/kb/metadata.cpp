#include "kb/metadata.h"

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

std::string encodeMetadata(const MetadataFile& m) {
  base::JsonWriter w;
  w.beginObject();
  w.key("documents");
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

base::Result<MetadataFile> decodeMetadata(base::JsonText text) {
  return base::decodeJson(
      text, [](const auto& root) { return decodeRoot(root); },
      [](const base::Error& e) { return base::Error::wrap("invalid knowledge base file", e); });
}

}  // namespace parlenza::kb
