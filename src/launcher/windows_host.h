#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher.h"

namespace parlenza::launcher {

inline constexpr const wchar_t* kProgramFile = L"Parlenza-main.exe";
/** The stored software renderer (a Mesa3D build of opengl32.dll). */
inline constexpr const wchar_t* kStoredRendererFile = L"opengl32sw.dll";
/** The active copy: while it exists beside the program, the program renders in software. */
inline constexpr const wchar_t* kActiveRendererFile = L"opengl32.dll";

/** True when SESSIONNAME begins with "RDP" (a Remote Desktop session such as RDP-Tcp#0). */
bool isRemoteSession();

/**
 * True when "wmic computersystem get manufacturer" (wmic found through PATH) names a virtual
 * machine maker. False when wmic is missing, fails or takes longer than 10 seconds.
 */
bool isLikelyVM();

/**
 * Downloads the software renderer to `destination`: the body goes to a temporary file beside
 * it, which replaces `destination` only when its SHA-256 is the pinned one. 30 seconds at most
 * per source.
 */
Status downloadMesa3D(const std::wstring& destination);

/** Copies `source` to `destination` through a temporary file, so `destination` is never partial. */
Status copyFile(const std::wstring& source, const std::wstring& destination);

/** Writes "title: message" to standard error and shows it in an error message box. */
void showError(std::string_view title, const Error& error);

/** Quotes one argument so that the Microsoft C runtime reads it back unchanged. */
std::wstring quoteWindowsArgument(std::wstring_view arg);

/** The Windows launcher: renderer DLLs beside the program. */
class WindowsHost final : public Host {
 public:
  /** `args`: the launcher's arguments without the program name. */
  explicit WindowsHost(std::vector<std::wstring> args);

  Status locate() override;
  std::string programName() const override { return "Parlenza-main.exe"; }
  std::string activeRendererName() const override { return "opengl32.dll"; }
  Presence programPresence() override;
  bool activeRendererExists() override;
  Presence storedRendererPresence() override;
  bool isRemoteSession() override;
  bool isLikelyVM() override;
  Status downloadRenderer() override;
  Status enableRenderer() override;
  Started start(bool softwareRendering) override;
  void print(std::string_view line) override;
  void showError(std::string_view title, const Error& error) override;

 private:
  std::wstring inDir(const wchar_t* name) const { return dir_ + L"\\" + name; }

  std::vector<std::wstring> args_;
  std::wstring dir_;
};

}  // namespace parlenza::launcher
