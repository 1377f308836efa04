#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel_token.h"

namespace parlenza::ollama {

/** Told when the installer begins to download the server and when that attempt ends. */
struct InstallerCallbacks {
  /** Called when the installer begins to download Ollama; may be empty. */
  std::function<void()> OnDownloadStart;
  /** Called when that installation attempt ends, whatever its outcome; may be empty. */
  std::function<void()> OnDownloadEnd;
};

/**
 * The progress dialog of a download as the installer drives it: a title, a steps line, a
 * status line, a detail line and a bar from 0 to 1. The view shows it; every setter may be
 * called from any thread and returns at once. Only the user's "Cancel" cancels it; the
 * installer's own hide() does not.
 */
class DownloadDialog {
 public:
  /** `parent` is the token of the task that drives the dialog: the dialog's token fires
   *  when it fires too. */
  explicit DownloadDialog(const base::CancelToken& parent) : cancelToken_(parent.child()) {}
  virtual ~DownloadDialog() = default;
  DownloadDialog(const DownloadDialog&) = delete;
  DownloadDialog& operator=(const DownloadDialog&) = delete;

  virtual void setSteps(const std::string& text) = 0;
  virtual void setStatus(const std::string& text) = 0;
  virtual void setDetail(const std::string& text) = 0;
  /** The bar, from 0 to 1. */
  virtual void setProgress(double fraction) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;

  /** The user pressed "Cancel". */
  bool cancelled() const { return cancelled_.load(); }
  /** Fires on the user's cancel and when the driving task stops. */
  const base::CancelToken& cancelToken() const { return cancelToken_; }

  /** The user dismissed the dialog (the view calls this, from any thread). */
  void userCancelled() {
    cancelled_.store(true);
    cancelToken_.cancel();
  }

 private:
  std::atomic<bool> cancelled_{false};
  base::CancelToken cancelToken_;
};

/** The step texts of the installer's progress dialog. */
namespace dialog_texts {
inline constexpr const char* kPreparing = "Preparing download...";
inline constexpr const char* kStepsInitial =
    "Step 1/3: Download → Step 2/3: Install → Step 3/3: Cleanup";
inline constexpr const char* kStepsDownload =
    "[Step 1/3: Download] → Step 2/3: Install → Step 3/3: Cleanup";
inline constexpr const char* kStepsInstall =
    "Step 1/3: Download ✓ → [Step 2/3: Install] → Step 3/3: Cleanup";
inline constexpr const char* kStepsCleanup =
    "Step 1/3: Download ✓ → Step 2/3: Install ✓ → [Step 3/3: Cleanup]";
}  // namespace dialog_texts

/**
 * What the installer asks of the window. Every call may come from a background task;
 * none of them waits for the GUI thread except confirm(), which waits for the user.
 */
class InstallerUi {
 public:
  virtual ~InstallerUi() = default;

  /** A yes/no question ("Yes"/"No"); waits for the answer. nullopt when `token` fires or
   *  the program quits first. */
  virtual std::optional<bool> showStyledConfirm(const std::string& title,
                                                const std::string& message,
                                                const base::CancelToken& token) = 0;
  /** A small message dialog with "OK"; returns at once. */
  virtual void showStyledInfo(const std::string& title, const std::string& message) = 0;
  /** A progress dialog with the given title, not shown yet. */
  virtual std::shared_ptr<DownloadDialog> createDownloadDialog(const std::string& title,
                                                               const base::CancelToken& parent) = 0;
};

}  // namespace parlenza::ollama
