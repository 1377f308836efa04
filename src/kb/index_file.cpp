/*
 * Encodes an index as a stream of length-prefixed messages and decodes such a stream again. On
 * writing, a fixed block of type definitions is followed by one record message, all built from a
 * few append helpers. On reading, Decoder walks the messages, stores each definition by its number
 * and uses them to interpret the first value message it meets. All reads go through Reader, whose
 * sticky failure lets parsing code run on without testing every read, as long as the result is
 * checked before it is used.
 */
#include "kb/index_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

namespace parlenza::kb {
namespace {

// Built-in type numbers of the format.
constexpr int64_t kBoolType = 1;
constexpr int64_t kIntType = 2;
constexpr int64_t kUintType = 3;
constexpr int64_t kFloatType = 4;
constexpr int64_t kBytesType = 5;
constexpr int64_t kStringType = 6;
constexpr int64_t kComplexType = 7;
constexpr int64_t kInterfaceType = 8;
// Numbers below this are reserved for built-in types; definitions may not use them.
constexpr int64_t kFirstUserType = 64;

// Type numbers our writer uses.
constexpr int64_t kRecordType = 64;
constexpr int64_t kFloatListType = 65;
constexpr int64_t kItemsMapType = 66;

// Nested values deeper than this are refused, so a crafted file cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// ---- writing ----

void appendUint(std::string& out, uint64_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
    return;
  }
  int n = 0;
  unsigned char buf[8];
  while (v != 0) {
    // Filled from the back, so the bytes end up in big-endian order and the used part is the last
    // n bytes of buf.
    buf[7 - n] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
    ++n;
  }
  out.push_back(static_cast<char>(256 - n));
  out.append(reinterpret_cast<const char*>(buf + 8 - n), static_cast<std::size_t>(n));
}

// The sign goes into the lowest bit, and negative numbers are complemented first so that small
// magnitudes stay short: 3 becomes 6, -3 becomes 5. Complementing rather than negating also keeps
// the smallest int64 from overflowing.
void appendInt(std::string& out, int64_t v) {
  uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  appendUint(out, u);
}

void appendString(std::string& out, std::string_view s) {
  appendUint(out, s.size());
  out.append(s);
}

// Floats travel as the byte-reversed bit pattern of the widened double, so that
// simple values (0, 1, 2, 0.5) need only one to three bytes.
void appendFloat(std::string& out, float f) {
  // A float widened to double has at least three zero bytes at its low end. Reversing puts them on
  // top, where appendUint drops them, so 1.0 (3FF0 followed by zeros) becomes FE F0 3F.
  const auto bits = std::bit_cast<uint64_t>(static_cast<double>(f));
  appendUint(out, __builtin_bswap64(bits));
}

// The length prefix covers the type number as well as the body, so the number is encoded on its
// own first to learn its size. A negative type number marks a definition, a positive one a value.
void appendMessage(std::string& out, int64_t typeId, std::string_view body) {
  std::string head;
  appendInt(head, typeId);
  appendUint(out, head.size() + body.size());
  out += head;
  out.append(body);
}

// A name-and-number record; an empty name is a zero field and is left out.
void appendCommonType(std::string& out, std::string_view name, int64_t id) {
  // Fields are written as steps from the previous field number, starting at -1. With a name the
  // steps are 1 and 1; without one the number is reached by a single step of 2. The closing 0 ends
  // the record.
  int64_t last = -1;
  if (!name.empty()) {
    appendUint(out, 0 - last);
    appendString(out, name);
    last = 0;
  }
  appendUint(out, static_cast<uint64_t>(1 - last));
  appendInt(out, id);
  out.push_back(0);
}

// The order record, map, list means that a definition may name a type defined after it. That works
// because Decoder only resolves type numbers once a value is read.
std::string typeDefinitions() {
  std::string out;
  {  // record: alternative 2 (struct) of the definition union
    std::string b;
    // A step of 3 from -1 selects field 2 of the union, the struct alternative. The map below uses
    // 4 and the list 2 in the same way; the 1 that follows each enters the common name-and-number
    // part.
    appendUint(b, 3);
    appendUint(b, 1);
    appendCommonType(b, "naiveIndex", kRecordType);
    appendUint(b, 1);
    // The number of field definitions that follow; it must equal the entries in the loop below.
    appendUint(b, 2);
    for (auto [name, id] :
         {std::pair<std::string_view, int64_t>{"VectorDim", kIntType}, {"Items", kItemsMapType}}) {
      appendUint(b, 1);
      appendString(b, name);
      appendUint(b, 1);
      appendInt(b, id);
      b.push_back(0);
    }
    // Two zeros: the first closes the struct definition, the second the union around it. The map
    // and list bodies end the same way.
    b.push_back(0);
    b.push_back(0);
    appendMessage(out, -kRecordType, b);
  }
  {  // map: alternative 3
    std::string b;
    appendUint(b, 4);
    appendUint(b, 1);
    appendCommonType(b, "map[uint32][]float32", kItemsMapType);
    appendUint(b, 1);
    appendInt(b, kUintType);
    appendUint(b, 1);
    appendInt(b, kFloatListType);
    b.push_back(0);
    b.push_back(0);
    appendMessage(out, -kItemsMapType, b);
  }
  {  // list: alternative 1
    std::string b;
    appendUint(b, 2);
    appendUint(b, 1);
    appendCommonType(b, "", kFloatListType);
    appendUint(b, 1);
    appendInt(b, kFloatType);
    b.push_back(0);
    b.push_back(0);
    appendMessage(out, -kFloatListType, b);
  }
  return out;
}

// ---- reading ----

/** A cursor with a sticky failure: after the first fault every read yields 0. */
class Reader {
 public:
  Reader(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  bool atEnd() const { return p_ == end_; }

  // Keeps only the first reason, which is the real cause, and moves the cursor to the end so that
  // later reads fail at once and loops testing failed() stop.
  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    p_ = end_;
  }

