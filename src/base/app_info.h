#pragma once

namespace parlenza::base {

/** Fixed facts about the program. */
namespace appinfo {
inline constexpr const char* kAppId = "com.parlenza.app";
inline constexpr const char* kAppName = "Parlenza-main";
inline constexpr const char* kProductName = "Parlenza";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr int kBuildNumber = 172;
/** The release this build is: what the About dialog shows and what the update check
 *  compares with the newest release. */
inline constexpr const char* kReleaseVersion = "1.1.0";
/** The version the About dialog shows. */
inline constexpr const char* kAboutVersion = kReleaseVersion;
inline constexpr const char* kMakerName = "Tessaloom";
}  // namespace appinfo

/**
 * Addresses the program shows or opens, kept in one place. The defaults are
 * reserved example domains until the real ones are settled.
 */
struct Addresses {
  const char* productWebsite = "https://parlenza.example";
  const char* makerWebsite = "https://tessaloom.example";
  const char* makerEmail = "hello@tessaloom.example";
  /** Where users get the model server. */
  const char* ollamaWebsite = "https://ollama.com";
  /** The folder of the model server's latest release files (its Linux archives,
   *  sha256sum.txt and the Windows installer); PARLENZA_OLLAMA_RELEASE_URL overrides it. */
  const char* ollamaReleaseUrl = "https://github.com/ollama/ollama/releases/latest/download";
  /** Folder name the model server gives its default registry's manifests. */
  const char* ollamaRegistryFolder = "registry.ollama.ai";
  /** The release manifest the update check reads; PARLENZA_UPDATE_MANIFEST_URL
   *  overrides it (mirrors, offline machines, tests). */
  const char* updateManifestUrl =
      "https://releases.tessaloom.example/storage/v1/object/public/parlenza-releases/latest.json";
};

inline const Addresses& addresses() {
  static const Addresses a;
  return a;
}

}  // namespace parlenza::base
