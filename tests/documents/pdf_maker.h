#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace parlenza::documents::test {

/**
 * A minimal PDF with one page per entry; each entry's lines are drawn top to
 * bottom in Helvetica, and an empty entry makes a page without text. Offsets in
 * the cross-reference table are exact. `trailerExtra` is added to the trailer
 * dictionary and `extraObjects` are appended as further numbered objects.
 */
inline std::string makePdf(const std::vector<std::vector<std::string>>& pages,
                           const std::string& trailerExtra = "",
                           const std::vector<std::string>& extraObjects = {}) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto add = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const std::size_t firstPage = 4;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i)
    kids += std::to_string(firstPage + 2 * i) + " 0 R ";
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        ">> "
        "/Contents " +
        std::to_string(firstPage + 2 * i + 1) + " 0 R >>");
    std::string content;
    if (!pages[i].empty()) {
      content = "BT /F1 11 Tf 14 TL 50 760 Td";
      for (const std::string& line : pages[i]) content += " (" + line + ") Tj T*";
      content += " ET";
    }
    add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  for (const std::string& body : extraObjects) add(body);

  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t off : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R" + trailerExtra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace parlenza::documents::test
