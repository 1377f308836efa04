#include "kb/vector_index.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/files.h"
#include "kb/index_file.h"

namespace parlenza::kb {
namespace {

// The distance kernels run over every stored float on each search. They keep eight
// independent double accumulators per sum, written as small arrays so the compiler
// can pack them into vector registers; the additions then overlap instead of waiting
// on each other. The order of additions is fixed by the code, not by the compiler,
// and cosineDistance uses the same kernels, so a search and a direct call give
// bit-identical distances.
constexpr std::size_t kLanes = 8;

template <class A>
double sumSquares(const A* a, std::size_t m) {
  double s[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= m; i += kLanes)
    for (std::size_t k = 0; k < kLanes; ++k) {
      const double x = a[i + k];
      s[k] += x * x;
    }
  for (; i < m; ++i) {
    const double x = a[i];
    s[0] += x * x;
  }
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

template <class A>
double dotProduct(const A* a, const float* b, std::size_t m) {
  double d[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= m; i += kLanes)
    for (std::size_t k = 0; k < kLanes; ++k)
      d[k] += static_cast<double>(a[i + k]) * static_cast<double>(b[i + k]);
  for (; i < m; ++i) d[0] += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return ((d[0] + d[1]) + (d[2] + d[3])) + ((d[4] + d[5]) + (d[6] + d[7]));
}

float finishDistance(double dot, double na, double nb) {
  if (na == 0 || nb == 0) return 1.0f;
  double d = 1 - dot / (std::sqrt(na) * std::sqrt(nb));
  if (d < 0) d = 0;
  if (d > 2) d = 2;
  return static_cast<float>(d);
}

/** Orders by distance with NaN after every number, so selection stays well defined. */
struct Candidate {
  float dist;
  uint32_t id;
};
bool nearer(const Candidate& a, const Candidate& b) {
  if (std::isnan(a.dist)) return false;
  if (std::isnan(b.dist)) return true;
  return a.dist < b.dist;
}

/**
 * The exhaustive index. Vectors live back to back in one array so a search is a
 * single linear pass over memory.
 */
class NaiveIndex final : public VectorIndex {
 public:
  explicit NaiveIndex(int64_t dim) : vectorDim_(dim) {}

  void AddItem(uint32_t id, std::span<const float> vector) override {
    auto it = slotOf_.find(id);
    if (it == slotOf_.end()) {
      slotOf_.emplace(id, slots_.size());
      slots_.push_back({id, vector.size(), data_.size(), sumSquares(vector.data(), vector.size())});
      data_.insert(data_.end(), vector.begin(), vector.end());
      return;
    }
    Slot& s = slots_[it->second];
    s.normSquared = sumSquares(vector.data(), vector.size());
    if (s.length == vector.size()) {
      std::copy(vector.begin(), vector.end(),
                data_.begin() + static_cast<std::ptrdiff_t>(s.offset));
      return;
    }
    unused_ += s.length;
    s.offset = data_.size();
    s.length = vector.size();
    data_.insert(data_.end(), vector.begin(), vector.end());
    if (unused_ > data_.size() / 2) compact();
  }

  void Build(int, int) override {}

  SearchContext CreateContext() const override { return nullptr; }

  Neighbours GetNnsByVector(std::span<const float> query, int n, int,
                            const SearchContext&) const override {
    Neighbours out;
    const std::size_t r = n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), slots_.size());
    if (r == 0) return out;

    const std::vector<double> q(query.begin(), query.end());
    // The query's norm depends only on how many elements take part; stored vectors
    // normally all have one length, so it is computed once.
    std::size_t normLength = static_cast<std::size_t>(-1);
    double na = 0;

    std::vector<Candidate> heap;  // max-heap of the r nearest so far
    heap.reserve(r);
    for (const Slot& s : slots_) {
      const std::size_t m = std::min(q.size(), s.length);
      if (m != normLength) {
        na = sumSquares(q.data(), m);
        normLength = m;
      }
      const float* v = data_.data() + s.offset;
      // A stored vector's own norm is kept with it; it serves whenever the whole
      // vector takes part, which leaves one product per element to compute here.
      const double nb = m == s.length ? s.normSquared : sumSquares(v, m);
      const Candidate c{finishDistance(dotProduct(q.data(), v, m), na, nb), s.id};
      if (heap.size() < r) {
        heap.push_back(c);
        std::push_heap(heap.begin(), heap.end(), nearer);
      } else if (nearer(c, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), nearer);
        heap.back() = c;
        std::push_heap(heap.begin(), heap.end(), nearer);
      }
    }
    std::sort_heap(heap.begin(), heap.end(), nearer);
    out.ids.reserve(heap.size());
    out.distances.reserve(heap.size());
    for (const Candidate& c : heap) {
      out.ids.push_back(c.id);
      out.distances.push_back(c.dist);
    }
    return out;
  }

