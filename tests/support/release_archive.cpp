/*
 * Builds compressed tar archives in memory and serves them from a fake server beside a matching
 * checksum list. A test takes a list of entries, its own or the ready-made release, turns it into
 * one string of bytes, and hands that string to the mirror under a folder and a name. The checksum
 * list is computed from the same bytes unless the caller supplies others, which is how a mismatch
 * is produced. Failures while opening the archive, writing a header or reading the fake program
 * abort the test run.
 */
#include "support/release_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <QCryptographicHash>
#include <cstdlib>
#include <iostream>

#include "support/temp_dir.h"

namespace parlenza::test {

// Entries are written in the order given, so a test decides whether a link comes before or after
// its target.
std::string buildTarball(const std::vector<ArchiveEntry>& entries, bool zstd) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (zstd)
    archive_write_add_filter_zstd(a);
  else
    archive_write_add_filter_gzip(a);
  std::string out;
  // libarchive hands over compressed output in blocks; returning the full count tells it that the
  // whole block was taken.
  auto append = [](archive*, void* data, const void* bytes, size_t n) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), n);
    return static_cast<la_ssize_t>(n);
  };
  // Without this the last block would be padded with zeros after the end of the compressed stream.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open2(a, &out, nullptr, append, nullptr, nullptr) != ARCHIVE_OK) {
    std::cerr << "buildTarball: " << archive_error_string(a) << "\n";
    std::abort();
  }
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header stands before its data and records the length, so the size has to be set
        // before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        // A hard link is a regular file entry that names its target; it gets no size, and no data
        // follows it.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
      std::cerr << "buildTarball: " << archive_error_string(a) << "\n";
      std::abort();
    }
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::vector<ArchiveEntry> fakeReleaseEntries() {
  using K = ArchiveEntry::Kind;
  // An unreadable program and an empty one both end up as an empty string here, and both abort.
  const std::string program = readFile(fakeOllamaCliPath()).value_or("");
  if (program.empty()) {
    std::cerr << "fakeReleaseEntries: cannot read the fake command-line program\n";
    std::abort();
  }
  return {
      {"./bin/", "", K::Dir, "", 0755},
      {"./bin/ollama", program, K::File, "", 0755},
      {"./lib/ollama/libggml-base.so.0.1", "not really a library", K::File, "", 0644},
      {"./lib/ollama/libggml-base.so", "", K::Symlink, "libggml-base.so.0.1", 0777},
  };
}

std::string sha256Hex(std::string_view bytes) {
  return QCryptographicHash::hash(
             QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
             QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::string sha256sumLine(std::string_view bytes, const std::string& name) {
  return sha256Hex(bytes) + "  ./" + name + "\n";
}

void publishRelease(FakeOllama& mirror, const std::string& folder, const std::string& name,
                    const std::string& bytes, std::optional<std::string> listedBytes,
                    bool declareLength) {
  // The installer's line comes first, so code that took the first checksum without looking for the
  // name would get 64 times "e".
  const std::string sums = std::string(64, 'e') + "  ./OllamaSetup.exe\n" +
                           sha256sumLine(listedBytes.value_or(bytes), name);
  mirror.setHandler(folder + "/sha256sum.txt",
                    [sums](const RecordedRequest&) { return FakeReply::text(200, sums); });
  // The bytes are captured by value because the handler runs for later requests, when the caller's
  // string may be gone.
  mirror.setHandler(folder + "/" + name, [bytes, declareLength](const RecordedRequest&) {
    FakeReply r;
    r.contentType = "application/octet-stream";
    r.pieces = {bytes};
    r.chunked = !declareLength;
    return r;
  });
}

}  // namespace parlenza::test
