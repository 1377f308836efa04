#include "kb/vector_index.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/files.h"
#include "kb/index_file.h"

namespace parlenza::kb {
namespace {

// The distance kernels run over every stored float on each search, so they keep
// four independent double accumulators per sum: the additions then overlap instead
// of waiting on each other. cosineDistance uses the same kernels, so a search and a
// direct call give bit-identical distances.

template <class A>
double sumSquares(const A* a, std::size_t m) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const double x0 = a[i], x1 = a[i + 1], x2 = a[i + 2], x3 = a[i + 3];
    s0 += x0 * x0;
    s1 += x1 * x1;
    s2 += x2 * x2;
    s3 += x3 * x3;
  }
  for (; i < m; ++i) {
    const double x = a[i];
    s0 += x * x;
  }
  return (s0 + s1) + (s2 + s3);
}

template <class A>
void dotAndSquares(const A* a, const float* b, std::size_t m, double& dot, double& nb) {
  double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  double n0 = 0, n1 = 0, n2 = 0, n3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const double y0 = b[i], y1 = b[i + 1], y2 = b[i + 2], y3 = b[i + 3];
    d0 += static_cast<double>(a[i]) * y0;
    d1 += static_cast<double>(a[i + 1]) * y1;
    d2 += static_cast<double>(a[i + 2]) * y2;
    d3 += static_cast<double>(a[i + 3]) * y3;
    n0 += y0 * y0;
    n1 += y1 * y1;
    n2 += y2 * y2;
    n3 += y3 * y3;
  }
  for (; i < m; ++i) {
    const double y = b[i];
    d0 += static_cast<double>(a[i]) * y;
    n0 += y * y;
  }
  dot = (d0 + d1) + (d2 + d3);
  nb = (n0 + n1) + (n2 + n3);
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
      slots_.push_back({id, vector.size(), data_.size()});
      data_.insert(data_.end(), vector.begin(), vector.end());
      return;
    }
    Slot& s = slots_[it->second];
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
      double dot, nb;
      dotAndSquares(q.data(), data_.data() + s.offset, m, dot, nb);
      const Candidate c{finishDistance(dot, na, nb), s.id};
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
    auto bytes = base::readFile(path);
    if (!bytes) return bytes.error();
    auto decoded = decodeIndexFile(*bytes);
    if (!decoded) return decoded.error();
    if (decoded->vectorDim <= 0) return base::Error("invalid index", base::ErrorKind::Decode);
    NaiveIndex fresh(decoded->vectorDim);
    for (const auto& [id, v] : decoded->items) fresh.AddItem(id, v);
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
  double dot, nb;
  dotAndSquares(a.data(), b.data(), m, dot, nb);
  return finishDistance(dot, sumSquares(a.data(), m), nb);
}

std::unique_ptr<VectorIndex> NewVectorIndex(int64_t dim) {
  return std::make_unique<NaiveIndex>(dim);
}

}  // namespace parlenza::kb
