/*
 * Keeps preferences behind one interface in two ways: in a QSettings object, or in a map that
 * lives only as long as its owner. Both hold values as text and build their boolean calls on their
 * own string calls, so a flag is written as "true" or "false" and read back through parseBool.
 * Each store guards its data with its own mutex. The factory functions at the end decide which
 * store the caller gets.
 */
#include "base/preferences.h"

#include <QSettings>
#include <QString>
#include <map>
#include <mutex>

namespace parlenza::base {

namespace {

// Only the exact lower-case words count: "True", "1" and an empty string give no value, just as a
// missing key does, so boolOr then returns its fallback.
std::optional<bool> parseBool(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  if (*s == "true") return true;
  if (*s == "false") return false;
  return std::nullopt;
}

/** Preferences over a QSettings object. QSettings is not safe to share between
 *  threads, and background tasks store choices too, hence the mutex. */
class QtPreferences final : public Preferences {
 public:
  // The pointer must not be null, since the methods use it without a check.
  explicit QtPreferences(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

  std::optional<std::string> getString(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    const QString k = QString::fromStdString(key);
    // A missing key must be told apart here, because value() would give it an empty text, the same
    // as a stored empty string.
    if (!settings_->contains(k)) return std::nullopt;
    return settings_->value(k).toString().toStdString();
  }
  void setString(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
  }
  std::optional<bool> getBool(const std::string& key) const override {
    // No lock is taken here: getString takes it, and a std::mutex must not be locked twice by one
    // thread.
    return parseBool(getString(key));
  }
  void setBool(const std::string& key, bool value) override {
    setString(key, value ? "true" : "false");
  }
  void remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    settings_->remove(QString::fromStdString(key));
  }
  void sync() override {
    std::lock_guard lock(mutex_);
    // QSettings may hold changes in memory for a while; this writes them out and also picks up
    // changes made by other processes.
    settings_->sync();
  }

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;
};

class MemoryPreferences final : public Preferences {
 public:
  std::optional<std::string> getString(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // The text is copied while the lock is held, so the caller keeps no reference into the map.
    return it->second;
  }
  void setString(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  std::optional<bool> getBool(const std::string& key) const override {
    return parseBool(getString(key));
  }
  void setBool(const std::string& key, bool value) override {
    setString(key, value ? "true" : "false");
  }
  void remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    values_.erase(key);
  }
  void sync() override {}

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace

std::unique_ptr<Preferences> openUserPreferences() {
  return std::make_unique<QtPreferences>(
      std::make_unique<QSettings>(QStringLiteral("parlenza"), QStringLiteral("com.parlenza.app")));
}

std::unique_ptr<Preferences> openPreferencesFile(const std::string& path) {
  // Naming the INI format ties the store to this file instead of the platform's native settings.
  return std::make_unique<QtPreferences>(
      std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat));
}

std::unique_ptr<Preferences> inMemoryPreferences() {
  return std::make_unique<MemoryPreferences>();
}

}  // namespace parlenza::base
