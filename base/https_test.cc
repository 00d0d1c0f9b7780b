#include "base/https.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"

namespace vantel::base::https {
namespace https_test {
namespace {

// Whether a library whose file name holds name is mapped into this process.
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

bool CurlMapped() {
  const Result<std::string> maps = ReadFile("/proc/self/maps");
  return maps.ok() && maps->find("libcurl") != std::string::npos;
}

// libcurl comes with the first URL parse, not with the start of the
// program: a run that makes no request (most runs of most verbs) does not
// map it and the libraries behind it. Checked in a fresh run of this binary,
// where no earlier case has parsed a URL.
TEST(HttpsLoad, LibcurlComesWithTheFirstRequest) {
  if (std::getenv("VANTEL_HTTPS_FRESH_RUN") != nullptr) {
    EXPECT_FALSE(CurlMapped()) << "libcurl is mapped before any request";
    ASSERT_TRUE(SplitURL("https://h.test/x").ok());
    EXPECT_TRUE(CurlMapped());
    return;
  }
  ProcessSpec run;
  run.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
              "--gtest_filter=HttpsLoad.LibcurlComesWithTheFirstRequest"};
  run.env = {"VANTEL_HTTPS_FRESH_RUN=1"};
  run.out = Stdio::Pipe();
  run.err = Stdio::Pipe();
  const RunResult r = base::Run(run, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_TRUE(r.status.success()) << r.out << r.err;
}

}  // namespace
}  // namespace https_test
}  // namespace vantel::base::https
