#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

// The user preference store lives in the per-user config folder; point that
// at a temporary folder so the tests never touch the real settings.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  parlenza::test::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  return RUN_ALL_TESTS();
}
