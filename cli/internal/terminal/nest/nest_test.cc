/*
 * Checks that the scanner takes out exactly the two markers, passes other bytes on unchanged, and
 * gives the same result however the stream is cut. FeedAll runs the table's chunks through one
 * scanner, so a prefix held from one chunk can be completed by the next.
 */
#include "cli/internal/terminal/nest/nest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/feed_testutil.h"

namespace vantel::nest {
namespace nest_test {
namespace {

using base::testutil::Fold;

Fold<Event> FeedAll(const std::vector<std::string>& chunks) {
  Scanner s;
  Fold<Event> fold;
  for (const std::string& c : chunks) {
    const Scanner::Fed fed = s.Feed(c);
    // The views last only until the next Feed, so their contents are copied before the loop goes
    // on.
    fold.out.append(fed.Output);
    fold.found.insert(fold.found.end(), fed.Events.begin(), fed.Events.end());
  }
  return fold;
}

const std::string kEnter(kEnterMarker), kLeave(kLeaveMarker);

// A mismatch releases the held bytes. In the case where ESC restarts a marker, ESC ] 52 is held,
// the second ESC fits neither marker there, so those bytes go out and the new ESC begins the leave
// marker.
TEST(Nest, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string out;
    std::vector<Event> events;
  } cases[] = {
      {"plain", {"hello"}, "hello", {}},
      {"enter", {"a" + kEnter + "b"}, "ab", {Event::kEnter}},
      {"leave", {kLeave}, "", {Event::kLeave}},
      {"both in order", {kEnter + "x" + kLeave}, "x", {Event::kEnter, Event::kLeave}},
      {"split enter", {"a\x1b]52", "27;nest=1\x07z"}, "az", {Event::kEnter}},
      {"digit 2 is no marker", {"\x1b]5227;nest=2\x07"}, "\x1b]5227;nest=2\x07", {}},
      {"other OSC", {"\x1b]52;c;QQ==\x07"}, "\x1b]52;c;QQ==\x07", {}},
      {"CSI passes", {"\x1b[1mB\x1b[0m"}, "\x1b[1mB\x1b[0m", {}},
      {"ESC restarts a marker", {"\x1b]52\x1b]5227;nest=0\x07"}, "\x1b]52", {Event::kLeave}},
      {"ST does not end a marker", {"\x1b]5227;nest=1\x1b\\"}, "\x1b]5227;nest=1\x1b\\", {}},
  };
  for (const Case& c : cases) {
    const Fold<Event> got = FeedAll(c.chunks);
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.found, c.events) << c.name;
  }
}

// A trailing ESC waits for the next frame before it reaches the output.
TEST(Nest, TrailingEscapeIsDelayed) {
  Scanner s;
  EXPECT_EQ(s.Feed("ab\x1b").Output, "ab");
  // The [ cannot follow ESC in a marker, so the held ESC comes out ahead of it.
  EXPECT_EQ(s.Feed("[m").Output, "\x1b[m");
  EXPECT_EQ(s.Feed("\x1b]5227;nes").Output, "");
  s.Reset();
  EXPECT_EQ(s.Feed("t=1\x07").Output, "t=1\x07");
}

// The observers split at every byte: any cut of the stream gives the same
// output and the same events as the stream fed whole.
TEST(Nest, SplitAtEveryByte) {
  // Mixes a colour sequence, both markers, a near miss, a stray ESC right before a marker, and an
  // unfinished marker at the end.
  const std::string in = "x\x1b[31m" + kEnter + "\x1b]5227;nest=2\x07y\x1b" + kLeave + "z\x1b]5227;n";
  const auto whole = base::testutil::FeedPieces(Scanner(), in, base::testutil::Whole(in.size()),
                                                &Scanner::Fed::Events);
  EXPECT_EQ(whole.found, (std::vector<Event>{Event::kEnter, Event::kLeave}));
  // The final ESC ]5227;n is absent because it is still held when the input ends.
  EXPECT_EQ(whole.out, "x\x1b[31m\x1b]5227;nest=2\x07y\x1bz");
  // The cuts at 0 and at the full length also feed an empty piece.
  for (std::size_t k = 0; k <= in.size(); ++k) {
    const auto got = base::testutil::FeedPieces(Scanner(), in, {k, in.size() - k}, &Scanner::Fed::Events);
    EXPECT_EQ(got, whole) << k;
  }
  for (const auto& [name, sizes] : base::testutil::Cuts(in.size())) {
    EXPECT_EQ(base::testutil::FeedPieces(Scanner(), in, sizes, &Scanner::Fed::Events), whole) << name;
  }
}

}  // namespace
}  // namespace nest_test
}  // namespace vantel::nest
