#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_token.h"
#include "base/preferences.h"
#include "base/time.h"
#include "platform/system_metrics.h"

namespace parlenza::monitor {

/** The preference keys of the system monitor. Nothing in the program writes them; the
 *  user may edit the store. */
namespace prefkeys {
inline constexpr const char* kEnabled = "monitor_enabled";
inline constexpr const char* kCpu = "monitor_cpu";
inline constexpr const char* kGpu = "monitor_gpu";
inline constexpr const char* kTemp = "monitor_temp";
inline constexpr const char* kMem = "monitor_mem";
inline constexpr const char* kDisplay = "monitor_display";
inline constexpr const char* kInterval = "monitor_interval";
inline constexpr const char* kCpuWarn = "monitor_cpu_warn";
inline constexpr const char* kCpuCrit = "monitor_cpu_crit";
inline constexpr const char* kGpuWarn = "monitor_gpu_warn";
inline constexpr const char* kGpuCrit = "monitor_gpu_crit";
inline constexpr const char* kTempWarn = "monitor_temp_warn";
inline constexpr const char* kTempCrit = "monitor_temp_crit";
inline constexpr const char* kColors = "monitor_colors";
inline constexpr const char* kTooltip = "monitor_tooltip";
inline constexpr const char* kAlert = "monitor_alert";
inline constexpr const char* kThrottle = "monitor_throttle";
}  // namespace prefkeys

/**
 * What the monitor shows and how often, read once at start. The thresholds and the
 * colour, tooltip, alert and throttle switches are kept but change nothing yet.
 */
struct SystemMonitorConfig {
  bool Enabled = true;
  bool ShowCPU = true;
  bool ShowGPU = false;
  bool ShowTemperature = true;
  bool ShowMemory = false;
  /** "compact", "labels", "bars" or "icons"; the percentages of any other mode look
   *  like "compact". */
  std::string DisplayMode = "compact";
  /** Seconds between samples; always positive. */
  int UpdateInterval = 2;
  double CPUWarning = 60;
  double CPUCritical = 85;
  double GPUWarning = 70;
  double GPUCritical = 90;
  double TempWarning = 75;
  double TempCritical = 85;
  bool UseColorCoding = true;
  bool ShowTooltip = true;
  bool AlertOnThreshold = false;
  bool ThrottleWhenIdle = true;

  bool operator==(const SystemMonitorConfig&) const = default;
};

/** Reads the seventeen keys; a missing or unreadable value gives its default, and an
 *  interval of 0 or less the default 2 seconds. */
SystemMonitorConfig loadSystemMonitorConfig(const base::Preferences& prefs);

/** One sample. Figures that are switched off or could not be read stay 0. */
struct SystemMetrics {
  double CPUPercent = 0;
  /** The system has no source for the graphics load: always 0. */
  double GPUPercent = 0;
  /** °C; −1 or 0 when there is no reading. */
  double Temperature = 0;
  uint64_t MemoryUsed = 0;
  uint64_t MemoryTotal = 0;
  /** When the sample began. */
  base::Timestamp Timestamp;
};

/**
 * The processor temperature among `sensors`: the highest reading strictly between 0 and
 * 150 °C of a sensor whose key names "cpu", "core", "package" or "thermal" (in any case);
 * else the first reading in that range; else −1.
 */
double pickTemperature(const std::vector<platform::TemperatureSensor>& sensors);

/** pickTemperature over the source's sensors; −1 when they cannot be read. */
double getPlatformTemperature(platform::MetricsSource& source);

/** Takes one sample of what `config` shows. The processor share blocks for `cpuWindow`
 *  (cut short by the token). */
SystemMetrics collectMetrics(const SystemMonitorConfig& config, platform::MetricsSource& source,
                             std::chrono::milliseconds cpuWindow, const base::CancelToken& token,
                             base::Timestamp now);

/** Ten cells: one dark shade "▓" per full 10 % of `value`, light shade "░" for the rest. */
std::string createProgressBar(double value);

/** A percentage figure as the display mode writes it ("💻 46%", "CPU: 46%",
 *  "CPU: ▓▓▓▓░░░░░░ 46%", or the icon alone). */
std::string formatMetric(std::string_view displayMode, std::string_view name, std::string_view icon,
                         double value);

/** The texts of the strip's labels for one sample. */
struct MetricTexts {
  std::string cpu;
  std::string gpu;
  std::string temperature;
  std::string memory;
};
MetricTexts displayTexts(const SystemMonitorConfig& config, const SystemMetrics& metrics);
/** The widest texts each label can show (full loads, the hottest reading taken, all of
 *  `memoryTotal` in use), so that the strip can keep one width while the figures change. */
MetricTexts widestTexts(const SystemMonitorConfig& config, uint64_t memoryTotal);

/** The labels' texts before the first sample and their fixed tooltips. */
namespace texts {
inline constexpr const char* kCpuInitial = "💻 --";
inline constexpr const char* kGpuInitial = "🎮 --";
inline constexpr const char* kTempInitial = "🌡️ --";
inline constexpr const char* kMemInitial = "💾 --";
inline constexpr const char* kCpuTooltip =
    "CPU Usage: --\n\nReal-time processor utilization.\nUpdates every 2 seconds.";
inline constexpr const char* kGpuTooltip =
    "GPU Usage: --\n\nGraphics processor utilization.\nUpdates every 2 seconds.";
inline constexpr const char* kTempTooltip =
    "CPU Temperature\n\nReal-time processor temperature.\nUpdates every 2 seconds.";
inline constexpr const char* kMemTooltip =
    "Memory Usage: --\n\nRAM utilization.\nUpdates every 2 seconds.";
}  // namespace texts

/**
 * The sampling period: ticks at start + k × period. While a sample is being taken at most
 * one tick waits for it (the next sample then starts at once); further ticks are dropped.
 */
class Ticker {
 public:
  using Clock = std::chrono::steady_clock;
  Ticker(Clock::duration period, Clock::time_point start);
  /** How long to wait, after a sample that ended at `now`, for the next one: zero when a
   *  tick is already waiting. Consumes that tick. */
  Clock::duration waitAfter(Clock::time_point now);

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

/** Where the sampling reads and how it is timed (tests shorten the times). */
struct SamplingOptions {
  /** Null means this machine. */
  std::shared_ptr<platform::MetricsSource> source;
  /** The window of the processor measurement. */
  std::chrono::milliseconds cpuWindow{500};
  /** Replaces the stored interval. */
  std::optional<std::chrono::milliseconds> period;
};

}  // namespace parlenza::monitor
