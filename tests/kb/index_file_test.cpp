/*
 * Checks the binary index file from both directions: bytes written are compared with a fixed
 * reference, and bytes read come from a saved fixture, from the index itself and from a small
 * writer defined here. That writer builds messages by hand, which lets the tests produce files the
 * real encoder would not, such as reordered fields, types defined twice or counts larger than the
 * data. Broken input must end in a Decode error, and a Load that fails must leave the index as it
 * was.
 */
#include "kb/index_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "kb/vector_index.h"
#include "kb_test_util.h"

namespace parlenza::kb {
namespace {

using test::fromHex;
using test::readBytes;
using test::ScratchDir;
using test::writeBytes;

// These bytes are expected at the front of every encoded index. referenceFile appends one value to
// them, Stream::standard does the same with a body of the test's choice, and the save test skips
// them by their length.
const char* const kDefinitions =
    "30 7F 03 01 01 0A 6E 61 69 76 65 49 6E 64 65 78 01 FF 80 00 01 02 01 09 56 65 63 74 6F 72 "
    "44 69 6D 01 04 00 01 05 49 74 65 6D 73 01 FF 84 00 00 00"
    "25 FF 83 04 01 01 14 6D 61 70 5B 75 69 6E 74 33 32 5D 5B 5D 66 6C 6F 61 74 33 32 01 FF 84 "
    "00 01 06 01 FF 82 00 00"
    "0C FF 81 02 01 02 FF 82 00 01 08 00 00";

/** A second, independent writer of the stream format, for hand-made files. */
struct Stream {
  std::string bytes;

  // Numbers below 0x80 are one byte. Larger ones are a byte holding 256 minus the count of bytes,
  // then the value with its high byte first: 300 is 0x012C, two bytes, so it becomes FE 01 2C.
  static std::string u(uint64_t v) {
    if (v < 0x80) return std::string(1, static_cast<char>(v));
    std::string be;
    while (v) {
      be.insert(be.begin(), static_cast<char>(v & 0xFF));
      v >>= 8;
    }
    return std::string(1, static_cast<char>(256 - be.size())) + be;
  }
  // The sign sits in the lowest bit, which keeps small negative numbers short: 64 becomes 128,
  // while -3 is inverted to 2, shifted to 4 and marked as 5.
  static std::string i(int64_t v) {
    return u(v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1);
  }
  static std::string s(std::string_view t) { return u(t.size()) + std::string(t); }
  // Reversing the bytes puts the zero bytes of a short fraction at the top, where u drops them.
  // 1.0 is 0x3FF0000000000000, reversed 0xF03F, so it takes the three bytes FE F0 3F.
  static std::string f(double d) { return u(__builtin_bswap64(std::bit_cast<uint64_t>(d))); }
  static std::string common(std::string_view name, int64_t id) {
    // A field is announced by its distance from the previous one, and 0 ends the record. Without a
    // name the first field is skipped, so the id is announced with 2 instead of 1.
    return name.empty() ? u(2) + i(id) + u(0) : u(1) + s(name) + u(1) + i(id) + u(0);
  }

  Stream& message(int64_t type, const std::string& body) {
    const std::string t = i(type);
    // The length covers the type number and the body but not itself. Definitions pass a negative
    // type number, values a positive one.
    bytes += u(t.size() + body.size()) + t + body;
    return *this;
  }
  Stream& defStruct(int64_t id, std::vector<std::pair<std::string, int64_t>> fields) {
    // The first number picks the sort of definition: 3 for a record here, 2 for a list and 4 for a
    // map below. The two closing zeros end the inner description and the message around it.
    std::string b = u(3) + u(1) + common("rec", id) + u(1) + u(fields.size());
    for (auto& [name, type] : fields) b += u(1) + s(name) + u(1) + i(type) + u(0);
    return message(-id, b + u(0) + u(0));
  }
  Stream& defSlice(int64_t id, int64_t elem) {
    return message(-id, u(2) + u(1) + common("", id) + u(1) + i(elem) + u(0) + u(0));
  }
  Stream& defMap(int64_t id, int64_t key, int64_t elem) {
    return message(-id,
                   u(4) + u(1) + common("m", id) + u(1) + i(key) + u(1) + i(elem) + u(0) + u(0));
  }
  /** Our three definitions (types 64-66) and a value of type 64 with `body`. */
  static std::string standard(const std::string& body) {
    Stream st;
    st.bytes = fromHex(kDefinitions);
    st.message(64, body);
    return st.bytes;
  }
};

std::string referenceFile() {
  return fromHex(std::string(kDefinitions) + "0F FF 80 01 FE 06 00 01 01 00 02 FE F0 3F 00 00");
}

// Comparing memory tells -0 from +0, which == would treat as equal. The check for empty vectors
// keeps a possible null data() away from memcmp.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(IndexFile, SaveWritesTheReferenceBytes) {
  ScratchDir dir;
  auto index = NewVectorIndex(768);
  index->AddItem(0, std::vector<float>{1.0f, 0.0f});
  ASSERT_TRUE(index->Save(dir.file("annoy.index")));
  EXPECT_EQ(readBytes(dir.file("annoy.index")), referenceFile());

