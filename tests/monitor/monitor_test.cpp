// The system monitor without a window: its settings, the temperature rules, the texts of
// each display mode, the sampling period, and the Linux reader over small /proc and /sys
// trees (and once over this machine's).

#include <gtest/gtest.h>

#include <thread>

#include "base/preferences.h"
#include "monitor/system_monitor.h"
#include "support/temp_dir.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
using monitor::SystemMetrics;
using monitor::SystemMonitorConfig;
using platform::TemperatureSensor;

// Bytes in one GiB. The readings are 64-bit byte counts, so the unsigned long long factor keeps
// the products below in that width.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(MonitorConfig, DefaultsWhenNothingIsStoredAndStoredValuesOtherwise) {
  auto empty = base::inMemoryPreferences();
  EXPECT_EQ(monitor::loadSystemMonitorConfig(*empty), SystemMonitorConfig{});
  const SystemMonitorConfig defaults;
  EXPECT_TRUE(defaults.Enabled && defaults.ShowCPU && defaults.ShowTemperature);
  EXPECT_FALSE(defaults.ShowGPU || defaults.ShowMemory);
  EXPECT_EQ(defaults.DisplayMode, "compact");
  EXPECT_EQ(defaults.UpdateInterval, 2);

  auto prefs = base::inMemoryPreferences();
  namespace k = monitor::prefkeys;
  // The switches known to be on by default are stored as off, and GPU and memory the other way
  // round, so a key the loader missed would leave its default and fail the checks.
  for (const char* key : {k::kEnabled, k::kCpu, k::kTemp, k::kColors, k::kTooltip, k::kThrottle})
    prefs->setBool(key, false);
  for (const char* key : {k::kGpu, k::kMem, k::kAlert}) prefs->setBool(key, true);
  prefs->setString(k::kDisplay, "bars");
  prefs->setString(k::kInterval, "5");
  // All six limits differ, so two keys mixed up in the loader would show in the comparison below.
  const std::vector<std::pair<const char*, double>> reals = {
      {k::kCpuWarn, 61}, {k::kCpuCrit, 86.5}, {k::kGpuWarn, 71},
      {k::kGpuCrit, 91}, {k::kTempWarn, 76},  {k::kTempCrit, 86}};
  // Limits are stored as text: 86.5 becomes "86.500000", which must read back as the same number.
  for (const auto& [key, value] : reals) prefs->setString(key, std::to_string(value));

  const SystemMonitorConfig c = monitor::loadSystemMonitorConfig(*prefs);
  EXPECT_FALSE(c.Enabled || c.ShowCPU || c.ShowTemperature || c.UseColorCoding || c.ShowTooltip ||
               c.ThrottleWhenIdle);
  EXPECT_TRUE(c.ShowGPU && c.ShowMemory && c.AlertOnThreshold);
  EXPECT_EQ(c.DisplayMode, "bars");
  EXPECT_EQ(c.UpdateInterval, 5);
  EXPECT_EQ(std::vector<double>({c.CPUWarning, c.CPUCritical, c.GPUWarning, c.GPUCritical,
                                 c.TempWarning, c.TempCritical}),
            std::vector<double>({61, 86.5, 71, 91, 76, 86}));
}

TEST(MonitorConfig, AnIntervalThatIsNoPositiveWholeNumberIsTheDefault) {
  // "1.5" is rejected as a whole and not cut to 1, and zero is refused although it is a whole
  // number.
  for (const char* stored : {"0", "-3", "1.5", "soon", ""}) {
    auto prefs = base::inMemoryPreferences();
    prefs->setString(monitor::prefkeys::kInterval, stored);
    EXPECT_EQ(monitor::loadSystemMonitorConfig(*prefs).UpdateInterval, 2) << stored;
  }
  // So does any figure that does not read as a number.
  auto prefs = base::inMemoryPreferences();
  prefs->setString(monitor::prefkeys::kCpuWarn, "high");
  EXPECT_EQ(monitor::loadSystemMonitorConfig(*prefs).CPUWarning, 60);
}

