#include "kb/metadata.h"

#include <cmath>
#include <functional>
#include <limits>

#include "base/json_read.h"
#include "base/json_writer.h"

namespace parlenza::kb {
namespace {

using nlohmann::json;

base::Error decodeError(const std::string& what) {
  return base::Error("invalid knowledge base file: " + what, base::ErrorKind::Decode);
}

// The readers below fill `out` and return false (setting `err`) on a type mismatch.
struct Fields {
  const json& obj;
  std::string err;

  const json* get(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }

  bool text(const char* key, std::string& out) {
    const json* v = get(key);
    if (!v) return true;
    if (!v->is_string()) return fail(key, "a text");
    out = v->get<std::string>();
    return true;
  }

  bool integer(const char* key, int64_t& out) {
    const json* v = get(key);
    if (!v) return true;
    if (v->is_number_integer()) {
      out = v->get<int64_t>();
      return true;
    }
    if (v->is_number_unsigned()) {
      const auto u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(key, "an integer in range");
      out = static_cast<int64_t>(u);
      return true;
    }
    return fail(key, "an integer");
  }

  bool time(const char* key, base::Timestamp& out) {
    const json* v = get(key);
    if (!v) return true;
    if (!v->is_string()) return fail(key, "a time");
    auto t = base::parseRfc3339(v->get_ref<const std::string&>());
    if (!t) return fail(key, "an RFC 3339 time");
    out = *t;
    return true;
  }

  bool floats(const char* key, std::vector<float>& out) {
    const json* v = get(key);
    if (!v) return true;
    if (!v->is_array()) return fail(key, "a list of numbers");
    out.reserve(v->size());
    for (const json& e : *v) {
      if (!e.is_number()) return fail(key, "a list of numbers");
      // Values round to the nearest float32; from the midpoint above the largest
      // float up they would become infinite, which the format cannot hold.
      const double d = e.get<double>();
      if (std::fabs(d) >= 0x1.ffffffp127) return fail(key, "32-bit floats");
      out.push_back(static_cast<float>(d));
    }
    return true;
  }

  bool fail(const char* key, const char* expected) {
    err = std::string("\"") + key + "\" is not " + expected;
    return false;
  }
};

// A list value: absent or null, or an array of objects.
bool listOf(const json& root, const char* key, bool& isNull, std::string& err,
            const std::function<bool(const json&)>& onElement) {
  auto it = root.find(key);
  isNull = it == root.end() || it->is_null();
  if (isNull) return true;
  if (!it->is_array()) {
    err = std::string("\"") + key + "\" is not a list";
    return false;
  }
  for (const json& e : *it) {
    if (!e.is_object()) {
      err = std::string("an element of \"") + key + "\" is not an object";
      return false;
    }
    if (!onElement(e)) return false;
  }
  return true;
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

base::Result<MetadataFile> decodeMetadata(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return base::Error::wrap("invalid knowledge base file", parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return decodeError("not a JSON object");

  MetadataFile m;
  std::string err;
  bool ok = listOf(root, "documents", m.documentsNull, err, [&](const json& e) {
    KnowledgeDoc d;
    Fields f{e, {}};
    if (!(f.text("id", d.id) && f.text("title", d.title) && f.text("content", d.content) &&
          f.time("created_at", d.createdAt) && f.text("source", d.source))) {
      err = f.err;
      return false;
    }
    m.documents.push_back(std::move(d));
    return true;
  });
  ok = ok && listOf(root, "chunks", m.chunksNull, err, [&](const json& e) {
         ChunkEmbedding c;
         Fields f{e, {}};
         if (!(f.text("doc_id", c.docId) && f.integer("chunk_index", c.chunkIndex) &&
               f.text("chunk_text", c.chunkText) && f.floats("embedding", c.embedding))) {
           err = f.err;
           return false;
         }
         m.chunks.push_back(std::move(c));
         return true;
       });
  Fields top{root, {}};
  ok = ok && top.text("index_path", m.indexPath) && top.text("embedding_model", m.embeddingModel) &&
       top.integer("vector_dim", m.vectorDim);
  if (!ok) return decodeError(err.empty() ? top.err : err);
  return m;
}

}  // namespace parlenza::kb
