#pragma once

#include <QColor>
#include <QPointF>
#include <QTimer>
#include <QWidget>

namespace parlenza::ui {

/**
 * Three bobbing dots (8 × 8, 120, 200, 140) that show a reply is arriving; 34 × 18.
 * Dot k sits at x = 13·k, y = 5 − 5·sin(phase − 0.7·k) (never above 0). While running,
 * a 25 ms GUI timer advances the phase by 0.25 rad and repaints this widget only.
 * Given the colour behind it (setBackdrop), it paints opaquely, so not even the widget
 * under it repaints.
 */
class StreamingIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit StreamingIndicator(QWidget* parent = nullptr);

  /** Starts the animation from phase 0; does nothing while running. */
  void Start();
  /** Stops it and puts the dots at rest (phase 0); does nothing while stopped. */
  void Stop();
  bool IsStreaming() const { return running_; }

  /** The colour behind the dots; an opaque colour makes the widget opaque. */
  void setBackdrop(const QColor& color);

  double phase() const { return phase_; }
  /** Top-left corner of dot k (0..2) in widget coordinates. */
  QPointF dotPosition(int k) const;

  QSize sizeHint() const override { return {34, 18}; }
  QSize minimumSizeHint() const override { return {34, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateAnimation();

  QTimer ticker_;
  double phase_ = 0.0;
  bool running_ = false;
  QColor backdrop_;
};

/** A stopped indicator at phase 0. */
StreamingIndicator* NewStreamingIndicator();

}  // namespace parlenza::ui
