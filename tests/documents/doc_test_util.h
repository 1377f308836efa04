#pragma once

#include <gtest/gtest.h>

#include <zip.h>
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlenza::documents::test {

/** A fresh folder under the temporary folder, removed with its contents. */
using ScratchDir = parlenza::test::TempDir;

inline void writeBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

/** A deflated ZIP archive whose central directory lists `entries` in the given order. */
inline void writeZip(const std::string& path, const Entries& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << path;
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

/** A Word part holding one paragraph with one run per text. */
inline std::string wordPart(const std::vector<std::string>& runs,
                            std::string_view root = "w:document") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + std::string(root) +
      " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>";
  for (const auto& r : runs)
    xml += "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + r + "</w:t></w:r>";
  return xml + "</w:p></w:body></" + std::string(root) + ">";
}

/** A slide part with one text run per text. */
inline std::string slidePart(const std::vector<std::string>& runs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:sld "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>";
  for (const auto& r : runs)
    xml += "<p:sp><p:txBody><a:p><a:r><a:t>" + r + "</a:t></a:r></a:p></p:txBody></p:sp>";
  return xml + "</p:spTree></p:cSld></p:sld>";
}

}  // namespace parlenza::documents::test
