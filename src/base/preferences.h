#pragma once

#include <memory>
#include <optional>
#include <string>

namespace parlenza::base {

/**
 * The per-user preference store. Values are strings, booleans or numbers under
 * fixed keys; the store is the platform's settings for the application id.
 * Tests use a temporary settings file.
 */
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<std::string> getString(const std::string& key) const = 0;
  virtual void setString(const std::string& key, const std::string& value) = 0;
  virtual std::optional<bool> getBool(const std::string& key) const = 0;
  virtual void setBool(const std::string& key, bool value) = 0;
  virtual void remove(const std::string& key) = 0;
  virtual void sync() = 0;

  std::string stringOr(const std::string& key, std::string fallback) const {
    return getString(key).value_or(std::move(fallback));
  }
  bool boolOr(const std::string& key, bool fallback) const {
    return getBool(key).value_or(fallback);
  }
};

/** Preferences in the platform's settings for organisation "parlenza", application
 * "com.parlenza.app". */
std::unique_ptr<Preferences> openUserPreferences();
/** Preferences in an INI file (tests). */
std::unique_ptr<Preferences> openPreferencesFile(const std::string& path);
/** Preferences held in memory only. */
std::unique_ptr<Preferences> inMemoryPreferences();

/** The keys the program stores. */
namespace prefkeys {
inline constexpr const char* kSelectedModel = "selected_model";
inline constexpr const char* kModelDirectories = "model_directories";
inline constexpr const char* kExpandedCategories = "expanded_categories";
inline constexpr const char* kHasRunBefore = "has_run_before";
inline constexpr const char* kSkipOnboardingWizard = "skip_onboarding_wizard";
inline constexpr const char* kSkippedVersion = "skipped_version";
/** The streaming bubble shows the reply as it arrives (off: only when it is complete). */
inline constexpr const char* kShowRepliesAsTheyStream = "show_replies_as_they_stream";
}  // namespace prefkeys

}  // namespace parlenza::base
