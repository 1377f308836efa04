#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/cancel_token.h"
#include "base/result.h"

namespace parlenza::updater {

/** The release server's description of the newest release. Unknown keys are ignored;
 *  missing ones stay empty. */
struct UpdateManifest {
  std::string Version;
  std::string ReleaseDate;
  std::string ReleaseNotes;
  /** Download address per platform key ("windows-amd64-setup", "linux-amd64", ...). */
  std::map<std::string, std::string> Downloads;
};

/** The outcome of a check that reached the release server. */
struct UpdateInfo {
  /** The manifest's version is newer than the running one. */
  bool Available = false;
  /** The manifest's version text, unchanged. */
  std::string LatestVersion;
  std::string CurrentVersion;
  std::string ReleaseNotes;
  /** Where this platform's build is; may be empty. */
  std::string DownloadURL;
};

/** The whole-request limit of a check: connecting, redirects and reading the body. */
inline constexpr std::chrono::seconds kManifestTimeout{10};

/** Where and how a check asks. */
struct CheckOptions {
  /** The manifest's address; empty means manifestURL(). */
  std::string manifestURL;
  std::chrono::milliseconds timeout = kManifestTimeout;
  /** The platform whose download is wanted (the running one by default). */
  std::string os;
  std::string arch;
};

/** PARLENZA_UPDATE_MANIFEST_URL when set and not empty, else the built-in address. */
std::string manifestURL();

/**
 * Reads the release manifest and compares it with `currentVersion`. Errors: "failed to
 * fetch update manifest: <cause>" (transport, timeout), "unexpected status code: <n>"
 * (anything but 200), "failed to decode manifest: <cause>".
 */
base::Result<UpdateInfo> CheckForUpdates(const std::string& currentVersion,
                                         const CheckOptions& options = {},
                                         const base::CancelToken& token = {});

/** Decodes a manifest body: one JSON object whose known keys hold the expected types. */
base::Result<UpdateManifest> decodeManifest(std::string_view body);

/**
 * Whether `candidate` is a newer version than `current`: one leading "v" is dropped, the
 * first three dot-separated parts are compared as integers (a part that is missing or
 * not an integer counts as 0), later parts are ignored.
 */
bool isNewerVersion(std::string_view candidate, std::string_view current);

/**
 * The download address for a platform. Windows: "windows-amd64-setup", else a key
 * containing "windows". Elsewhere: "<os>-<arch>" (for example "linux-amd64"), else a key
 * containing the OS name. Empty when nothing fits.
 */
std::string getDownloadURL(const std::map<std::string, std::string>& downloads, std::string_view os,
                           std::string_view arch);

}  // namespace parlenza::updater