TEST(PickTemperature, TheHottestProcessorSensorInRangeElseTheFirstInRange) {
  struct Case {
    const char* what;
    std::vector<TemperatureSensor> sensors;
    double celsius;
  };
  // Both ends are out of range: 0 and 150 are rejected as well as negative and larger values. A
  // processor sensor wins over a hotter one of another kind, so 58 is chosen although acpitz reads
  // 70. Without one, the first in range counts and not the hottest, so 38 is chosen before 41. The
  // result -1 stands for no reading.
  const std::vector<Case> cases = {
      {"a zone at 200 °C is no reading", {{"cpu-thermal", 45}, {"gpu-thermal", 200}}, 45},
      {"the hottest of the processor's",
       {{"coretemp Core 0", 51}, {"coretemp Package id 0", 58}, {"acpitz", 70}},
       58},
      {"key words in any case", {{"nvme Composite", 40}, {"CPU", 52}}, 52},
      {"no key words: the first in range",
       {{"battery", 0}, {"nvme Composite", 38}, {"iwlwifi_1", 41}},
       38},
      {"a processor sensor out of range falls back",
       {{"cpu-thermal", 150}, {"acpitz", 27.5}},
       27.5},
      {"nothing in range", {{"cpu", -5}, {"x", 0}, {"y", 151}}, -1},
      {"no sensors", {}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor::pickTemperature(c.sensors), c.celsius) << c.what;
}

TEST(MetricTexts, ProgressBarHasTenCells) {
  // A cell is filled for each full ten percent: 9.9 fills none and 45.6 fills four. Values outside
  // 0 to 100 are clamped, so the bar keeps its length.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "░░░░░░░░░░"},   {9.9, "░░░░░░░░░░"}, {10, "▓░░░░░░░░░"},  {45.6, "▓▓▓▓░░░░░░"},
      {100, "▓▓▓▓▓▓▓▓▓▓"}, {130, "▓▓▓▓▓▓▓▓▓▓"}, {-20, "░░░░░░░░░░"},
  };
  for (const auto& [value, bar] : cases) EXPECT_EQ(monitor::createProgressBar(value), bar) << value;
}

TEST(MetricTexts, EachDisplayModeWritesTheFiguresItsOwnWay) {
  SystemMetrics m;
  m.CPUPercent = 45.6;
  m.GPUPercent = 0;
  m.Temperature = 62.4;
  // The product is a fraction of a byte off and the cast drops it, which is far too little to
  // change the one decimal shown.
  m.MemoryUsed = static_cast<uint64_t>(7.8 * kGiB);
  m.MemoryTotal = static_cast<uint64_t>(15.9 * kGiB);
  struct Case {
    const char* mode;
    monitor::MetricTexts texts;
  };
  // Percentages are rounded while bar cells are cut down, so 45.6 gives "46%" beside four cells.
  // Memory shows its total in all modes here but compact. An unknown mode such as "fancy" words
  // the processor and graphics figures like compact but the memory like the other modes.
  const std::vector<Case> cases = {
      {"compact", {"💻 46%", "🎮 0%", "🌡️ 62°C", "💾 7.8GB"}},
      {"labels", {"CPU: 46%", "GPU: 0%", "Temp: 62°C", "💾 7.8/15.9GB"}},
      {"bars", {"CPU: ▓▓▓▓░░░░░░ 46%", "GPU: ░░░░░░░░░░ 0%", "🌡️ 62°C", "💾 7.8/15.9GB"}},
      {"icons", {"💻", "🎮", "🌡️ 62°C", "💾 7.8/15.9GB"}},
      {"fancy", {"💻 46%", "🎮 0%", "🌡️ 62°C", "💾 7.8/15.9GB"}},
  };
  for (const auto& c : cases) {
    SystemMonitorConfig config;
    config.DisplayMode = c.mode;
    const auto t = monitor::displayTexts(config, m);
    EXPECT_EQ(t.cpu, c.texts.cpu) << c.mode;
    EXPECT_EQ(t.gpu, c.texts.gpu) << c.mode;
    EXPECT_EQ(t.temperature, c.texts.temperature) << c.mode;
    EXPECT_EQ(t.memory, c.texts.memory) << c.mode;
  }

  // Without a reading the temperature is "N/A", worded as its mode words it.
  SystemMetrics cold;
  // -1 is the value the sampling leaves when no sensor gives a usable reading.
  cold.Temperature = -1;
  for (const auto& [mode, text] :
       std::vector<std::pair<const char*, const char*>>{{"compact", "🌡️ N/A"},
                                                        {"labels", "Temp: N/A"},
                                                        {"bars", "🌡️ N/A"},
                                                        {"icons", "🌡️ N/A"}}) {
    SystemMonitorConfig config;
    config.DisplayMode = mode;
    EXPECT_EQ(monitor::displayTexts(config, cold).temperature, text) << mode;
  }
}

