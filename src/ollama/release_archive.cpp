/*
 * Unpacks a compressed tar archive into a folder and provides the checksum helpers for a
 * downloaded file. Extraction works in a staging folder beside the target: unpack() checks each
 * entry's name and link before writing it, linksStayInside() then judges the links on disk, and
 * the target is touched only by renames at the end. An error on the way returns early and a guard
 * removes the staging folder. libarchive is called through a table of functions loaded on first
 * use. checksumFor() and sha256OfFile() both return lower-case hex, so a caller can compare their
 * results directly.
 */
#include "ollama/release_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <QCryptographicHash>
#include <QFile>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "base/dynamic_library.h"
#include "base/ids.h"
#include "base/strings.h"

namespace parlenza::ollama {

namespace fs = std::filesystem;

namespace {

// A SHA-256 is 32 bytes, thus 64 hex digits. The cast matters because isxdigit is undefined for
// negative char values.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string_view withoutDotSlash(std::string_view name) {
  while (base::startsWith(name, "./")) name.remove_prefix(2);
  return name;
}

// Empty parts are dropped, so "a//b/" gives "a" and "b", and a leading slash leaves no trace;
// callers that care must look for it themselves.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

/** Where a link's relative target points, relative to the archive's root; nullopt when it
 *  climbs out of it. */
std::optional<std::vector<std::string>> resolveInside(std::string_view linkName,
                                                      std::string_view target) {
  // Starts from the folder of the link, which is its name without the last part. For
  // "lib/ollama/x" the target "../../bin/y" ends at "bin/y", while "../../../etc" finds nothing
  // left to pop and is refused.
  std::vector<std::string> at;
  auto parts = components(linkName);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) at.emplace_back(parts[i]);
  for (std::string_view c : components(target)) {
    if (c == ".") continue;
    if (c == "..") {
      // Climbing above the root is refused at once, even if later parts would lead back in.
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.emplace_back(c);
  }
  return at;
}

// Compares whole components, so "/a/bc" is not within "/a/b" as a text prefix test would claim.
// The root counts as within itself.
bool isWithin(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The archive library is loaded with the first archive unpacked.
// clang-format off
#define PARLENZA_ARCHIVE_FUNCTIONS(X)                                                   \
  X(archive_read_new) X(archive_read_free) X(archive_read_support_filter_gzip)         \
  X(archive_read_support_filter_zstd) X(archive_read_support_format_tar)               \
  X(archive_read_open_filename) X(archive_read_next_header) X(archive_read_data_block) \
  X(archive_write_disk_new) X(archive_write_disk_set_options) X(archive_write_header)  \
  X(archive_write_data_block) X(archive_write_finish_entry) X(archive_write_close)     \
  X(archive_write_free) X(archive_error_string) X(archive_entry_pathname)              \
  X(archive_entry_set_pathname) X(archive_entry_hardlink) X(archive_entry_set_hardlink)\
  X(archive_entry_symlink) X(archive_entry_filetype) X(archive_entry_perm)             \
  X(archive_entry_set_perm) X(archive_entry_size)
// clang-format on

struct ArchiveLibrary {
  // The same function list is expanded here and in findAll(), so a function is added in one place
  // for both.
  PARLENZA_ARCHIVE_FUNCTIONS(PARLENZA_LIBRARY_MEMBER)
  std::string problem;
  void findAll(base::DynamicLibrary& so) { PARLENZA_ARCHIVE_FUNCTIONS(PARLENZA_LIBRARY_FIND) }
};

const ArchiveLibrary& lib() {
  return base::loadLibraryTable<ArchiveLibrary>(PARLENZA_LIBARCHIVE_SONAME, "archive library");
}

// The deleters free the libarchive handles on each of the many early returns in unpack().
struct ReadDeleter {
  void operator()(archive* a) const { lib().archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { lib().archive_write_free(a); }
};

/** Removes a folder with everything in it when it goes out of scope, unless released. */
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path p) : path_(std::move(p)) {}
  ~RemoveOnExit() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // An empty path is the mark for "nothing to remove" that the destructor tests.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

base::Error archiveError(archive* a, const std::string& what) {
  // The library may have no text for a failure, and a null pointer must not reach the string.
  const char* text = lib().archive_error_string(a);
  return base::Error(what + ": " + (text ? text : "unknown archive error"),
                     base::ErrorKind::Decode);
}

base::Status unpack(const std::string& archivePath, const fs::path& staging,
                    const base::CancelToken& token) {
  // Must come before the first call through the table, whose functions cannot be relied on when
  // loading failed.
  if (!lib().problem.empty()) return base::Error(lib().problem);
  // One handle reads the archive and the other creates files on disk; each entry is read from the
  // first, adjusted, and passed to the second.
  std::unique_ptr<archive, ReadDeleter> in(lib().archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(lib().archive_write_disk_new());
  if (!in || !out) return base::Error("cannot start the archive reader");
  // Just these two compressions and the tar format are enabled on the reader.
  lib().archive_read_support_filter_gzip(in.get());
  lib().archive_read_support_filter_zstd(in.get());
  lib().archive_read_support_format_tar(in.get());
  // Never through a link on disk, never above the folder; no owners, no set-id bits. (The
  // names are made absolute below the staging folder here, after they were checked.)
  lib().archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                      ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (lib().archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 20) != ARCHIVE_OK)
    return archiveError(in.get(), "cannot open the archive");

  archive_entry* entry = nullptr;
  for (;;) {
    if (token.stopped()) return base::Error("unpacking cancelled", base::ErrorKind::Cancelled);
    int r = lib().archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still delivers a usable header, so reading goes on. Anything worse ends the
    // unpacking.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return archiveError(in.get(), "cannot read the archive");

    const char* rawName = lib().archive_entry_pathname(entry);
    // Copied because the entry's path is replaced below, while messages should quote the name the
    // archive gave. A missing name becomes "", which safeEntryName() refuses.
    const std::string shown = rawName ? rawName : "";
    auto name = safeEntryName(shown);
    if (!name) return base::Error("refusing archive entry \"" + shown + "\": it leads outside");
    if (name->empty()) continue;  // the root folder itself

    const char* hardlink = lib().archive_entry_hardlink(entry);
    const auto type = lib().archive_entry_filetype(entry);
    // A hard link names its target from the archive's root, so the target gets the same check as
    // an entry name and is moved below the staging folder like one. A symbolic link's target
    // counts from the link's own folder and is resolved instead.
    if (hardlink) {
      auto target = safeEntryName(hardlink);
      if (!target || target->empty())
        return base::Error("refusing archive entry \"" + shown + "\": its link leads outside");
      lib().archive_entry_set_hardlink(entry, (staging / *target).c_str());
    } else if (type == AE_IFLNK) {
      // The target is only judged here and stays as written, so relative links still work after
      // the folder is renamed. Absolute and empty targets are refused.
      const char* rawTarget = lib().archive_entry_symlink(entry);
      std::string_view target = rawTarget ? rawTarget : "";
      auto resolved =
          target.empty() || target.front() == '/' ? std::nullopt : resolveInside(*name, target);
      if (!resolved)
        return base::Error("refusing archive entry \"" + shown + "\": its link leads outside");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return base::Error("refusing archive entry \"" + shown + "\": not a file, folder or link");
    }
    // Drops set-id and sticky bits and write access for group and others: 04777 becomes 0755, 0666
    // becomes 0644, and 0644 stays.
    lib().archive_entry_set_perm(entry, lib().archive_entry_perm(entry) & 0755);
    lib().archive_entry_set_pathname(entry, (staging / *name).c_str());

    // Stricter than reading: a mere warning while writing counts as a failure.
    if (lib().archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return archiveError(out.get(), "cannot unpack \"" + shown + "\"");
    // A hard link shares the data of the file it names, so no content is copied for it.
    if (lib().archive_entry_size(entry) > 0 && !hardlink) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        if (token.stopped()) return base::Error("unpacking cancelled", base::ErrorKind::Cancelled);
        // The block belongs to the reader and holds until the next read, so it is written at once.
        // Passing the offset on keeps gaps in sparse files where they belong.
        r = lib().archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return archiveError(in.get(), "cannot read \"" + shown + "\"");
        if (lib().archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return archiveError(out.get(), "cannot write \"" + shown + "\"");
      }
    }
    if (lib().archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return archiveError(out.get(), "cannot finish \"" + shown + "\"");
  }
  // Closed explicitly because libarchive puts off some folder permissions and times until now; a
  // failure inside the deleter would go unnoticed.
  if (lib().archive_write_close(out.get()) != ARCHIVE_OK)
    return archiveError(out.get(), "cannot finish unpacking");
  return {};
}

/** Every link below `root`, followed as far as the disk allows, stays inside it (links that
 *  point at links cannot be judged one by one). */
base::Status linksStayInside(const fs::path& root) {
  std::error_code ec;
  // The root is resolved first, as the links below are compared with it in resolved form.
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return base::Error("cannot check the unpacked folder: " + ec.message());
  // The iterator does not descend through folder links by default, so the walk stays in the tree
  // while the links themselves are still visited.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // Catches chains that pass one by one: "p/q/d" pointing to "../.." is the root, and "e"
    // pointing to "p/q/d/.." looks like "p/q" in text but lands above the root on disk. The weak
    // form also resolves links whose target does not exist.
    const fs::path real = fs::weakly_canonical(it->path(), ec);
    if (ec || !isWithin(real, realRoot))
      return base::Error("refusing archive entry \"" +
                         it->path().lexically_relative(root).generic_string() +
                         "\": its link leads outside");
  }
  // An iteration error ends the loop too; without this test a half-checked tree would pass.
  if (ec) return base::Error("cannot check the unpacked folder: " + ec.message());
  return {};
}

}  // namespace

// Expects lines of a digest, white space and a file name. The name may carry a leading "*" (the
// binary mark of sha256sum) and "./", so "*./a.tgz" matches "a.tgz".
std::optional<std::string> checksumFor(std::string_view text, std::string_view fileName) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::trimSpace(text.substr(start, end - start));
    start = end + 1;
    const std::size_t gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    std::string_view hex = line.substr(0, gap);
    std::string_view name = base::trimSpace(line.substr(gap));
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);
    name = withoutDotSlash(name);
    // A matching name with a malformed digest is passed over and the search goes on to later
    // lines.
    if (name == fileName && isHex64(hex)) return base::toLowerAscii(hex);
  }
  return std::nullopt;
}

