#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlenza::base {

/** Reads a whole file. A missing file is an Error of kind NotFound, other failures Io.
 *  The string has spare capacity for a JSON parser to read it in place (JsonText). */
Result<std::string> readFile(const std::string& path);

/** Reads at most `maxBytes` of a file; longer files are an Error of kind Io. */
Result<std::string> readFileCapped(const std::string& path, std::size_t maxBytes);

/** The largest stored file (history, prompts, knowledge base, index) the program reads:
 *  far beyond real use, and a bound on what a damaged or hostile file can cost. */
inline constexpr std::size_t kStoredFileLimit = std::size_t{2} << 30;  // 2 GiB

/**
 * Reads one of the program's stored files. Only a regular file is read (a symbolic
 * link to one is followed): a pipe, a device or a socket under the file's name, and a
 * file larger than `maxBytes`, are an Error of kind Refused, returned at once without
 * reading (opening never waits on a pipe). A missing file is NotFound, other failures
 * (a folder in its place among them) Io.
 */
Result<std::string> readStoredFile(const std::string& path,
                                   std::size_t maxBytes = kStoredFileLimit);

/**
 * Writes `bytes` to `path` so that the file holds either the old or the new content,
 * never a mixture: a temporary file in the same folder is written, flushed to disk
 * and renamed over the old one. New files get permission bits 0644.
 */
Status saveFileAtomically(const std::string& path, std::string_view bytes);

/** Takes a file's bytes piece by piece; an error stops the writing. */
using ByteSink = std::function<Status(std::string_view bytes)>;

/**
 * saveFileAtomically with the content made by `produce`, which hands it to the sink
 * in pieces, so that a large file is never held in memory whole. When produce or a
 * write fails, the old file stays as it was and the error is returned.
 */
Status saveFileAtomicallyStreamed(const std::string& path,
                                  const std::function<Status(const ByteSink&)>& produce);

/**
 * Deletes the temporary files that saves of `path` left behind when the program was
 * killed during a save: regular files beside the target named "<name>.tmp-" plus six
 * letters or digits, last changed more than `minAge` ago (a younger one may belong to
 * a save that is still running in another instance). Returns how many were removed.
 */
int removeLeftoverTempFiles(const std::string& path,
                            std::chrono::seconds minAge = std::chrono::hours(1));

/**
 * Moves a file that could not be decoded out of the way as "<path>.corrupt-<timestamp>",
 * notes it in the debug log and returns the new path. Callers do this before anything
 * replaces the file, so the user's data is never destroyed.
 */
Result<std::string> keepAside(const std::string& path);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

/** Creates a folder with all missing parents (0755). */
Status makeDirectories(const std::string& path);

/** path joined with a name, with exactly one separator between them. */
std::string joinPath(std::string_view dir, std::string_view name);
/** The last path element ("a/b.txt" → "b.txt"); both / and \ separate. */
std::string baseName(std::string_view path);
/** The extension after the last full stop of the base name, lower-cased, without the dot. */
std::string extensionLower(std::string_view path);

}  // namespace parlenza::base
