#include "ui/widgets/system_monitor_strip.h"

#include <QHBoxLayout>
#include <QLabel>

#include "appcore/monitor_controller.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

namespace {

QLabel* figureLabel(QBoxLayout* row, const char* objectName, const char* initial,
                    const char* tooltip, const char* what) {
  QLabel* label = makeLabel(QString::fromUtf8(initial), kTextSize - 2);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setTextFormat(Qt::PlainText);
  label->setToolTip(QString::fromUtf8(tooltip));
  // A reader hears the changing figure as the name; what it measures, as the description.
  label->setAccessibleDescription(QString::fromUtf8(what));
  row->addWidget(label);
  return label;
}

/** Keeps `label` at least as wide as `widest`, so the header does not shift each time a
 *  figure gains or loses a digit. `reserved` is the text it was last measured for. */
void reserveWidth(QLabel* label, const std::string& widest, std::string& reserved) {
  if (!label || widest == reserved) return;
  reserved = widest;
  // Measured by the label itself, as it will measure the figures.
  const QString shown = label->text();
  label->setText(QString::fromStdString(widest));
  const int width = label->sizeHint().width();
  label->setText(shown);
  if (width > label->minimumWidth()) label->setMinimumWidth(width);
}

}  // namespace

SystemMonitorStrip::SystemMonitorStrip(appcore::MonitorController& monitor, QWidget* parent)
    : QWidget(parent), monitor_(monitor) {
  setObjectName(QStringLiteral("systemMonitorStrip"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kPadding);
  const monitor::SystemMonitorConfig& config = monitor_.config();
  namespace t = monitor::texts;
  if (config.ShowCPU)
    cpuLabel_ =
        figureLabel(row, "monitorCpuLabel", t::kCpuInitial, t::kCpuTooltip, "Processor load");
  if (config.ShowGPU)
    gpuLabel_ =
        figureLabel(row, "monitorGpuLabel", t::kGpuInitial, t::kGpuTooltip, "Graphics load");
  if (config.ShowTemperature) {
    tempLabel_ = figureLabel(row, "monitorTempLabel", t::kTempInitial, t::kTempTooltip,
                             "Processor temperature");
    // Shown once the first sample has found a reading; its place is kept meanwhile.
    QSizePolicy policy = tempLabel_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    tempLabel_->setSizePolicy(policy);
    tempLabel_->hide();
  }
  if (config.ShowMemory)
    memLabel_ =
        figureLabel(row, "monitorMemLabel", t::kMemInitial, t::kMemTooltip, "Memory in use");
  reserveWidths();
  connect(&monitor_, &appcore::MonitorController::metricsUpdated, this,
          [this] { updateDisplay(); });
}

void SystemMonitorStrip::reserveWidths() {
  // The memory's widest text depends on the total, known from the first sample on.
  const monitor::MetricTexts widest =
      monitor::widestTexts(monitor_.config(), monitor_.metrics().MemoryTotal);
  reserveWidth(cpuLabel_, widest.cpu, reserved_.cpu);
  reserveWidth(gpuLabel_, widest.gpu, reserved_.gpu);
  reserveWidth(tempLabel_, widest.temperature, reserved_.temperature);
  reserveWidth(memLabel_, widest.memory, reserved_.memory);
}

void SystemMonitorStrip::updateDisplay() {
  reserveWidths();
  const monitor::MetricTexts texts = monitor::displayTexts(monitor_.config(), monitor_.metrics());
  if (cpuLabel_) cpuLabel_->setText(QString::fromStdString(texts.cpu));
  if (gpuLabel_) gpuLabel_->setText(QString::fromStdString(texts.gpu));
  if (memLabel_) memLabel_->setText(QString::fromStdString(texts.memory));
  if (tempLabel_) {
    if (monitor_.temperatureAvailable().value_or(false)) {
      tempLabel_->setText(QString::fromStdString(texts.temperature));
      tempLabel_->show();
    } else {
      // No reading when the monitor started: the label stays out for the whole run.
      tempLabel_->deleteLater();
      tempLabel_ = nullptr;
    }
  }
}

}  // namespace parlenza::ui
