#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace parlenza::ui {

/** True on the thread that runs the event loop. */
inline bool onGuiThread() {
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

/** Set while the controller shuts down: waits for the GUI thread give up instead of blocking. */
std::atomic<bool>& guiShuttingDown();

/**
 * Queues `fn` to run on the GUI thread. When `context` has been deleted by then,
 * nothing runs.
 */
template <class Fn>
void postToGui(QObject* context, Fn&& fn) {
  QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

/**
 * Runs `fn` on the GUI thread and waits until it has run; runs it directly when
 * already there. Returns false when it did not run (the context was deleted, or the
 * program is shutting down and the GUI thread no longer serves background tasks).
 */
bool runOnGuiAndWait(QObject* context, std::function<void()> fn);

}  // namespace parlenza::ui
