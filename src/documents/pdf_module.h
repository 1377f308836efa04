#pragma once

#include <optional>
#include <string>

namespace parlenza::documents {

/** The PDF module's file name; it is loaded from the running program's own folder only. */
inline constexpr const char* kPdfModuleFileName = "parlenza_pdf.so";

/** For tests only: PDFs are read through the module in `folder` (loaded now) instead of
 *  the program's own; nullopt goes back to the program's own. */
void setPdfModuleFolderForTesting(const std::optional<std::string>& folder);

}  // namespace parlenza::documents
