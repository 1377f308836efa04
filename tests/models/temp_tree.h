#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace parlenza::models::testing {

/** Builds files and folders in a temporary folder (the tests' TempDir), removed with it. */
class TempTree {
 public:
  TempTree() : root_(dir_.path()) {}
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
  parlenza::test::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace parlenza::models::testing