TEST(Ticker, SamplesEveryPeriodAndAtMostOneTickWaits) {
  using Clock = monitor::Ticker::Clock;
  // The times are made up and passed in, so the test needs no sleeping and gives the same result
  // on a slow machine.
  const Clock::time_point t0{};
  // The ticker remembers which ticks have been used, so the calls below build on each other and
  // must stay in this order. Each is given the moment a sample ended and returns how long to wait
  // before the next one.
  monitor::Ticker ticker(2s, t0);
  // A quick sample waits for the next tick.
  EXPECT_EQ(ticker.waitAfter(t0 + 500ms), 1500ms);   // next sample at 2 s
  EXPECT_EQ(ticker.waitAfter(t0 + 2500ms), 1500ms);  // at 4 s
  // A sample that outlasts two ticks (4 s to 9.2 s): one tick waited, the next one dropped.
  EXPECT_EQ(ticker.waitAfter(t0 + 9200ms), 0ms);
  // The next tick comes at 10 s, on the period's own beat.
  EXPECT_EQ(ticker.waitAfter(t0 + 9700ms), 300ms);
  // A sample ending exactly on a tick takes it at once.
  EXPECT_EQ(ticker.waitAfter(t0 + 12s), 0ms);
  // The tick at 12 s was used by the call before, so the next one is at 14 s.
  EXPECT_EQ(ticker.waitAfter(t0 + 12s + 100ms), 1900ms);
}

/** A small /proc and /sys. */
struct FixtureMachine {
  // Owns the folder on disk, so the fixture must outlive any source that reads from it.
  TempDir dir;
  std::string proc() const { return dir.file("proc"); }
  std::string sys() const { return dir.file("sys"); }
  // Writes one thermal zone in the kernel's form: the reading is in thousandths of a degree, and
  // each file ends with a newline.
  void zone(int n, const std::string& type, const std::string& milli) {
    const auto z = dir.path() / "sys/class/thermal" / ("thermal_zone" + std::to_string(n));
    writeFile(z / "type", type + "\n");
    writeFile(z / "temp", milli + "\n");
  }
  // Adds one input to a hwmon device. Calling it again with the same device number and another
  // input gives the device a further sensor and rewrites the same name.
  void hwmon(int n, const std::string& name, int input, const std::string& milli,
             const std::string& label = {}) {
    const auto d = dir.path() / "sys/class/hwmon" / ("hwmon" + std::to_string(n));
    writeFile(d / "name", name + "\n");
    writeFile(d / ("temp" + std::to_string(input) + "_input"), milli + "\n");
    // Without a label no file is written at all, which is how a device with unnamed inputs looks
    // to the reader.
    if (!label.empty()) writeFile(d / ("temp" + std::to_string(input) + "_label"), label + "\n");
  }
  // The reader gets these two folders as its roots, so it sees nothing of the real machine's /proc
  // and /sys.
  std::unique_ptr<platform::MetricsSource> source() const {
    return platform::linuxMetrics(proc(), sys());
  }
};