  // Primitive encodings of floats and numbers.
  const std::vector<float> v{0.0f, 2.0f, 1.0f, -1.0f, 0.5f};
  const IndexFileItem item{300, v};
  const std::string bytes = encodeIndexFile(-3, std::span(&item, 1));
  // The text after the definitions shows the encodings at work: id 300 is FE 01 2C, and 2.0
  // reverses to the single byte 40, whereas 1.0 needs three bytes.
  EXPECT_EQ(bytes.substr(fromHex(kDefinitions).size()),
            fromHex("16 FF 80 01 05 01 01 FE 01 2C 05 00 40 FE F0 3F FE F0 BF FE E0 3F 00"));
}

TEST(IndexFile, ForeignWriterLoads) {
  auto index = NewVectorIndex(1);
  ASSERT_TRUE(index->Load((test::fixturesDir() / "index_foreign.gob").string()));
  EXPECT_EQ(index->dimension(), 768);
  // Id 7 has no values at all, so an empty vector must survive as an entry and not be dropped.
  const std::map<uint32_t, std::vector<float>> expected = {
      {0, {1.0f, 0.0f}}, {1, {0.5f, -0.25f, 3.0f}}, {7, {}}, {300, {1e-7f, 2.0f}}};
  EXPECT_EQ(index->items(), expected);
}

TEST(IndexFile, SaveThenLoadKeepsEverything) {
  ScratchDir dir;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  auto original = NewVectorIndex(1024);
  for (uint32_t id = 0; id < 40; ++id) {
    std::vector<float> v(24);
    for (float& x : v) x = u(rng);
    // The ids run from 0 to 39 * 977 = 38103 with gaps, so a reader that numbered items by
    // position instead of reading their ids would fail.
    original->AddItem(id * 977, v);
  }
  const float inf = std::numeric_limits<float>::infinity();
  // The largest id goes with the values most easily lost on the way through a double: negative
  // zero, both infinities, the smallest subnormal and the largest finite float.
  original->AddItem(std::numeric_limits<uint32_t>::max(),
                    std::vector<float>{-0.0f, inf, -inf, 1e-45f, 3.4028235e38f, 1e-7f});
  original->AddItem(12345, std::vector<float>{});
  ASSERT_TRUE(original->Save(dir.file("i")));

  auto loaded = NewVectorIndex(5);
  loaded->AddItem(99999, std::vector<float>{1});  // replaced by the file's contents
  ASSERT_TRUE(loaded->Load(dir.file("i")));
  EXPECT_EQ(loaded->dimension(), 1024);
  const auto a = original->items();
  const auto b = loaded->items();
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [id, v] : a) {
    ASSERT_TRUE(b.contains(id)) << id;
    EXPECT_TRUE(sameBits(v, b.at(id))) << id;
  }
  // The same contents give the same bytes.
  ASSERT_TRUE(loaded->Save(dir.file("j")));
  EXPECT_EQ(readBytes(dir.file("i")), readBytes(dir.file("j")));
}

TEST(IndexFile, NonPositiveOrMissingDimensionIsInvalid) {
  ScratchDir dir;
  const std::vector<float> v{1, 2};
  const IndexFileItem item{4, v};
  for (int64_t dim : {0, -1, -768}) {
    writeBytes(dir.file("i"), encodeIndexFile(dim, std::span(&item, 1)));
    auto index = NewVectorIndex(3);
    // An item and a dimension of its own give the index something to lose; the checks below show
    // that the rejected file replaced neither.
    index->AddItem(1, std::vector<float>{9});
    const auto st = index->Load(dir.file("i"));
    ASSERT_FALSE(st) << dim;
    EXPECT_EQ(st.error().message(), "invalid index") << dim;
    EXPECT_EQ(index->dimension(), 3);  // unchanged
    EXPECT_EQ(index->items(), (std::map<uint32_t, std::vector<float>>{{1, {9}}}));
  }
  auto index = NewVectorIndex(3);
  EXPECT_FALSE(index->Load(dir.file("does-not-exist")));
}

