#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_ollama.h"

namespace parlenza::test {

/** One entry of a test tarball. */
struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink };
  std::string name;
  std::string content;  // a file's bytes
  Kind kind = Kind::File;
  std::string target;  // where a link points
  int mode = 0644;
};

/** A tar archive of the entries, compressed with zstd or gzip, written with libarchive. */
std::string buildTarball(const std::vector<ArchiveEntry>& entries, bool zstd = true);

/** What a release of the server holds: bin/ollama (the fake command-line program) and a
 *  library with a link beside it. */
std::vector<ArchiveEntry> fakeReleaseEntries();

/** 64 lower-case hex digits. */
std::string sha256Hex(std::string_view bytes);

/** A line of sha256sum.txt as the release writes it: "<sha256>  ./<name>\n". */
std::string sha256sumLine(std::string_view bytes, const std::string& name);

/**
 * Serves a release in `folder` of the mirror: the archive under `name` and a sha256sum.txt
 * listing it (with the checksum of `listedBytes` when given) besides an installer line.
 * Without `declareLength` the archive is sent without a Content-Length.
 */
void publishRelease(FakeOllama& mirror, const std::string& folder, const std::string& name,
                    const std::string& bytes, std::optional<std::string> listedBytes = std::nullopt,
                    bool declareLength = true);

}  // namespace parlenza::test
