/*
 * Feeds hand-built terminal output to an Observer and checks two things: the path it ends up with
 * and that the output comes back unchanged. Tables cover which reports and URLs count, further
 * tests cut reports at chunk borders and around the holding limit, and the last one reads the path
 * while another thread feeds. Observers are created inside the tests, so no path carries over
 * between them.
 */
#include "cli/internal/terminal/remote_cwd/remote_cwd.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/internal/terminal/remote_cwd/file_url.h"

namespace vantel::remote_cwd {
namespace remote_cwd_test {
namespace {

const std::vector<std::string> kHosts = {"devbox.example.org", "10.0.0.7", "fe80::1", ""};

std::string Report(std::string_view url, std::string_view end = "\x07") {
  return "\x1b]7;" + std::string(url) + std::string(end);
}

// Rows that want "" expect every report in them to be ignored. Literals such as "\x07" "b" are
// split because a hex escape takes all hex digits that follow, so "\x07b" would be read as one
// escape.
TEST(RemoteCwd, ReportsTable) {
  struct Case {
    std::string name;
    std::string output;
    std::string want;  // the path afterwards
  } cases[] = {
      {"no host", Report("file:///home/dev/src"), "/home/dev/src"},
      {"dotted host, first label", Report("file://DEVBOX.lan/tmp"), "/tmp"},
      {"bare label", Report("file://devbox/tmp/x"), "/tmp/x"},
      {"foreign host", Report("file://other/tmp"), ""},
      {"foreign dotted host", Report("file://devboxes.example.org/tmp"), ""},
      {"IP must match whole", Report("file://10.0.0.7/srv"), "/srv"},
      {"other IP", Report("file://10.0.0.8/srv"), ""},
      {"IP first label is not enough", Report("file://10.9.9.9/srv"), ""},
      {"IPv6 in brackets, case", Report("file://[FE80::1]/v6"), "/v6"},
      {"port is dropped", Report("file://devbox:22/p"), "/p"},
      {"ST ends it", Report("file:///st", "\x1b\\"), "/st"},
      {"earlier terminator wins", "\x1b]7;file:///a\x1b\\b\x07", "/a"},
      {"earlier BEL wins", "\x1b]7;file:///a\x07" "b\x1b\\", "/a"},
      {"percent decoded", Report("file:///tmp/a%20b"), "/tmp/a b"},
      {"bad escape ignored", Report("file:///tmp/%zz"), ""},
      {"scheme case", Report("FILE:///up"), "/up"},
      {"not file", Report("http://devbox/tmp"), ""},
      {"empty path", Report("file://devbox"), ""},
      {"opaque", Report("file:tmp"), ""},
      {"single slash", Report("file:/one"), "/one"},
      {"query cut", Report("file:///q?x=1"), "/q"},
      {"fragment cut", Report("file:///f#frag"), "/f"},
      {"control byte", Report("file:///a\x01" "b"), ""},
      {"last good wins", Report("file:///one") + Report("file://other/two") + Report("nonsense"), "/one"},
      {"later good wins", Report("file:///one") + "text" + Report("file:///two"), "/two"},
      {"OSC 70 is not a report", "\x1b]70;file:///no\x07", ""},
      {"unterminated", "\x1b]7;file:///never", ""},
      {"after colours", "\x1b[1;38;5;16mx\x1b[0m\x1b[31m" + Report("file:///c"), "/c"},
      {"after a lone ESC", "\x1b\x1b]7;file:///e\x07", "/e"},
  };
  for (const Case& c : cases) {
    // A fresh observer for each row, since an accepted path stays until another replaces it and
    // would hide a row that records nothing.
    Observer o(kHosts);
    EXPECT_EQ(o.Observe(c.output), c.output) << c.name;
    EXPECT_EQ(o.Path(), c.want) << c.name;
  }
}

// A report split over two chunks at any byte is recognised once, and the
// output is never changed.
TEST(RemoteCwd, SplitAtEveryByte) {
  // One report ends with BEL and the other with ESC \, so the cuts fall inside both kinds of
  // terminator. The lone ESC at the end is held as a possible start and must not disturb the path.
  const std::string out = "ls\r\n\x1b[1m\x1b]7;file://devbox/one\x07 mid \x1b]7;file:///two%21\x1b\\tail\x1b";
  // Both ends are included, so the first or the second chunk is empty once.
  for (std::size_t k = 0; k <= out.size(); ++k) {
    Observer o(kHosts);
    const std::string a = out.substr(0, k), b = out.substr(k);
    EXPECT_EQ(o.Observe(a), a);
    // For these cuts the first chunk holds the whole first report and nothing of the second, so
    // its path must be there already, before the second chunk arrives.
    if (k >= out.find(" mid ") && k < out.find("\x1b]7;file:///two")) {
      EXPECT_EQ(o.Path(), "/one") << k;
    }
    EXPECT_EQ(o.Observe(b), b);
    EXPECT_EQ(o.Path(), "/two!") << k;
  }
}

TEST(RemoteCwd, SplitByteByByte) {
  Observer o(kHosts);
  // The carried text grows by one byte per call and is scanned again from its start, including the
  // step where it ends in the terminator's ESC without the backslash.
  for (char c : Report("file:///by/byte", "\x1b\\")) o.Observe(std::string(1, c));
  EXPECT_EQ(o.Path(), "/by/byte");
}

TEST(RemoteCwd, LongUnterminatedReportIsDropped) {
  Observer o(kHosts);
  // The opening is 12 bytes, so this makes 4108, over the limit of 4096, and nothing is held. The
  // BEL that follows then has no start before it and records nothing.
  o.Observe("\x1b]7;file:///" + std::string(kMaxHeld, 'x'));
  o.Observe("\x07");
  EXPECT_EQ(o.Path(), "");
  // A held one just under the bound still completes.
  const std::string held = "\x1b]7;file:///" + std::string(kMaxHeld - 12, 'y');
  ASSERT_EQ(held.size(), kMaxHeld);
  o.Observe(held);
  o.Observe("\x07");
  EXPECT_EQ(o.Path(), "/" + std::string(kMaxHeld - 12, 'y'));
}

TEST(RemoteCwd, AbsentObserver) {
  EXPECT_EQ(Observe(nullptr, "abc"), "abc");
  EXPECT_EQ(Path(nullptr), "");
}

TEST(RemoteCwd, FirstLabel) {
  struct {
    std::string host, want;
  } cases[] = {
      {"a.b.c", "a"}, {"plain", "plain"}, {".lead", ".lead"}, {"10.1.2.3", "10.1.2.3"},
      {"::1", "::1"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstLabel(c.host), c.want) << c.host;
}

// Rows with ok false leave the other fields empty because they are not compared. The table also
// pins that "+" stays a plus in a path, that an escape in a host may stand for a non-ASCII byte
// but not for an ASCII letter, and that "a:b/c" is opaque and so has no path.
TEST(RemoteCwd, ParseURLTable) {
  struct Case {
    std::string raw;
    bool ok;
    std::string scheme, host, path;
  } cases[] = {
      {"file:///x", true, "file", "", "/x"},
      {"file://h:99/x", true, "file", "h", "/x"},
      {"file://u:p@h/x", true, "file", "h", "/x"},
      {"file://[::1]:7/x", true, "file", "::1", "/x"},
      {"file://[::1/x", false, "", "", ""},
      {"file://h:port/x", false, "", "", ""},
      {"file://h%41/x", false, "", "", ""},     // escaped ASCII in a host
      {"file://h%C3%A9/x", true, "file", "h\xc3\xa9", "/x"},
      {"file://h h/x", false, "", "", ""},
      {"file://u{@h/x", false, "", "", ""},      // invalid user information
      {":nope", false, "", "", ""},
      {"file:///a%2", false, "", "", ""},
      {"file:///a#%zz", false, "", "", ""},
      {"file:///a+b", true, "file", "", "/a+b"},
      {"/rel", true, "", "", "/rel"},
      {"a:b/c", true, "a", "", ""},
      {"file:///a\x7f", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const auto got = ParseURL(c.raw);
    // ASSERT rather than EXPECT, because the lines below dereference got; a mismatch ends the test
    // before they run.
    ASSERT_EQ(got.has_value(), c.ok) << c.raw;
    if (!got) continue;
    EXPECT_EQ(got->scheme, c.scheme) << c.raw;
    EXPECT_EQ(got->hostname, c.host) << c.raw;
    EXPECT_EQ(got->path, c.path) << c.raw;
  }
}

TEST(RemoteCwd, PathReadWhileFed) {
  Observer o(kHosts);
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::string p = o.Path();
      // The reader may start before the first report, so empty is allowed; anything else must be
      // one of the two whole paths.
      EXPECT_TRUE(p.empty() || p == "/a" || p == "/b");
    }
  });
  for (int i = 0; i < 2000; ++i) o.Observe(Report(i % 2 ? "file:///a" : "file:///b"));
  // Joined before o goes out of scope, since the thread uses it by reference and destroying a
  // joinable std::thread terminates the program.
  reader.join();
}

}  // namespace
}  // namespace remote_cwd_test
}  // namespace vantel::remote_cwd
