#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher.h"

namespace parlenza::launcher {

/** The desktop program, beside the launcher. */
inline constexpr const char* kProgramName = "Parlenza-main";
/** While this file exists in the marker folder, the desktop program starts in software rendering.
 */
inline constexpr const char* kSoftwareMarkerName = "software-rendering";
/** Put beside the programs by a system-wide installation: the users' files go to their own
 * folders then, even where the program's folder is writable for them. */
inline constexpr const char* kSystemInstallMarker = "system-install";

/**
 * Where the software-rendering marker lives: the program's folder while this user can write
 * to it and it is no system-wide installation, else the folder where the desktop program then
 * keeps the user's data ($XDG_DATA_HOME/parlenza, by default ~/.local/share/parlenza).
 */
std::filesystem::path markerFolder(const std::filesystem::path& programDir);

/**
 * True for a remote session: SSH_CONNECTION or SSH_CLIENT is set, or DISPLAY names another
 * host.
 */
bool isRemoteSession();

/** Where the virtual machine test looks. */
struct VmProbe {
  /** The firmware's description of the machine (sys_vendor, product_name). */
  std::filesystem::path dmiRoot = "/sys/class/dmi/id";
  /** How long systemd-detect-virt may take. */
  std::chrono::milliseconds commandLimit{10000};
};

/**
 * True when systemd-detect-virt (found through PATH) names a virtual machine; when that command
 * is missing or gives no answer, true when the firmware's vendor or product name contains a
 * virtual machine maker's name.
 */
bool isLikelyVM(const VmProbe& probe = {});

/** The Linux launcher: the system's Mesa as renderer, a marker file and two variables. */
class LinuxHost final : public Host {
 public:
  /** `args`: the launcher's arguments without the program name. */
  explicit LinuxHost(std::vector<std::string> args);

  Status locate() override;
  std::string programName() const override { return kProgramName; }
  std::string activeRendererName() const override { return kSoftwareMarkerName; }
  Presence programPresence() override;
  bool activeRendererExists() override;
  Presence storedRendererPresence() override { return Presence::Exists; }
  bool isRemoteSession() override;
  bool isLikelyVM() override;
  Status downloadRenderer() override;
  Status enableRenderer() override;
  Started start(bool softwareRendering) override;
  void print(std::string_view line) override;
  void showError(std::string_view title, const Error& error) override;

 private:
  std::vector<std::string> args_;
  std::filesystem::path dir_;
  std::filesystem::path markerDir_;
};

}  // namespace parlenza::launcher