base::Result<std::string> sha256OfFile(const std::string& path, const base::CancelToken& token) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly))
    return base::Error("cannot read " + path + ": " + file.errorString().toStdString(),
                       base::ErrorKind::Io);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reading in pieces of 1 MiB keeps memory use independent of the file's size and lets a cancel
  // take effect between pieces.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    if (token.stopped()) return base::Error("checksum cancelled", base::ErrorKind::Cancelled);
    const qint64 n = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    // A negative count is a read error and zero is the end of the file; mixing them up would give
    // the digest of a truncated file.
    if (n < 0)
      return base::Error("cannot read " + path + ": " + file.errorString().toStdString(),
                         base::ErrorKind::Io);
    if (n == 0) break;
    hash.addData(QByteArrayView(buffer.data(), n));
  }
  return hash.result().toHex().toStdString();
}

// "./bin//ollama" becomes "bin/ollama" and "./" becomes "", meaning the root itself. Absolute
// names and any ".." give nullopt, even "a/../b", which would stay inside.
std::optional<std::string> safeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::string out;
  for (std::string_view c : components(name)) {
    if (c == "..") return std::nullopt;
    if (c == ".") continue;
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

base::Status extractReleaseArchive(const std::string& archivePath, const std::string& targetDir,
                                   const std::string& requiredFile,
                                   const base::CancelToken& token) {
  std::error_code ec;
  const fs::path target(targetDir);
  const fs::path parent = target.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return base::Error("cannot create " + parent.string() + ": " + ec.message());

  // Beside the target, so that the finished folder moves into place in one rename.
  const std::string suffix = base::generateSessionID().substr(0, 12);
  // For a target "ollama" the name is ".ollama.partial-" plus 12 characters of a generated ID.
  std::string stagingName = ".";
  stagingName += target.filename().string();
  stagingName += ".partial-";
  stagingName += suffix;
  fs::path staging = parent / stagingName;
  // A folder that already exists returns false without an error and is refused, because the guard
  // would otherwise delete somebody else's files.
  if (!fs::create_directory(staging, ec) || ec)
    return base::Error("cannot create " + staging.string() + ": " + ec.message());
  // The guard keeps the path from before it is made canonical, so it also covers a failure of that
  // step.
  RemoveOnExit removeStaging(staging);
  // Written through no link: the unpacking refuses paths that pass one.
  staging = fs::canonical(staging, ec);
  if (ec) return base::Error("cannot create the unpacking folder: " + ec.message());

  if (auto unpacked = unpack(archivePath, staging, token); !unpacked.ok()) return unpacked;
  if (auto inside = linksStayInside(staging); !inside.ok()) return inside;
  // Checked while everything is still in staging, so an archive without the program leaves the
  // target as it was.
  if (!fs::is_regular_file(staging / requiredFile, ec))
    return base::Error("the archive holds no " + requiredFile);
  // The last point at which a cancel counts; the renames below run through to the end.
  if (token.stopped()) return base::Error("unpacking cancelled", base::ErrorKind::Cancelled);

  // An earlier folder of the same name (without a usable program) steps aside first and
  // comes back if the new one cannot take its place.
  const fs::path old = parent / ("." + target.filename().string() + ".old-" + suffix);
  // Looks at the entry itself, so a dangling link in the target's place is also noticed and moved
  // aside.
  const bool hadOld = fs::exists(fs::symlink_status(target, ec));
  if (hadOld) {
    fs::rename(target, old, ec);
    if (ec) return base::Error("cannot replace " + targetDir + ": " + ec.message());
  }
  fs::rename(staging, target, ec);
  if (ec) {
    std::error_code ignored;
    // Uses its own error code, so that the message below still tells why the first rename failed.
    if (hadOld) fs::rename(old, target, ignored);
    return base::Error("cannot move the unpacked files to " + targetDir + ": " + ec.message());
  }
  removeStaging.release();
  // The new folder is already in place, so leftovers of the old one do not turn success into an
  // error.
  if (hadOld) fs::remove_all(old, ec);
  return {};
}

}  // namespace parlenza::ollama
