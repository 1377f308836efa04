#pragma once

#include <QObject>
#include <optional>

#include "monitor/system_monitor.h"

namespace parlenza::appcore {

class AppCore;

/**
 * The system monitor: its settings, read once when the core is made, and the sampling
 * task that takes the machine's figures every period and hands each sample to the GUI
 * thread. The task ends when the program quits, also in the middle of a measurement.
 */
class MonitorController : public QObject {
  Q_OBJECT

 public:
  explicit MonitorController(AppCore& core);
  ~MonitorController() override;

  const monitor::SystemMonitorConfig& config() const { return config_; }

  /** Starts sampling: the first sample at once, then one per period. Does nothing when the
   *  monitor is switched off or already samples. */
  void start();
  bool sampling() const { return sampling_; }

  /** The latest sample (all zero before the first). */
  const monitor::SystemMetrics& metrics() const { return metrics_; }

  /** Whether the temperature has a reading; decided by the first sample and kept for the
   *  run (nullopt before it). */
  std::optional<bool> temperatureAvailable() const { return temperatureAvailable_; }

 signals:
  /** A new sample is in metrics(). */
  void metricsUpdated();

 private:
  void apply(const monitor::SystemMetrics& sample);

  AppCore& core_;
  monitor::SystemMonitorConfig config_;
  monitor::SystemMetrics metrics_;
  std::optional<bool> temperatureAvailable_;
  bool sampling_ = false;
};

}  // namespace parlenza::appcore
