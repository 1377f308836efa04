#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace parlenza::models::testing {

/** A fresh folder tree under the system temporary folder, removed with its content. */
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "models-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  /** Creates a file (and its folders) at a path relative to the root; returns the full path. */
  std::string file(const std::string& rel, const std::string& content = "gguf") const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string dir(const std::string& rel) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p.string();
  }
  std::string path(const std::string& rel = {}) const {
    return rel.empty() ? root_.string() : (root_ / rel).string();
  }

 private:
  std::filesystem::path root_;
};

}  // namespace parlenza::models::testing
