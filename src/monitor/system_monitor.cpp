/*
 * Loads the monitor's settings, takes samples from a metrics source and turns them into label
 * texts. A sample flows from collectMetrics into displayTexts, which formats it by the configured
 * mode; widestTexts sends made-up extreme figures down the same path to find the room the labels
 * need. Ticker does the timing between samples and is the one part here that keeps state from call
 * to call.
 */
#include "monitor/system_monitor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace parlenza::monitor {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The format must take exactly one double. A result longer than 63 bytes is cut, since snprintf
// stays inside the buffer and ends it with a null.
std::string printf1(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

template <class Number>
std::optional<Number> storedNumber(const base::Preferences& prefs, const char* key) {
  // The whole text has to be the number. from_chars skips no leading blanks, and the check of ptr
  // refuses leftovers, so "60%", " 60" and, for an int, "2.5" all give nullopt.
  auto text = prefs.getString(key);
  if (!text) return std::nullopt;
  Number value{};
  const char* begin = text->data();
  const char* end = begin + text->size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || text->empty()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which would be useless as thresholds.
  if constexpr (std::is_floating_point_v<Number>)
    if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double realOr(const base::Preferences& prefs, const char* key, double fallback) {
  return storedNumber<double>(prefs, key).value_or(fallback);
}

bool namesProcessor(const std::string& key) {
  std::string lower = key;
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"cpu", "core", "package", "thermal"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool inRange(double celsius) {
  // Both ends are excluded, and NaN fails both comparisons, so it is refused as well.
  return celsius > 0 && celsius < 150;
}

}  // namespace

SystemMonitorConfig loadSystemMonitorConfig(const base::Preferences& prefs) {
  SystemMonitorConfig c;
  // Each fallback is the field's own initial value, so the defaults are kept in one place, the
  // struct.
  c.Enabled = prefs.boolOr(prefkeys::kEnabled, c.Enabled);
  c.ShowCPU = prefs.boolOr(prefkeys::kCpu, c.ShowCPU);
  c.ShowGPU = prefs.boolOr(prefkeys::kGpu, c.ShowGPU);
  c.ShowTemperature = prefs.boolOr(prefkeys::kTemp, c.ShowTemperature);
  c.ShowMemory = prefs.boolOr(prefkeys::kMem, c.ShowMemory);
  c.DisplayMode = prefs.stringOr(prefkeys::kDisplay, c.DisplayMode);
  // A period must be positive: 0 or less (or a value that is no whole number) is the default.
  if (auto interval = storedNumber<int>(prefs, prefkeys::kInterval); interval && *interval > 0)
    c.UpdateInterval = *interval;
  c.CPUWarning = realOr(prefs, prefkeys::kCpuWarn, c.CPUWarning);
  c.CPUCritical = realOr(prefs, prefkeys::kCpuCrit, c.CPUCritical);
  c.GPUWarning = realOr(prefs, prefkeys::kGpuWarn, c.GPUWarning);
  c.GPUCritical = realOr(prefs, prefkeys::kGpuCrit, c.GPUCritical);
  c.TempWarning = realOr(prefs, prefkeys::kTempWarn, c.TempWarning);
  c.TempCritical = realOr(prefs, prefkeys::kTempCrit, c.TempCritical);
  c.UseColorCoding = prefs.boolOr(prefkeys::kColors, c.UseColorCoding);
  c.ShowTooltip = prefs.boolOr(prefkeys::kTooltip, c.ShowTooltip);
  c.AlertOnThreshold = prefs.boolOr(prefkeys::kAlert, c.AlertOnThreshold);
  c.ThrottleWhenIdle = prefs.boolOr(prefkeys::kThrottle, c.ThrottleWhenIdle);
  return c;
}

double pickTemperature(const std::vector<platform::TemperatureSensor>& sensors) {
  double best = -1;
  // First pass, over processor sensors: with gpu 70, cpu 50 and core 62 the result is 62, although
  // gpu reads higher.
  for (const auto& s : sensors)
    if (namesProcessor(s.key) && inRange(s.celsius)) best = std::max(best, s.celsius);
  if (best > 0) return best;
  // Second pass, when no processor sensor qualified: list order decides, not heat, so disk 40
  // followed by gpu 70 gives 40.
  for (const auto& s : sensors)
    if (inRange(s.celsius)) return s.celsius;
  return -1;
}

double getPlatformTemperature(platform::MetricsSource& source) {
  auto sensors = source.temperatures();
  if (!sensors || sensors->empty()) return -1;
  return pickTemperature(*sensors);
}

SystemMetrics collectMetrics(const SystemMonitorConfig& config, platform::MetricsSource& source,
                             std::chrono::milliseconds cpuWindow, const base::CancelToken& token,
                             base::Timestamp now) {
  SystemMetrics m;
  m.Timestamp = now;
  // The processor share comes first because it blocks for the window. The token is tested again
  // before each later reading, so a stop during the window skips them and their fields stay 0.
  if (config.ShowCPU) {
    if (auto cpu = source.cpuPercent(cpuWindow, token)) m.CPUPercent = *cpu;
  }
  if (config.ShowTemperature && !token.stopped()) m.Temperature = getPlatformTemperature(source);
  if (config.ShowMemory && !token.stopped()) {
    if (auto memory = source.memory()) {
      m.MemoryUsed = memory->used;
      m.MemoryTotal = memory->total;
    }
  }
  return m;
}

std::string createProgressBar(double value) {
  // Infinity and NaN are turned into 0 here, because converting them to int below would be
  // undefined. Truncation counts full tens only: 46 gives 4.6, then 4 dark and 6 light cells.
  const double tenths = std::isfinite(value) ? std::trunc(value / 10) : 0;
  // Clamped while still a double, so a huge value cannot overflow the int; -5 gives no dark cells
  // and 250 gives ten.
  const int dark = static_cast<int>(std::clamp(tenths, 0.0, 10.0));
  std::string bar;
  for (int i = 0; i < dark; ++i) bar += "▓";
  for (int i = dark; i < 10; ++i) bar += "░";
  return bar;
}

std::string formatMetric(std::string_view displayMode, std::string_view name, std::string_view icon,
                         double value) {
  // Rounded, while the bar truncates: 59.6 shows as "60%" beside five dark cells.
  const std::string percent = printf1("%.0f%%", value);
  if (displayMode == "bars")
    return std::string(name) + ": " + createProgressBar(value) + " " + percent;
  if (displayMode == "icons") return std::string(icon);
  if (displayMode == "labels") return std::string(name) + ": " + percent;
  return std::string(icon) + " " + percent;
}

MetricTexts displayTexts(const SystemMonitorConfig& config, const SystemMetrics& metrics) {
  const std::string& mode = config.DisplayMode;
  MetricTexts t;
  t.cpu = formatMetric(mode, "CPU", "💻", metrics.CPUPercent);
  t.gpu = formatMetric(mode, "GPU", "🎮", metrics.GPUPercent);
  // Temperature and memory do not pass through formatMetric, so "bars" and "icons" still show
  // their figures here.
  const bool labels = mode == "labels";
  if (metrics.Temperature > 0)
    t.temperature = (labels ? "Temp: " : "🌡️ ") + printf1("%.0f°C", metrics.Temperature);
  else
    t.temperature = labels ? "Temp: N/A" : "🌡️ N/A";
  // Bytes are divided by 1024³, so 8589934592 gives "8.0".
  const std::string used = printf1("%.1f", static_cast<double>(metrics.MemoryUsed) / kGiB);
  const std::string total = printf1("%.1f", static_cast<double>(metrics.MemoryTotal) / kGiB);
  t.memory = mode == "compact" ? "💾 " + used + "GB" : "💾 " + used + "/" + total + "GB";
  return t;
}

MetricTexts widestTexts(const SystemMonitorConfig& config, uint64_t memoryTotal) {
  SystemMetrics widest;
  widest.CPUPercent = 100;
  widest.GPUPercent = 100;
  widest.Temperature = 149;  // pickTemperature takes readings below 150 °C
  widest.MemoryUsed = memoryTotal;
  widest.MemoryTotal = memoryTotal;
  return displayTexts(config, widest);
}

// period_ has to be declared before next_, since members are initialised in declaration order and
// next_ reads it. A period of zero or less becomes 1 ms, which keeps the division in waitAfter
// from dividing by zero.
Ticker::Ticker(Clock::duration period, Clock::time_point start)
    : period_(period > Clock::duration::zero() ? period : std::chrono::milliseconds(1)),
      next_(start + period_) {}

Ticker::Clock::duration Ticker::waitAfter(Clock::time_point now) {
  // Late case, with a 2 s period, next_ at 2 s and now at 7 s: (7 - 2) / 2 is 2 in whole ticks,
  // plus 1 makes 3, so next_ moves to 8 s. The result is zero and the ticks at 2, 4 and 6 s count
  // as one.
  if (now >= next_) {
    // One tick waits; those that came after it are dropped.
    next_ += period_ * ((now - next_) / period_ + 1);
    return Clock::duration::zero();
  }
  // Early case: with next_ at 8 s and now at 7.5 s the wait is 0.5 s and next_ moves to 10 s. Each
  // call uses up a tick, so call it once per sample.
  const Clock::duration wait = next_ - now;
  next_ += period_;
  return wait;
}

}  // namespace parlenza::monitor
