#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace parlenza::appcore {

/** True on the thread that runs the event loop. */
inline bool onGuiThread() {
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

/**
 * Queues `fn` to run on the GUI thread (the thread of `context`). When `context` has
 * been deleted by then, nothing runs. Calls posted to one context run in the order
 * they were posted. Never waits.
 */
template <class Fn>
void postToGui(QObject* context, Fn&& fn) {
  QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

}  // namespace parlenza::appcore