TEST(IndexFile, FieldsAreMatchedByNameWhateverTheTypeNumbers) {
  // Items before VectorDim, unknown fields around them, types defined after their use.
  Stream st;
  // The type numbers start at 90 instead of 64, and the record uses 91 and 92 before they are
  // defined, so a reader must collect the definitions before it resolves them.
  st.defStruct(90, {{"Extra", 6}, {"Items", 92}, {"Note", 91}, {"VectorDim", 2}, {"Flag", 1}});
  st.defStruct(91, {{"Words", 94}, {"Count", 3}});
  st.defMap(92, 3, 93);
  st.defSlice(93, 4);
  st.defSlice(94, 6);
  // Each step is 1 because no field is left out, and the last 0 closes the record. Unknown fields
  // have to be walked through by their types, including the nested Note with its list of strings,
  // or the reader would not find where VectorDim begins.
  std::string value = Stream::u(1) + Stream::s("hello") +             // Extra
                      Stream::u(1) + Stream::u(2) +                   // Items: two entries
                      Stream::u(5) + Stream::u(1) + Stream::f(1.5) +  //   5 -> (1.5)
                      Stream::u(6) + Stream::u(0) +                   //   6 -> ()
                      Stream::u(1) + Stream::u(1) + Stream::u(2) + Stream::s("a") + Stream::s("b") +
                      Stream::u(1) + Stream::u(7) + Stream::u(0) +  // Note {Words, Count}
                      Stream::u(1) + Stream::i(12) +                // VectorDim
                      Stream::u(1) + Stream::u(1) +                 // Flag
                      Stream::u(0);
  st.message(90, value);
  auto decoded = decodeIndexFile(st.bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->vectorDim, 12);
  ASSERT_EQ(decoded->items.size(), 2u);
  EXPECT_EQ(decoded->items[0], (std::pair<uint32_t, std::vector<float>>{5, {1.5f}}));
  EXPECT_EQ(decoded->items[1], (std::pair<uint32_t, std::vector<float>>{6, {}}));
}

TEST(IndexFile, EveryTruncationIsAnError) {
  const std::vector<float> a{1, 0.25f, -3}, b{7};
  const IndexFileItem items[] = {{0, a}, {70000, b}};
  const std::string full = encodeIndexFile(768, items);
  ASSERT_TRUE(decodeIndexFile(full));
  // The loop stops one byte short of the full file, which was just shown to decode. A cut at any
  // place, even between two messages, has to be noticed.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = decodeIndexFile(std::string_view(full).substr(0, n));
    ASSERT_FALSE(r) << "prefix of " << n << " bytes";
    EXPECT_TRUE(r.error().is(base::ErrorKind::Decode));
  }
}

