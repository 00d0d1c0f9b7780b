#include "base/https.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/files.h"
#include "base/process.h"

namespace vantel::base::https {
namespace https_test {
namespace {

// Whether a library whose file name holds name is mapped into this process.
bool Mapped(const std::string& name) {
  Result<std::string> maps = ReadFile("/proc/self/maps");
  return maps.ok() && maps->find(name) != std::string::npos;
}

// A run that fetches nothing never maps the transfer library: it is opened
// by the first URL split or transfer. Checked in a fresh process of this
// test binary, where no other case has used it yet.
TEST(HttpsLoad, TheTransferLibraryIsMappedOnFirstUseOnly) {
  if (std::getenv("VANTEL_HTTPS_FRESH") == nullptr) {
    ProcessSpec launch;
    launch.argv = {Readlink("/proc/self/exe").value_or("/proc/self/exe"), "--gtest_filter=HttpsLoad.TheTransferLibraryIsMappedOnFirstUseOnly"};
    launch.env = {"VANTEL_HTTPS_FRESH=1"};
    const RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(r.status.success()) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return;
  }
  EXPECT_FALSE(Mapped("libcurl")) << "mapped at start";
  ASSERT_TRUE(SplitURL("https://example.org:8443/x").ok());
  EXPECT_TRUE(Mapped("libcurl")) << "not mapped after a URL split";
}

TEST(HttpsEscapePath, PathCharactersStay) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"pkg/notes-1.2.0.zip", "pkg/notes-1.2.0.zip"},
      {"a b/c%d", "a%20b/c%25d"},
      {"~x_y.z!$&'()*+,;=:@", "~x_y.z!$&'()*+,;=:@"},
      {"\r\n\t\x7f", "%0D%0A%09%7F"},
      {"é?#[]\"<>\\^`{|}", "%C3%A9%3F%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const Case& c : cases) {
    std::string out = "x/";
    AppendEscapedPath(out, c.in);
    EXPECT_EQ(out, "x/" + c.want) << c.in;
  }
}

TEST(HttpsGet, RefusesBeforeSending) {
  for (const std::string url : {"https://h/a\rb", "https://h/a\nb", "https://h/a\x7f", "https://h/\x01"}) {
    Result<Response> r = Get(Background(), url, 10);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_TRUE(Is(r.error(), kBadURL));
    EXPECT_EQ(r.error().Text(), "parse " + Quote(url) + ": invalid control character in URL");
  }
  Result<Response> r = Get(Background(), "no scheme", 10);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kBadURL)) << r.error().Text();
  // Only http and https are spoken.
  Result<Response> file = Get(Background(), "file:///etc/passwd", 10);
  ASSERT_FALSE(file.ok());
  EXPECT_TRUE(file.error().Text().starts_with("Get \"file:///etc/passwd\": ")) << file.error().Text();
}

}  // namespace
}  // namespace https_test
}  // namespace vantel::base::https