TEST(LinuxMetrics, SensorsAreZonesByTypeThenHwmonInputsByNameAndLabel) {
  FixtureMachine m;
  // Zones are created out of order on purpose. They must come back by number: sorted as text,
  // thermal_zone10 would come before thermal_zone2.
  m.zone(10, "x86_pkg_temp", "61000");
  m.zone(2, "acpitz", "27800");
  m.zone(0, "INT3400 Thermal", "20000");
  // A zone whose reading fails (a device asleep) is left out.
  writeFile(m.dir.path() / "sys/class/thermal/thermal_zone3/type", "iwlwifi_1\n");
  writeFile(m.dir.path() / "sys/class/thermal/thermal_zone3/temp", "");
  // A cooling device lies in the same folder as the zones but is not a sensor, so it must not
  // appear in the list.
  writeFile(m.dir.path() / "sys/class/thermal/cooling_device0/type", "Processor\n");
  m.hwmon(1, "coretemp", 1, "58000", "Package id 0");
  m.hwmon(1, "coretemp", 2, "55000", "Core 0");
  // Device 0 is written after device 1 but is listed first. It has no label, so its name alone
  // identifies the sensor.
  m.hwmon(0, "nvme", 1, "38850");

  auto sensors = m.source()->temperatures();
  ASSERT_TRUE(sensors);
  EXPECT_EQ(*sensors, (std::vector<TemperatureSensor>{{"INT3400 Thermal", 20},
                                                      {"acpitz", 27.8},
                                                      {"x86_pkg_temp", 61},
                                                      {"nvme", 38.85},
                                                      {"coretemp Package id 0", 58},
                                                      {"coretemp Core 0", 55}}));
}

TEST(LinuxMetrics, TemperatureOfASampleFollowsTheRules) {
  SystemMonitorConfig config;
  config.ShowCPU = false;  // no 500 ms wait in this test
  // Takes one full sample with a new source and returns just its temperature, so the reader and
  // the choice of sensor are tested together.
  auto temperatureOf = [&](const FixtureMachine& m) {
    auto source = m.source();
    return monitor::collectMetrics(config, *source, 0ms, {}, base::Timestamp::now()).Temperature;
  };
  FixtureMachine hotZone;
  hotZone.zone(0, "cpu-thermal", "45000");
  hotZone.zone(1, "gpu-thermal", "200000");
  EXPECT_EQ(temperatureOf(hotZone), 45);

  FixtureMachine unnamed;
  // No sensor here names the processor. The battery's 0 is out of range, so the first usable
  // reading is the 38 of zone 1; the zones come before the hwmon inputs.
  unnamed.zone(0, "battery", "0");
  unnamed.zone(1, "iwlwifi_1", "38000");
  unnamed.hwmon(0, "nct6775", 1, "30000", "SYSTIN");
  EXPECT_EQ(temperatureOf(unnamed), 38);

  // Neither sensor folder exists in this tree, which must give "no reading" and not a failure.
  FixtureMachine none;
  EXPECT_EQ(temperatureOf(none), -1);
}

TEST(LinuxMetrics, MemoryInUseIsTotalLessAvailable) {
  FixtureMachine m;
  writeFile(m.dir.path() / "proc/meminfo",
            "MemTotal:       16777216 kB\nMemFree:         1048576 kB\n"
            "MemAvailable:    8388608 kB\nBuffers:          524288 kB\n");
  auto memory = m.source()->memory();
  ASSERT_TRUE(memory);
  // The file counts in units of 1024 bytes: 16777216 kB are 16 GiB, less 8388608 kB available
  // leaves 8 GiB. MemFree is smaller and would give 15 GiB if it were used instead.
  EXPECT_EQ(memory->total, 16 * kGiB);
  EXPECT_EQ(memory->used, 8 * kGiB);

  // Kernels without MemAvailable: free memory and the caches are available.
  writeFile(m.dir.path() / "proc/meminfo",
            "MemTotal: 4194304 kB\nMemFree: 1048576 kB\nBuffers: 524288 kB\nCached: 524288 kB\n");
  memory = m.source()->memory();
  ASSERT_TRUE(memory);
  // 1048576 + 524288 + 524288 = 2097152 kB are available out of 4194304, which leaves 2 GiB in
  // use.
  EXPECT_EQ(memory->used, 2 * kGiB);

  // Without a total there is no figure to give, so the reading fails instead of reporting zero.
  writeFile(m.dir.path() / "proc/meminfo", "nonsense\n");
  EXPECT_FALSE(m.source()->memory());
}