TEST(IndexFile, HostileFilesAreErrors) {
  std::string deep = Stream::u(1) + Stream::u(1);
  // After the step to the field Deep and a count of one, each further byte opens another list with
  // one element, since type 65 is a list of itself. A reader that recursed without a limit would
  // need 200000 nested calls for about 200 KB of input.
  for (int k = 0; k < 200000; ++k) deep += Stream::u(1);
  deep += Stream::u(0) + Stream::u(0);
  Stream deepFile;
  deepFile.defStruct(64, {{"Deep", 65}, {"VectorDim", 2}});
  deepFile.defSlice(65, 65);
  deepFile.message(64, deep);

  Stream withInterface;
  withInterface.defStruct(64, {{"Any", 8}});
  withInterface.message(64, Stream::u(1) + Stream::s("x") + Stream::u(0));

  // Both would load without the check they exercise.
  const std::string valid =
      Stream::standard(Stream::u(1) + Stream::i(768) + Stream::u(1) + Stream::u(0) + Stream::u(0));
  // The plain file is proved good first, so that the rows which put one bad definition before it
  // can only fail because of that definition.
  ASSERT_TRUE(decodeIndexFile(valid));
  Stream redefined;
  redefined.defSlice(70, 4).defSlice(70, 4).bytes += valid;

  Stream builtinId;
  // Number 2 is the built-in signed integer that VectorDim has in the other hand-made records, so
  // a definition must not take it over.
  builtinId.defSlice(2, 4).bytes += valid;

  Stream unsignedDim;
  unsignedDim.defStruct(64, {{"VectorDim", 3}});
  unsignedDim.message(64, Stream::u(1) + Stream::u(5) + Stream::u(0));

  Stream notARecord;
  notARecord.defSlice(70, 4).message(70, Stream::u(1) + Stream::f(1));

  // In the rows built with standard, a first step of 2 passes over VectorDim straight to Items,
  // and 3 points behind the last field. The huge counts have to be refused against the bytes left
  // before memory is set aside: 1 << 30 floats alone would take 4 GiB. 1 << 32 is the first id
  // that does not fit 32 bits.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty file", ""},
      {"definitions only", fromHex(kDefinitions)},
      {"message longer than the file", fromHex("FE 01 00 FF 80 00")},
      {"zero-length message", fromHex("00")},
      {"number of 16 bytes", fromHex("F0 00")},
      {"map count beyond the data",
       Stream::standard(Stream::u(2) + Stream::u(0xFFFFFFFFFFFFFFull) + Stream::u(0))},
      {"list count beyond the data", Stream::standard(Stream::u(2) + Stream::u(1) + Stream::u(0) +
                                                      Stream::u(1u << 30) + Stream::u(0))},
      {"item id beyond 32 bits",
       Stream::standard(Stream::u(2) + Stream::u(1) + Stream::u(1ull << 32) + Stream::u(0) +
                        Stream::u(0))},
      {"float out of range", Stream::standard(Stream::u(2) + Stream::u(1) + Stream::u(0) +
                                              Stream::u(1) + Stream::f(1e300) + Stream::u(0))},
      {"field step past the last field", Stream::standard(Stream::u(3) + Stream::u(0))},
      {"missing end of record", Stream::standard(Stream::u(1) + Stream::i(768))},
      {"value of an undefined type", Stream().message(77, Stream::u(0)).bytes},
      {"value of a built-in type", Stream().message(2, Stream::u(0)).bytes},
      {"deep nesting", deepFile.bytes},
      {"interface value", withInterface.bytes},
      {"type defined twice", redefined.bytes},
      {"definition of a built-in number", builtinId.bytes},
      {"dimension of the wrong type", unsignedDim.bytes},
      {"value that is not a record", notARecord.bytes},
  };
  for (const auto& [what, bytes] : cases) {
    auto r = decodeIndexFile(bytes);
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(r.error().is(base::ErrorKind::Decode)) << what;
  }
}

TEST(IndexFile, RandomMutationsNeverCrash) {
  std::vector<std::vector<float>> vectors = {{1, 0.5f, -2}, {0}, {}, {3.25f, 1e-7f, 100, -0.0f}};
  std::vector<IndexFileItem> items;
  for (uint32_t i = 0; i < vectors.size(); ++i) items.push_back({i * 1000, vectors[i]});
  const std::string valid = encodeIndexFile(768, items);

  // The fixed seed makes the engine give the same edits in every run, so a failing round can be
  // repeated.
  std::mt19937 rng(11);
  ScratchDir dir;
  int errors = 0;
  for (int round = 0; round < 400; ++round) {
    std::string m = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0:
          m[at] = static_cast<char>(rng());
          break;
        case 1:
          m[at] = static_cast<char>(m[at] ^ (1 << (rng() % 8)));
          break;
        case 2:
          m.insert(at, 1, static_cast<char>(rng()));
          break;
        default:
          // Erasing near the end takes only what is there, since std::string::erase stops at the
          // end of the string.
          m.erase(at, 1 + rng() % 3);
          break;
      }
      // An empty string would make the next rng() % m.size() a division by zero.
      if (m.empty()) m = "x";
    }
    auto r = decodeIndexFile(m);
    if (!r) {
      ++errors;
      continue;
    }
    std::size_t floats = 0;
    for (const auto& [id, v] : r->items) floats += v.size();
    // A float takes at least one byte and so does an item, so a decoded file can never hold more
    // of them than it has bytes. A result above that would mean a count was believed without data
    // behind it.
    EXPECT_LE(floats + r->items.size(), m.size());
    if (round % 40 == 0) {  // the file path too
      writeBytes(dir.file("m"), m);
      auto index = NewVectorIndex(1);
      (void)index->Load(dir.file("m"));
    }
  }
  // More than half of the 400 damaged files must be refused, which shows that the edits do reach
  // bytes that matter.
  EXPECT_GT(errors, 200);
}

}  // namespace
}  // namespace parlenza::kb
