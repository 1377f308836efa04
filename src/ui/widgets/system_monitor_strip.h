#pragma once

#include <QWidget>

#include "monitor/system_monitor.h"

class QLabel;

namespace parlenza::appcore {
class MonitorController;
}

namespace parlenza::ui {

/**
 * The header's resource strip: a row of small labels for the processor load, the graphics
 * load, the processor temperature and the memory in use, each present when the monitor's
 * settings show it, with a fixed tooltip. The texts follow the monitor's samples. The
 * temperature label shows only when the first sample had a reading. Each label keeps the
 * width of the widest text it can show, so the header stays still as the figures change.
 */
class SystemMonitorStrip : public QWidget {
  Q_OBJECT

 public:
  explicit SystemMonitorStrip(appcore::MonitorController& monitor, QWidget* parent = nullptr);

 private:
  void updateDisplay();
  void reserveWidths();

  appcore::MonitorController& monitor_;
  QLabel* cpuLabel_ = nullptr;
  QLabel* gpuLabel_ = nullptr;
  QLabel* tempLabel_ = nullptr;
  QLabel* memLabel_ = nullptr;
  /** The texts each label's width was last set for. */
  monitor::MetricTexts reserved_;
};

}  // namespace parlenza::ui
