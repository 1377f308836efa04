#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_token.h"
#include "base/result.h"

namespace parlenza::platform {

/** One temperature sensor: what the system calls it and its reading in °C. */
struct TemperatureSensor {
  std::string key;
  double celsius = 0;
  bool operator==(const TemperatureSensor&) const = default;
};

/** Physical memory in bytes. */
struct MemoryFigures {
  uint64_t used = 0;
  uint64_t total = 0;
};

/**
 * Where the system monitor reads the machine's figures. Each call is independent and may
 * block (the processor share for its whole window), so callers run it on a background task.
 */
class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  /** The share of time all processors together were busy over `window`, 0 to 100. Blocks
   *  for the window; a token that fires first ends the wait with an error. */
  virtual base::Result<double> cpuPercent(std::chrono::milliseconds window,
                                          const base::CancelToken& token) = 0;
  virtual base::Result<MemoryFigures> memory() = 0;
  /** The temperature sensors, in a stable order (the system's numbering). */
  virtual base::Result<std::vector<TemperatureSensor>> temperatures() = 0;
};

/** This machine's figures. */
std::unique_ptr<MetricsSource> systemMetrics();

#ifndef _WIN32
/**
 * The Linux reader over other roots for /proc and /sys (tests use small fixture trees):
 * the processor share from `procRoot`/stat, memory from `procRoot`/meminfo (used = total
 * − available), sensors from `sysRoot`/class/thermal/thermal_zone<N> (the zone's type as
 * key) and `sysRoot`/class/hwmon/hwmon<N> (the device's name and the input's label).
 */
std::unique_ptr<MetricsSource> linuxMetrics(std::string procRoot, std::string sysRoot);

/** The busy share between two readings of /proc/stat (its "cpu" line), 0 to 100;
 *  nullopt when either does not parse or no time passed between them. */
std::optional<double> cpuBusyPercent(std::string_view statBefore, std::string_view statAfter);
#endif

}  // namespace parlenza::platform
