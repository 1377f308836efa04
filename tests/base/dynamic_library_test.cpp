// Libraries loaded when first needed: what a missing library or function is reported as.

#include <gtest/gtest.h>

#include "base/dynamic_library.h"

namespace parlenza::base {
namespace {

using Strlen = std::size_t(const char*);

TEST(DynamicLibrary, ReportsAMissingLibraryOrFunctionAndFindsThePresentOnes) {
  {
    DynamicLibrary absent("libparlenza-no-such-library.so.1");
    Strlen* fn = nullptr;
    absent.find(fn, "strlen");
    EXPECT_EQ(fn, nullptr);
    const std::string problem = absent.problem("test library");
    EXPECT_EQ(problem.rfind("cannot load the test library (", 0), 0u) << problem;
    EXPECT_NE(problem.find("libparlenza-no-such-library.so.1"), std::string::npos) << problem;
  }
  {
    DynamicLibrary libc("libc.so.6");
    Strlen* length = nullptr;
    libc.find(length, "strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(libc.problem("C library"), "");
    Strlen* none = nullptr;
    libc.find(none, "parlenza_no_such_function");
    EXPECT_EQ(none, nullptr);
    // The first missing function is named, whatever is looked up after it.
    libc.find(none, "parlenza_another_missing_one");
    EXPECT_EQ(libc.problem("C library"), "the C library libc.so.6 lacks parlenza_no_such_function");
  }
}

}  // namespace
}  // namespace parlenza::base
