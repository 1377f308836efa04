// The update check and what the update bar's buttons do.

#include "appcore/updates_controller.h"

#include "appcore/app_core.h"
#include "appcore/gui_post.h"
#include "base/app_info.h"
#include "platform/platform.h"

namespace parlenza::appcore {

UpdatesController::UpdatesController(AppCore& core) : core_(core) {}

UpdatesController::~UpdatesController() = default;

void UpdatesController::checkForUpdates() {
  updater::CheckOptions options;
  options.manifestURL = core_.options().updateManifestURL;
  options.timeout = core_.options().updateTimeout;
  core_.tasks().start([this, options](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    auto result = updater::CheckForUpdates(base::appinfo::kReleaseVersion, options, token);
    if (token.stopped()) return;
    std::optional<updater::UpdateInfo> info;
    // A failed check says nothing: not in the window and not in the log.
    if (result && result->Available) info = std::move(*result);
    postToGui(this, [this, info = std::move(info)] { finishCheck(info); });
  });
}

void UpdatesController::finishCheck(std::optional<updater::UpdateInfo> info) {
  if (info && core_.prefs().stringOr(base::prefkeys::kSkippedVersion, "") != info->LatestVersion) {
    updateInfo_ = std::move(info);
    emit updateAvailable(QString::fromStdString(updateInfo_->LatestVersion));
  }
  emit checkFinished();
}

bool UpdatesController::openDownload() {
  // Only web addresses reach the browser (openURL refuses anything else, and says so).
  if (!updateInfo_) return false;
  return core_.openURL(updateInfo_->DownloadURL).ok();
}

void UpdatesController::dismiss() {
  if (updateInfo_)
    core_.prefs().setString(base::prefkeys::kSkippedVersion, updateInfo_->LatestVersion);
}

}  // namespace parlenza::appcore
