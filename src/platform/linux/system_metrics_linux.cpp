// The system monitor's figures on Linux, read from /proc and /sys.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system_metrics.h"

namespace parlenza::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::string trimmed(std::string s) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// from_chars stops quietly at the first character that does not fit, so the end pointer must reach
// the end of the text: "12kB", "45\n" and "" all give nullopt, as does a number too large for Int.
template <class Int>
std::optional<Int> parseInt(std::string_view text) {
  Int value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Running totals since boot, summed over all processors. One reading says little about the present
// load; the difference between two does.
struct CpuTimes {
  uint64_t idle = 0;
  uint64_t total = 0;
};

// The first line of /proc/stat: "cpu  user nice system idle iowait irq softirq steal guest
// guest_nice". Guest time is already counted in user and nice.
std::optional<CpuTimes> parseCpuLine(std::string_view stat) {
  const std::size_t end = stat.find('\n');
  std::istringstream line(std::string(stat.substr(0, end)));
  std::string label;
  // The label must match whole: "cpu0" is a single processor's line and is refused.
  if (!(line >> label) || label != "cpu") return std::nullopt;
  uint64_t fields[8] = {};
  int count = 0;
  // Stopping after eight numbers leaves out guest and guest_nice, which would otherwise be counted
  // twice in the total.
  for (std::string word; count < 8 && line >> word; ++count) {
    auto v = parseInt<uint64_t>(word);
    if (!v) return std::nullopt;
    fields[count] = *v;
  }
  if (count < 4) return std::nullopt;
  CpuTimes t;
  for (int i = 0; i < count; ++i) t.total += fields[i];
  // A line with only four numbers leaves fields[4] at 0. For "cpu 100 0 50 800 50" the total is
  // 1000 and idle is 850.
  t.idle = fields[3] + fields[4];  // idle and iowait
  return t;
}

// "thermal_zone12" with prefix "thermal_zone" gives 12; other names nullopt.
std::optional<unsigned> numberAfter(const std::string& name, std::string_view prefix,
                                    std::string_view suffix = {}) {
  // At least one character must remain between prefix and suffix. This also keeps the two from
  // overlapping and the subtraction below from wrapping: "temp_input" is refused, "temp1_input"
  // goes on to give 1.
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  return parseInt<unsigned>(
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The entries of `dir` named prefix<N>suffix, by N.
std::vector<std::pair<unsigned, fs::path>> numbered(const fs::path& dir, std::string_view prefix,
                                                    std::string_view suffix = {}) {
  std::vector<std::pair<unsigned, fs::path>> out;
  std::error_code ec;
  // With the error_code overloads a missing or unreadable folder yields an empty list instead of
  // an exception; an error midway keeps the entries found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (auto n = numberAfter(it->path().filename().string(), prefix, suffix))
      out.emplace_back(*n, it->path());
  // Sorted by number, so that 2 comes before 10, and independent of the order in which the folder
  // lists its entries.
  std::sort(out.begin(), out.end());
  return out;
}

// A millidegree reading ("45000\n") in °C.
std::optional<double> readMillidegrees(const fs::path& path) {
  auto text = readSmallFile(path);
  if (!text) return std::nullopt;
  // The line end has to go first, as parseInt refuses trailing characters. The type is signed
  // because readings can be below zero.
  auto value = parseInt<int64_t>(trimmed(*text));
  if (!value) return std::nullopt;
  return static_cast<double>(*value) / 1000.0;
}

// Keeps nothing between calls except the two root folders; each figure is read afresh from the
// files under them.
class LinuxMetrics final : public MetricsSource {
 public:
  LinuxMetrics(std::string procRoot, std::string sysRoot)
      : proc_(std::move(procRoot)), sys_(std::move(sysRoot)) {}

  // Blocks the caller for `window`, between two snapshots of the same counters. A token that ends
  // the wait early gives Cancelled, and the second snapshot is not taken.
  base::Result<double> cpuPercent(std::chrono::milliseconds window,
                                  const base::CancelToken& token) override {
    auto before = readSmallFile(proc_ / "stat");
    if (!before)
      return base::Error("cannot read " + (proc_ / "stat").string(), base::ErrorKind::Io);
    if (!token.sleepFor(window))
      return base::Error("measurement stopped", base::ErrorKind::Cancelled);
    auto after = readSmallFile(proc_ / "stat");
    if (!after) return base::Error("cannot read " + (proc_ / "stat").string(), base::ErrorKind::Io);
    auto share = cpuBusyPercent(*before, *after);
    if (!share) return base::Error("no processor time to measure", base::ErrorKind::Decode);
    return *share;
  }

  base::Result<MemoryFigures> memory() override {
    auto text = readSmallFile(proc_ / "meminfo");
    if (!text)
      return base::Error("cannot read " + (proc_ / "meminfo").string(), base::ErrorKind::Io);
    std::optional<uint64_t> total, available, free, buffers, cached;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string key, number;
      if (!(fields >> key >> number)) continue;
      auto kib = parseInt<uint64_t>(number);
      if (!kib) continue;
      // meminfo's "kB" means 1024 bytes.
      const uint64_t bytes = *kib * 1024;
      if (key == "MemTotal:")
        total = bytes;
      else if (key == "MemAvailable:")
        available = bytes;
      else if (key == "MemFree:")
        free = bytes;
      else if (key == "Buffers:")
        buffers = bytes;
      else if (key == "Cached:")
        cached = bytes;
    }
    // Kernels before 3.14 do not report MemAvailable; free plus caches is its old estimate.
    if (!available && free) available = *free + buffers.value_or(0) + cached.value_or(0);
    if (!total || !available)
      return base::Error("meminfo lacks the memory totals", base::ErrorKind::Decode);
    // Used memory is what is not available. The min keeps the unsigned subtraction from wrapping
    // to a huge number should available exceed total; used is then 0.
    return MemoryFigures{*total - std::min(*available, *total), *total};
  }

  // Thermal zones come first, then hwmon inputs, each by number. A sensor that cannot be read is
  // left out, and a machine without sensors gives an empty list, not an Error. A sensor listed in
  // both places appears twice.
  base::Result<std::vector<TemperatureSensor>> temperatures() override {
    std::vector<TemperatureSensor> sensors;
    for (const auto& [n, zone] : numbered(sys_ / "class" / "thermal", "thermal_zone")) {
      auto celsius = readMillidegrees(zone / "temp");
      if (!celsius) continue;  // some zones refuse a reading while their device sleeps
      sensors.push_back({trimmed(readSmallFile(zone / "type").value_or("")), *celsius});
    }
    for (const auto& [n, device] : numbered(sys_ / "class" / "hwmon", "hwmon")) {
      const std::string name = trimmed(readSmallFile(device / "name").value_or(""));
      for (const auto& [m, input] : numbered(device, "temp", "_input")) {
        auto celsius = readMillidegrees(input);
        if (!celsius) continue;
        // The input's number leads to its label: temp3_input belongs with temp3_label. The label
        // file is optional, and without it the device name stands alone.
        const std::string label =
            trimmed(readSmallFile(device / ("temp" + std::to_string(m) + "_label")).value_or(""));
        sensors.push_back({label.empty() ? name : name + " " + label, *celsius});
      }
    }
    return sensors;
  }

 private:
  fs::path proc_;
  fs::path sys_;
};

}  // namespace

// Busy time is the part of the elapsed total that was not idle. If total goes from 1000 to 1200
// and idle from 850 to 1000, then 50 of 200 ticks were busy: 25.0. Snapshots with no time between
// them, or in the wrong order, give nullopt, which also rules out a division by zero.
std::optional<double> cpuBusyPercent(std::string_view statBefore, std::string_view statAfter) {
  auto a = parseCpuLine(statBefore);
  auto b = parseCpuLine(statAfter);
  if (!a || !b || b->total <= a->total) return std::nullopt;
  const double total = static_cast<double>(b->total - a->total);
  // The kernel's iowait counter can go backwards. A drop in idle counts as no idle time, as the
  // unsigned difference would wrap.
  const double idle = static_cast<double>(b->idle >= a->idle ? b->idle - a->idle : 0);
  return std::clamp((total - idle) / total * 100.0, 0.0, 100.0);
}

std::unique_ptr<MetricsSource> linuxMetrics(std::string procRoot, std::string sysRoot) {
  return std::make_unique<LinuxMetrics>(std::move(procRoot), std::move(sysRoot));
}

std::unique_ptr<MetricsSource> systemMetrics() {
  return linuxMetrics("/proc", "/sys");
}

}  // namespace parlenza::platform
