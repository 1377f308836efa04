#include "ui/widgets/system_monitor_strip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStaticText>
#include <cmath>

#include "appcore/monitor_controller.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

namespace {

/**
 * A figure's label. Its text mostly starts with a colour emoji, whose picture the toolkit
 * decodes again each time a label's text is measured or drawn (three measurements for one
 * size hint, another at each paint): here the text is laid out once each time it changes,
 * and measured and drawn from that layout.
 */
class FigureLabel : public QLabel {
 public:
  using QLabel::QLabel;

  QSize sizeHint() const override { return sizeFor(layout(text())); }
  QSize minimumSizeHint() const override { return sizeHint(); }
  /** The size hint the label would have with `text`. */
  QSize sizeHintFor(const QString& text) const {
    return text == text_.text() ? sizeHint() : sizeFor(laidOut(text));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawFrame(&painter);
    const QStaticText& shown = layout(text());
    const QRect area = contentsRect();
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawStaticText(
        QPointF(area.left(), area.top() + (area.height() - shown.size().height()) / 2.0), shown);
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange) text_ = QStaticText();
    QLabel::changeEvent(event);
  }

 private:
  QStaticText laidOut(const QString& text) const {
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font());
    return laid;
  }
  const QStaticText& layout(const QString& text) const {
    if (text_.text() != text || text_.text().isNull()) text_ = laidOut(text);
    return text_;
  }
  QSize sizeFor(const QStaticText& laid) const {
    const QSizeF size = laid.size();
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(size.width())) + m.left() + m.right(),
                 int(std::ceil(size.height())) + m.top() + m.bottom());
  }

  mutable QStaticText text_;
};

QLabel* figureLabel(QBoxLayout* row, const char* objectName, const char* initial,
                    const char* tooltip, const char* what) {
  auto* label = new FigureLabel(QString::fromUtf8(initial));
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(kTextSize - 2);
  label->setFont(font);
  label->setObjectName(QString::fromLatin1(objectName));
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
  // Measured by the label itself, as it will measure the figures (every figure's label is
  // a FigureLabel).
  const int width =
      static_cast<FigureLabel*>(label)->sizeHintFor(QString::fromStdString(widest)).width();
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