TEST(LinuxMetrics, ProcessorShareIsTheBusyPartOfTheTimeBetweenTwoReadings) {
  // The first line sums the whole machine and is the one that counts; cpu0 is a single core. Its
  // fields add up to 1000, of which 800 are idle: 700 in the idle field and 100 in iowait.
  const std::string before = "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 50 0 50 350 50 0 0 0 0 0\n";
  struct Case {
    const char* what;
    std::string after;
    std::optional<double> percent;
  };
  // In the first case the total rises from 1000 to 1200 and the idle part from 800 to 900, so 100
  // of 200 were busy: 50 percent. With no time passed there would be a division by zero, so there
  // is no result.
  const std::vector<Case> cases = {
      {"half busy (iowait counts as idle)", "cpu  150 0 150 750 150 0 0 0 0 0\n", 50.0},
      {"all busy", "cpu  300 0 100 700 100 0 0 0 0 0\n", 100.0},
      {"idle", "cpu  100 0 100 900 100 0 0 0 0 0\n", 0.0},
      {"no time passed", before, std::nullopt},
      {"not a stat file", "intr 1 2 3\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::cpuBusyPercent(before, c.after), c.percent) << c.what;
  // Older kernels write only four fields.
  EXPECT_EQ(platform::cpuBusyPercent("cpu 100 0 100 800\n", "cpu 150 0 150 900\n"), 50.0);

  // With no stat file the source reports a failure, and the collected sample shows that as 0
  // percent.
  FixtureMachine missing;
  SystemMonitorConfig config;
  auto source = missing.source();
  EXPECT_FALSE(source->cpuPercent(0ms, {}));
  EXPECT_EQ(monitor::collectMetrics(config, *source, 0ms, {}, base::Timestamp::now()).CPUPercent,
            0);
}

TEST(LinuxMetrics, AMeasurementEndsWhenItsTokenFires) {
  FixtureMachine m;
  // A readable first sample lets the measurement get as far as its wait, which is what the token
  // has to interrupt.
  writeFile(m.dir.path() / "proc/stat", "cpu  1 0 1 10 0 0 0 0 0 0\n");
  base::CancelToken quitting;
  // The token is captured by copy. Copies share their state, so cancelling this one reaches the
  // measurement.
  std::thread quit([quitting] {
    std::this_thread::sleep_for(50ms);
    quitting.cancel();
  });
  auto cpu = m.source()->cpuPercent(60s, quitting);
  // Joined before the checks, because leaving the test early with a joinable std::thread would end
  // the whole program.
  quit.join();
  ASSERT_FALSE(cpu);
  EXPECT_TRUE(cpu.error().is(base::ErrorKind::Cancelled)) << cpu.error().message();
}

// The one test that reads the real machine. Its values can't be foreseen, so it checks just that
// they are possible.
TEST(LinuxMetrics, ALiveSampleOfThisMachine) {
  auto source = platform::systemMetrics();
  auto cpu = source->cpuPercent(500ms, {});
  ASSERT_TRUE(cpu) << cpu.error().message();
  EXPECT_GE(*cpu, 0);
  EXPECT_LE(*cpu, 100);
  auto memory = source->memory();
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->used, memory->total);
  EXPECT_TRUE(source->temperatures());  // a machine without sensors has an empty list
}

}  // namespace
}  // namespace parlenza::test
