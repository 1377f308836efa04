#pragma once

#include <QObject>

namespace parlenza::appcore {

class AppCore;

/**
 * The model server's program on this machine: finding it and starting its server
 * when a send found nothing listening.
 */
class RuntimeController : public QObject {
  Q_OBJECT

 public:
  explicit RuntimeController(AppCore& core);
  ~RuntimeController() override;

  /** The user agreed to start the server: start it and wait for it on a background
   *  task; the conversation learns how it went. */
  void startServerForUser();

 signals:
  /** The server answers now (after startServerForUser). */
  void serverStarted();

 private:
  AppCore& core_;
};

}  // namespace parlenza::appcore
