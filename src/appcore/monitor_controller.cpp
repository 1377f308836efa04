// The system monitor's sampling task.

#include "appcore/monitor_controller.h"

#include "appcore/app_core.h"
#include "appcore/gui_post.h"

namespace parlenza::appcore {

// Measures the machine on a background task and publishes the figures on the GUI thread. start()
// launches a loop that collects a sample, posts it and sleeps until the next is due; apply()
// stores the posted sample and then emits metricsUpdated. Only apply() writes the stored sample,
// so the loop never touches it.
MonitorController::MonitorController(AppCore& core)
    : core_(core), config_(monitor::loadSystemMonitorConfig(core.prefs())) {}

MonitorController::~MonitorController() = default;

void MonitorController::start() {
  // sampling_ is not cleared when the loop ends, so one controller starts at most one task.
  if (!config_.Enabled || sampling_) return;
  sampling_ = true;
  const monitor::SamplingOptions& options = core_.options().monitor;
  std::shared_ptr<platform::MetricsSource> source = options.source;
  if (!source) source = platform::systemMetrics();
  // A missing, zero or negative period falls back to the configured seconds: an UpdateInterval of
  // 2 gives 2000 ms.
  const auto period = options.period && options.period->count() > 0
                          ? *options.period
                          : std::chrono::milliseconds(std::chrono::seconds(config_.UpdateInterval));
  core_.tasks().start(
      [this, source, period, window = options.cpuWindow, config = config_](std::stop_token stop) {
        // Quitting stops the task, also while it waits inside a measurement.
        const base::CancelToken token = base::CancelToken().linkedTo(stop);
        monitor::Ticker ticker(period, monitor::Ticker::Clock::now());
        while (!token.stopped()) {
          monitor::SystemMetrics sample =
              monitor::collectMetrics(config, *source, window, token, core_.now());
          if (token.stopped()) return;
          // The sample travels by value: the display never sees one half written.
          postToGui(this, [this, sample] { apply(sample); });
          const auto wait = ticker.waitAfter(monitor::Ticker::Clock::now());
          // With no time left to wait, the next measurement follows at once.
          if (wait > monitor::Ticker::Clock::duration::zero() && !token.sleepFor(wait)) return;
        }
      });
}

void MonitorController::apply(const monitor::SystemMetrics& sample) {
  metrics_ = sample;
  // This tests whether a value was decided, not the value itself, so a first answer of false also
  // stays.
  if (!temperatureAvailable_)
    temperatureAvailable_ = config_.ShowTemperature && sample.Temperature > 0;
  emit metricsUpdated();
}

}  // namespace parlenza::appcore
