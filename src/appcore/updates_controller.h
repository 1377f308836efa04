#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "updater/updater.h"

namespace parlenza::appcore {

class AppCore;

/**
 * The update check: once per start it asks the release server for the newest release and
 * announces one that is newer than this build, unless the user dismissed that version.
 * Every failure of the check is silent.
 */
class UpdatesController : public QObject {
  Q_OBJECT

 public:
  explicit UpdatesController(AppCore& core);
  ~UpdatesController() override;

  /** Starts the check on a background task. */
  void checkForUpdates();

  /** The release being announced, if any. */
  const std::optional<updater::UpdateInfo>& updateInfo() const { return updateInfo_; }

  /** "Update Now": opens the announced release's download address in the browser when it
   *  is an http(s) address. False when nothing was opened. */
  bool openDownload();

  /** The bar was closed: the announced version is not announced again. */
  void dismiss();

 signals:
  /** A newer release to announce, with its version text as the manifest wrote it. */
  void updateAvailable(const QString& latestVersion);
  /** The check has ended, whatever it found. */
  void checkFinished();

 private:
  void finishCheck(std::optional<updater::UpdateInfo> info);

  AppCore& core_;
  std::optional<updater::UpdateInfo> updateInfo_;
};

}  // namespace parlenza::appcore
