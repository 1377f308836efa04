#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cancel_token.h"
#include "base/result.h"

namespace parlenza::ollama {

/**
 * The SHA-256 that a release's sha256sum.txt gives for `fileName` (lines of
 * "<64 hex digits>  <name>", the name possibly written "./name" or "*name"), in lower
 * case; nullopt when the file is not listed.
 */
std::optional<std::string> checksumFor(std::string_view sha256sumText, std::string_view fileName);

/** The SHA-256 of a file as 64 lower-case hex digits, read piece by piece. */
base::Result<std::string> sha256OfFile(const std::string& path, const base::CancelToken& token);

/**
 * Whether an archive entry's name may be unpacked: relative, without ".." components and
 * not empty once "./" prefixes are removed. Returns the cleaned name ("" for the root
 * itself, which is skipped), or nullopt when the entry must be refused.
 */
std::optional<std::string> safeEntryName(std::string_view name);

/**
 * Unpacks a gzip or zstd tarball into `targetDir`: into a temporary folder beside it
 * first, which replaces `targetDir` only when every entry was unpacked and the archive
 * holds `requiredFile` (a relative path). Entries with absolute names, ".." components,
 * links that lead outside the folder, or of other kinds than files, folders and links
 * refuse the whole archive. On any failure or cancel nothing is left behind and an
 * existing `targetDir` stays as it was.
 */
base::Status extractReleaseArchive(const std::string& archivePath, const std::string& targetDir,
                                   const std::string& requiredFile, const base::CancelToken& token);

}  // namespace parlenza::ollama