  base::Status Load(const std::string& path) override {
    auto bytes = base::readStoredFile(path);
    if (!bytes) return bytes.error();
    auto decoded = decodeIndexFile(*bytes);
    if (!decoded) return decoded.error();
    if (decoded->vectorDim <= 0) return base::Error("invalid index", base::ErrorKind::Decode);
    NaiveIndex fresh(decoded->vectorDim);
    // Each decoded vector is released once copied, so a large file is not held twice over.
    for (auto& [id, v] : decoded->items) {
      fresh.AddItem(id, v);
      std::vector<float>().swap(v);
    }
    *this = std::move(fresh);
    return {};
  }

  base::Status Save(const std::string& path) const override {
    std::vector<IndexFileItem> items;
    items.reserve(slots_.size());
    for (const Slot& s : slots_) items.push_back({s.id, {data_.data() + s.offset, s.length}});
    // Id order keeps the file the same for the same contents.
    std::sort(items.begin(), items.end(),
              [](const IndexFileItem& a, const IndexFileItem& b) { return a.id < b.id; });
    return base::saveFileAtomically(path, encodeIndexFile(vectorDim_, items));
  }

  int64_t dimension() const override { return vectorDim_; }
  std::size_t size() const override { return slots_.size(); }

  std::optional<std::span<const float>> item(uint32_t id) const override {
    auto it = slotOf_.find(id);
    if (it == slotOf_.end()) return std::nullopt;
    const Slot& s = slots_[it->second];
    return std::span<const float>(data_.data() + s.offset, s.length);
  }

  std::map<uint32_t, std::vector<float>> items() const override {
    std::map<uint32_t, std::vector<float>> out;
    for (const Slot& s : slots_) {
      const float* p = data_.data() + s.offset;
      out.emplace(s.id, std::vector<float>(p, p + s.length));
    }
    return out;
  }

 private:
  struct Slot {
    uint32_t id;
    std::size_t length;
    std::size_t offset;
    double normSquared;  // over the whole vector
  };

  // Drops the space of replaced vectors.
  void compact() {
    std::vector<float> packed;
    packed.reserve(data_.size() - unused_);
    for (Slot& s : slots_) {
      const std::size_t offset = packed.size();
      packed.insert(packed.end(), data_.begin() + static_cast<std::ptrdiff_t>(s.offset),
                    data_.begin() + static_cast<std::ptrdiff_t>(s.offset + s.length));
      s.offset = offset;
    }
    data_ = std::move(packed);
    unused_ = 0;
  }

  int64_t vectorDim_;
  std::vector<Slot> slots_;
  std::vector<float> data_;
  std::unordered_map<uint32_t, std::size_t> slotOf_;
  std::size_t unused_ = 0;
};

}  // namespace

float cosineDistance(std::span<const float> a, std::span<const float> b) {
  const std::size_t m = std::min(a.size(), b.size());
  return finishDistance(dotProduct(a.data(), b.data(), m), sumSquares(a.data(), m),
                        sumSquares(b.data(), m));
}

std::unique_ptr<VectorIndex> NewVectorIndex(int64_t dim) {
  return std::make_unique<NaiveIndex>(dim);
}

}  // namespace parlenza::kb
