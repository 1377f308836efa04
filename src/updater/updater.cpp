/*
 * Checks for a newer release by fetching a JSON manifest, decoding it and comparing its version
 * with the running one. CheckForUpdates drives the steps in that order and returns at the first
 * failure, wrapping fetch and decode errors with the step that failed. Version comparison and the
 * choice of download are pure functions of their arguments, so they work without a network. No
 * state is kept between checks.
 */
#include "updater/updater.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/app_info.h"
#include "base/http_client.h"
#include "base/json_read.h"
#include "platform/platform.h"

namespace parlenza::updater {

namespace {

// One version part as a signed decimal integer; anything else (empty, "0-beta", "x",
// out of range) counts as 0.
int64_t versionNumber(std::string_view part) {
  // std::from_chars accepts a minus but no plus, so one plus is removed here. A second sign is
  // refused: "+5" gives 5, while "+-5" gives 0 instead of -5.
  if (!part.empty() && part.front() == '+') {
    part.remove_prefix(1);
    if (!part.empty() && (part.front() == '-' || part.front() == '+')) return 0;
  }
  int64_t value = 0;
  const char* end = part.data() + part.size();
  auto [ptr, ec] = std::from_chars(part.data(), end, value);
  // from_chars stops at the first character that doesn't fit and still reports success, so `ptr`
  // must have reached the end: "12rc" counts as 0, not 12.
  if (ec != std::errc() || ptr != end || part.empty()) return 0;
  return value;
}

// The parts are views into the caller's text and must not outlive it. There is at least one part,
// possibly empty: "v1.2" gives "1" and "2", "" gives one empty part, and "1." ends with an empty
// one.
std::vector<std::string_view> versionParts(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = version.find('.');
    parts.push_back(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

base::Error shapeError(const std::string& what, const char* expected) {
  return base::Error(what + " is not " + expected, base::ErrorKind::Decode);
}

// A missing or null key leaves the field empty; another type is an error.
base::Status readStringField(const nlohmann::json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return shapeError("\"" + std::string(key) + "\"", "a string");
  out = it->get<std::string>();
  return {};
}

}  // namespace

std::string manifestURL() {
  // The environment is read on each call, so a changed variable takes effect at the next check.
  if (auto fromEnv = platform::getEnv("PARLENZA_UPDATE_MANIFEST_URL"); fromEnv && !fromEnv->empty())
    return *fromEnv;
  return base::addresses().updateManifestUrl;
}

bool isNewerVersion(std::string_view candidate, std::string_view current) {
  const auto a = versionParts(candidate);
  const auto b = versionParts(current);
  // The first differing part decides: "v1.10.0" beats "1.9.3" because 10 > 9 as numbers, though
  // not as text. "1.2" and "1.2.0" compare equal, and equal versions are not newer.
  for (std::size_t i = 0; i < 3; ++i) {
    const int64_t x = i < a.size() ? versionNumber(a[i]) : 0;
    const int64_t y = i < b.size() ? versionNumber(b[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string getDownloadURL(const std::map<std::string, std::string>& downloads, std::string_view os,
                           std::string_view arch) {
  std::string preferred;
  // `arch` plays no part in the preferred Windows key.
  if (os == "windows")
    preferred = "windows-amd64-setup";
  else
    preferred = std::string(os) + "-" + std::string(arch);
  if (auto it = downloads.find(preferred); it != downloads.end()) return it->second;
  // An empty name is found in every key, so without this return the loop below would hand back the
  // first download of whatever platform.
  if (os.empty()) return {};
  // std::map iterates in key order, so among several keys containing the name the alphabetically
  // first one wins.
  for (const auto& [key, url] : downloads)
    if (key.find(os) != std::string::npos) return url;
  return {};
}

base::Result<UpdateManifest> decodeManifest(std::string_view body) {
  auto parsed = base::parseJson(body);
  if (!parsed) return parsed.error();
  const nlohmann::json& json = *parsed;
  if (!json.is_object()) return shapeError("the manifest", "an object");
  UpdateManifest m;
  // Each key is paired with the member it fills. The first one of a wrong type ends the decoding,
  // and the partly filled manifest is dropped.
  for (auto [key, field] :
       {std::pair{"version", &m.Version}, std::pair{"release_date", &m.ReleaseDate},
        std::pair{"release_notes", &m.ReleaseNotes}})
    if (auto read = readStringField(json, key, *field); !read) return read.error();
  // Missing or null downloads leave the map empty, which later gives an empty download address
  // rather than an error.
  if (auto it = json.find("downloads"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return shapeError("\"downloads\"", "an object");
    for (const auto& [platform, url] : it->items()) {
      if (!url.is_string()) return shapeError("the download of \"" + platform + "\"", "a string");
      m.Downloads[platform] = url.get<std::string>();
    }
  }
  return m;
}

base::Result<UpdateInfo> CheckForUpdates(const std::string& currentVersion,
                                         const CheckOptions& options,
                                         const base::CancelToken& token) {
  base::HttpRequest request =
      base::HttpRequest::get(options.manifestURL.empty() ? manifestURL() : options.manifestURL);
  request.followRedirects = true;
  // The request runs under a child of the caller's token that carries the time limit, so the limit
  // applies to this check alone.
  auto reply = base::HttpClient().send(request, token.child(options.timeout));
  if (!reply) return base::Error::wrap("failed to fetch update manifest", reply.error());
  if (reply->status != 200)
    return base::Error("unexpected status code: " + std::to_string(reply->status),
                       base::ErrorKind::HttpStatus);
  auto manifest = decodeManifest(reply->body);
  if (!manifest) return base::Error::wrap("failed to decode manifest", manifest.error());

  UpdateInfo info;
  info.LatestVersion = manifest->Version;
  info.CurrentVersion = currentVersion;
  info.ReleaseNotes = manifest->ReleaseNotes;
  // A manifest without a version compares as 0.0.0, so against 1.1.0 it offers no update.
  info.Available = isNewerVersion(manifest->Version, currentVersion);
  // The address is filled in whether or not the version is newer, so callers must go by
  // `Available`.
  info.DownloadURL =
      getDownloadURL(manifest->Downloads, options.os.empty() ? platform::osName() : options.os,
                     options.arch.empty() ? platform::archName() : options.arch);
  return info;
}

}  // namespace parlenza::updater