  uint64_t readUint() {
    if (p_ == end_) {
      fail("unexpected end of data");
      return 0;
    }
    const unsigned char b = *p_++;
    if (b < 0x80) return b;
    // The inverse of appendUint: a first byte of FE gives n = 2, and FF gives 1. First bytes from
    // 80 to F7 would mean more than eight bytes, which no uint64 can hold.
    const std::size_t n = 256u - b;
    if (n > 8) {
      fail("invalid unsigned number");
      return 0;
    }
    if (remaining() < n) {
      fail("unexpected end of data");
      return 0;
    }
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | *p_++;
    return v;
  }

  // Undoes appendInt: 5 has its low bit set, so 5 >> 1 is 2 and its complement is -3.
  int64_t readInt() {
    const uint64_t u = readUint();
    return (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
  }

  /** A count of items that each take at least `minBytes`; larger counts cannot be genuine. */
  uint64_t readCount(std::size_t minBytes = 1) {
    // Checked before the caller reserves memory or advances by the count, so both are bounded by
    // the input's size. Dividing the bytes left avoids the overflow that multiplying n could
    // cause.
    const uint64_t n = readUint();
    if (!failed() && n > remaining() / minBytes) {
      fail("count exceeds the data left");
      return 0;
    }
    return n;
  }

  std::string readString() {
    const uint64_t n = readCount();
    if (failed()) return {};
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

  void skipBytes() {
    const uint64_t n = readCount();
    // Cannot run past the end: readCount() returns 0 on failure and otherwise at most the bytes
    // left.
    p_ += n;
  }

  // Hands out the next n bytes as a reader of their own and steps over them. The caller must have
  // checked n against remaining(). A failure in the new reader does not reach this one, so its
  // owner has to test both.
  Reader sub(std::size_t n) {
    Reader r(p_, p_ + n);
    p_ += n;
    return r;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  std::string error_;
};

/**
 * Reads one record body: field steps and values up to the closing zero. `onField`
 * reads the value of field number f (0-based, below `fieldCount`).
 */
void readRecord(Reader& r, std::size_t fieldCount,
                const std::function<void(std::size_t)>& onField) {
  // Steps are at least 1, so field numbers only rise and none is read twice. onField must consume
  // exactly its value, or the next step would be read from the middle of it.
  int64_t field = -1;
  while (!r.failed()) {
    const uint64_t step = r.readUint();
    if (r.failed() || step == 0) return;
    // The first test also keeps the sum in the second from overflowing on a huge step. With two
    // fields, a step of 2 from the start reaches field 1, while a step of 2 from field 0 would
    // reach field 2 and is refused.
    if (step > fieldCount || static_cast<uint64_t>(field + 1) + step - 1 >= fieldCount) {
      r.fail("field number out of range");
      return;
    }
    field += static_cast<int64_t>(step);
    onField(static_cast<std::size_t>(field));
  }
}

struct FieldDef {
  std::string name;
  int64_t type = 0;
};

// A type as the stream defines it. elem, key and the field types are type numbers that are not
// checked here; one that names no known type only matters when a value needs it.
struct TypeDef {
  enum class Kind { Struct, Slice, Array, Map, Opaque } kind = Kind::Struct;
  std::string name;
  std::vector<FieldDef> fields;  // Struct
  int64_t elem = 0;              // Slice, Array, Map
  int64_t key = 0;               // Map
};

void readCommonType(Reader& r, TypeDef& t) {
  readRecord(r, 2, [&](std::size_t f) {
    if (f == 0)
      t.name = r.readString();
    else
      r.readInt();  // the number repeats the message's own; nothing to check it against
  });
}

// Reads the union as a record of seven fields in which exactly one may be present. The reader
// passed in is shared by the nested lambdas, so each level picks up where the inner one stopped.
TypeDef readTypeDefinition(Reader& r) {
  TypeDef t;
  int alternatives = 0;
  // The definition union: array, slice, struct, map, then three opaque encoder kinds.
  readRecord(r, 7, [&](std::size_t alt) {
    ++alternatives;
    switch (alt) {
      case 0:
        t.kind = TypeDef::Kind::Array;
        readRecord(r, 3, [&](std::size_t f) {
          if (f == 0) readCommonType(r, t);
          if (f == 1) t.elem = r.readInt();
          // The array's fixed length is dropped, because an array value carries its own count,
          // which skip() reads.
          if (f == 2) r.readInt();
        });
        break;
      case 1:
        t.kind = TypeDef::Kind::Slice;
        readRecord(r, 2, [&](std::size_t f) {
          if (f == 0) readCommonType(r, t);
          if (f == 1) t.elem = r.readInt();
        });
        break;
      case 2:
        t.kind = TypeDef::Kind::Struct;
        readRecord(r, 2, [&](std::size_t f) {
          if (f == 0) {
            readCommonType(r, t);
            return;
          }
          // Each field definition takes at least its closing zero byte, so the count is bounded by
          // the bytes left.
          const uint64_t n = r.readCount();
          for (uint64_t i = 0; i < n && !r.failed(); ++i) {
            FieldDef fd;
            readRecord(r, 2, [&](std::size_t g) {
              if (g == 0)
                fd.name = r.readString();
              else
                fd.type = r.readInt();
            });
            t.fields.push_back(std::move(fd));
          }
        });
        break;
      case 3:
        t.kind = TypeDef::Kind::Map;
        readRecord(r, 3, [&](std::size_t f) {
          if (f == 0) readCommonType(r, t);
          if (f == 1) t.key = r.readInt();
          if (f == 2) t.elem = r.readInt();
        });
        break;
      default:
        t.kind = TypeDef::Kind::Opaque;
        readRecord(r, 1, [&](std::size_t) { readCommonType(r, t); });
        break;
    }
  });
  // An empty union, or one with two alternatives set, would leave t with a default or mixed
  // meaning.
  if (!r.failed() && alternatives != 1) r.fail("malformed type definition");
  return t;
}

// Decodes one stream, in a single call of run(). Definitions gather in types_ under their positive
// numbers until a value message arrives.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes)
      : in_(reinterpret_cast<const unsigned char*>(bytes.data()),
            reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) {}

  // Definitions loop back for the next message; the first message with a number that is not
  // negative must be the index record and ends the run, so bytes after it are not looked at.
  base::Result<IndexFileContents> run() {
    while (!in_.failed()) {
      if (in_.atEnd()) return fail("no index record in the file");
      const uint64_t length = in_.readUint();
      if (in_.failed()) break;
      // A message needs at least one byte for its type number, and sub() relies on the upper bound
      // being checked here.
      if (length == 0 || length > in_.remaining()) return fail("message length out of range");
      Reader msg = in_.sub(static_cast<std::size_t>(length));
      const int64_t id = msg.readInt();
      if (msg.failed()) return fail(msg.error());
      if (id < 0) {
        // The lower bound is tested first, so that -id is never computed for the smallest int64,
        // whose negation overflows.
        if (id < -std::numeric_limits<int32_t>::max() || -id < kFirstUserType)
          return fail("invalid type number in definition");
        if (types_.contains(-id)) return fail("type defined twice");
        TypeDef t = readTypeDefinition(msg);
        if (msg.failed()) return fail(msg.error());
        if (!msg.atEnd()) return fail("extra data after type definition");
        types_.emplace(-id, std::move(t));
        continue;
      }
      const TypeDef* t = find(id);
      if (!t || t->kind != TypeDef::Kind::Struct) return fail("the value is not an index record");
      IndexFileContents out;
      readIndexRecord(msg, *t, out);
      // out may be partly filled when a read failed; returning the error here keeps such contents
      // from the caller.
      if (msg.failed()) return fail(msg.error());
      if (!msg.atEnd()) return fail("extra data after the index record");
      return out;
    }
    return fail(in_.error());
  }

 private:
  static base::Error fail(const std::string& why) {
    return base::Error("invalid index file: " + why, base::ErrorKind::Decode);
  }

  const TypeDef* find(int64_t id) const {
    auto it = types_.find(id);
    return it == types_.end() ? nullptr : &it->second;
  }

  // Field numbers index the stream's own definition, so the fields may come in another order or
  // among others there. A field left out of the record keeps its default: dimension 0 or no items.
  void readIndexRecord(Reader& r, const TypeDef& t, IndexFileContents& out) {
    readRecord(r, t.fields.size(), [&](std::size_t f) {
      const FieldDef& fd = t.fields[f];
      if (fd.name == "VectorDim") {
        if (fd.type != kIntType) return r.fail("VectorDim is not a signed integer");
        out.vectorDim = r.readInt();
      } else if (fd.name == "Items") {
        readItems(r, fd.type, out);
      } else {
        skip(r, fd.type, 0);
      }
    });
  }

  void readItems(Reader& r, int64_t mapType, IndexFileContents& out) {
    const TypeDef* m = find(mapType);
    // The whole type chain is verified before a value is read: map, unsigned key, list, float
    // element. The item loop can then decode without looking at types.
    const TypeDef* list = m && m->kind == TypeDef::Kind::Map ? find(m->elem) : nullptr;
    if (!list || m->key != kUintType || list->kind != TypeDef::Kind::Slice ||
        list->elem != kFloatType)
      return r.fail("Items is not a map from unsigned integers to float lists");
    // Each entry takes at least two bytes: the id and the list's count.
    const uint64_t count = r.readCount(2);
    out.items.reserve(out.items.size() + count);
    for (uint64_t i = 0; i < count && !r.failed(); ++i) {
      const uint64_t id = r.readUint();
      if (id > std::numeric_limits<uint32_t>::max()) return r.fail("item id out of range");
      const uint64_t n = r.readCount();
      std::vector<float> v;
      v.reserve(n);
      for (uint64_t k = 0; k < n && !r.failed(); ++k) {
        // Reverses appendFloat: the integer's bytes are swapped back into the bit pattern of a
        // double.
        const double d = std::bit_cast<double>(__builtin_bswap64(r.readUint()));
        const double mag = std::fabs(d);
        // Converting a finite double beyond the float range is undefined behaviour, so it is
        // refused. Infinities and NaN have float counterparts and pass.
        if (mag > std::numeric_limits<float>::max() && std::isfinite(d))
          return r.fail("float out of range");
        v.push_back(static_cast<float>(d));
      }
      out.items.emplace_back(static_cast<uint32_t>(id), std::move(v));
    }
  }

  // Steps over a value of a field we do not use.
  void skip(Reader& r, int64_t type, int depth) {
    if (depth > kMaxDepth) return r.fail("values nested too deeply");
    switch (type) {
      case kBoolType:
      case kIntType:
      case kUintType:
      case kFloatType:
        // All four kinds are stored as one unsigned number, so the sign or the float bits need no
        // decoding here.
        r.readUint();
        return;
      case kBytesType:
      case kStringType:
        r.skipBytes();
        return;
      case kComplexType:
        r.readUint();
        r.readUint();
        return;
      case kInterfaceType:
        return r.fail("interface values are not supported");
      default:
        break;
    }
    const TypeDef* t = find(type);
    if (!t) return r.fail("unknown type number");
    switch (t->kind) {
      case TypeDef::Kind::Struct:
        readRecord(r, t->fields.size(),
                   [&](std::size_t f) { skip(r, t->fields[f].type, depth + 1); });
        return;
      case TypeDef::Kind::Slice:
      case TypeDef::Kind::Array: {
        const uint64_t n = r.readCount();
        for (uint64_t i = 0; i < n && !r.failed(); ++i) skip(r, t->elem, depth + 1);
        return;
      }
      case TypeDef::Kind::Map: {
        // An entry takes at least one byte for its key and one for its value.
        const uint64_t n = r.readCount(2);
        for (uint64_t i = 0; i < n && !r.failed(); ++i) {
          skip(r, t->key, depth + 1);
          skip(r, t->elem, depth + 1);
        }
        return;
      }
      case TypeDef::Kind::Opaque:
        // Opaque values are stored as a byte count followed by the bytes, so their content does
        // not matter.
        r.skipBytes();
        return;
    }
  }

  Reader in_;
  std::unordered_map<int64_t, TypeDef> types_;
};

}  // namespace

std::string encodeIndexFile(int64_t vectorDim, std::span<const IndexFileItem> items) {
  // The definitions do not depend on the arguments, so they are built on the first call and
  // reused.
  static const std::string definitions = typeDefinitions();
  std::size_t floats = 0;
  for (const auto& it : items) floats += it.vector.size();

  std::string body;
  body.reserve(16 + items.size() * 8 + floats * 9);
  int64_t lastField = -1;
  // A zero dimension is left out, as zero fields are in this format, and the step to Items grows
  // from 1 to 2. For 768 the body starts with 01 FE 06 00 and then 01; for 0 it starts with 02.
  if (vectorDim != 0) {
    appendUint(body, 1);
    appendInt(body, vectorDim);
    lastField = 0;
  }
  appendUint(body, static_cast<uint64_t>(1 - lastField));
  appendUint(body, items.size());
  for (const auto& it : items) {
    appendUint(body, it.id);
    appendUint(body, it.vector.size());
    for (float f : it.vector) appendFloat(body, f);
  }
  // Ends the record; without it readRecord() would take the end of the message for truncated data.
  body.push_back(0);

  std::string out = definitions;
  appendMessage(out, kRecordType, body);
  return out;
}

base::Result<IndexFileContents> decodeIndexFile(std::string_view bytes) {
  return Decoder(bytes).run();
}

}  // namespace parlenza::kb
