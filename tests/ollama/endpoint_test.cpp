/*
 * Checks how an Endpoint is built from a host string, first from a table of inputs and then from
 * the OLLAMA_HOST environment variable. Each table row becomes its own test, which compares the
 * base URL of the parsed result or, where the row holds nullptr, expects no result. The
 * environment test changes process-wide state through guards, so the order and scope of those
 * guards matter.
 */
#include "ollama/endpoint.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace parlenza::ollama {
namespace {

struct HostCase {
  const char* value;
  const char* expected;  // nullptr: rejected
};
// GoogleTest finds this overload by argument-dependent lookup and prints the input string for a
// row. Without it the struct would be shown as raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << '"' << c.value << '"';
}

class EndpointParse : public ::testing::TestWithParam<HostCase> {};

TEST_P(EndpointParse, ReadsTheValueLikeTheServer) {
  auto e = Endpoint::parse(GetParam().value);
  if (!GetParam().expected) {
    // The streamed part is evaluated only when the expectation fails, which is when e holds a
    // value, so the dereference never meets an empty result.
    EXPECT_FALSE(e) << "accepted as " << e->baseUrl();
    return;
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(e->baseUrl(), GetParam().expected);
}

// A bare "::1" gains brackets instead of having its last group read as a port. Ports 0 and 70000
// mark the two ends outside the accepted range, and the trailing slash of "/ollama/" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Values, EndpointParse,
    ::testing::Values(
        HostCase{"", "http://127.0.0.1:11434"}, HostCase{"   ", "http://127.0.0.1:11434"},
        HostCase{"example.com", "http://example.com:11434"},
        HostCase{"example.com:8080", "http://example.com:8080"},
        HostCase{":9999", "http://127.0.0.1:9999"}, HostCase{"0.0.0.0", "http://0.0.0.0:11434"},
        HostCase{"\"10.0.0.5:1234\"", "http://10.0.0.5:1234"},
        HostCase{" 'box' ", "http://box:11434"},
        // An explicit scheme brings its own default port, as for the server.
        HostCase{"http://example.com", "http://example.com:80"},
        HostCase{"https://example.com", "https://example.com:443"},
        HostCase{"http://example.com:11435", "http://example.com:11435"},
        HostCase{"https://proxy.local:8443/ollama/", "https://proxy.local:8443/ollama"},
        HostCase{"http://:7000", "http://127.0.0.1:7000"},
        HostCase{"[::1]:11434", "http://[::1]:11434"}, HostCase{"::1", "http://[::1]:11434"},
        HostCase{"[fe80::1]", "http://[fe80::1]:11434"},
        // Garbage.
        HostCase{"exa mple.com", nullptr}, HostCase{"example.com:port", nullptr},
        HostCase{"example.com:70000", nullptr}, HostCase{"example.com:0", nullptr},
        HostCase{"example.com:", nullptr}, HostCase{"ftp://example.com", nullptr},
        HostCase{"user@example.com", nullptr}, HostCase{"[::1", nullptr},
        HostCase{"http://host/a b", nullptr}));

TEST(Endpoint, UrlJoinsThePath) {
  EXPECT_EQ(Endpoint::defaultEndpoint().url("/api/chat"), "http://127.0.0.1:11434/api/chat");
  EXPECT_EQ(Endpoint::parse("https://h:1/base")->url("/api/tags"), "https://h:1/base/api/tags");
}

TEST(Endpoint, EnvironmentOverridesAndBadValuesFallBackWithAWarning) {
  {
    test::ScopedEnv env("OLLAMA_HOST", std::nullopt);
    EXPECT_EQ(Endpoint::fromEnvironment().baseUrl(), "http://127.0.0.1:11434");
  }
  {
    test::ScopedEnv env("OLLAMA_HOST", "127.0.0.1:5000");
    EXPECT_EQ(Endpoint::fromEnvironment().baseUrl(), "http://127.0.0.1:5000");
  }
  test::ScopedEnv env("OLLAMA_HOST", "not a host");
  ::testing::internal::CaptureStdout();
  // Only this call runs while stdout is captured. The capture ends before the expectations, so the
  // text of a failing one is not swallowed.
  std::string base = Endpoint::fromEnvironment().baseUrl();
  std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(base, "http://127.0.0.1:11434");
  EXPECT_NE(logged.find("Warning: invalid OLLAMA_HOST not a host, using http://127.0.0.1:11434"),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace parlenza::ollama
