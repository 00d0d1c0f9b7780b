/*
 * Feeds the scanner hand-written chunks and a recorded terminal stream, and compares what passes
 * through and what is cut out. The table expects a result for each single feed, which also fixes
 * when held bytes are released. The recording is compared as a whole and then again under many
 * different chunkings.
 */
#include "core/program_resume/scanner.h"

#include <gtest/gtest.h>

#include "base/feed_testutil.h"
#include "base/files.h"
#include "base/testing.h"

namespace vantel::program_resume {
namespace scanner_test {
namespace {

const std::string kEsc = "\x1b";
const std::string kST = "\x1b\\";
const std::string kBel = "\a";

// Owns copies of one feed's results, because the views returned by Feed are valid only until the
// next one.
struct Call {
  std::string out;
  std::vector<std::string> bodies;
  bool operator==(const Call&) const = default;
};

TEST(Scanner, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<Call> want;
  };
  // Both terminators share the 2048-byte sequence limit: 7 + 2040 + 1 with BEL fits, 7 + 2040 + 2
  // with ST does not. Hence the rows with 2039, 2040 and 2041 bytes.
  const std::string body2040(2040, 'b');
  const std::string body2041(2041, 'b');
  // A row has one expected Call per chunk. In "introducer split" the first is empty since the
  // bytes are being held, and in "introducer stops matching" they reappear in the second call
  // together with the x.
  const Case cases[] = {
      {"report removed", {"a" + kEsc + "]7577;x=1" + kST + "b"}, {{"ab", {"x=1"}}}},
      {"BEL terminator", {kEsc + "]7577;x=1" + kBel}, {{"", {"x=1"}}}},
      {"query removed without a body", {"a" + kEsc + "]7577;?" + kBel + "b"}, {{"ab", {}}}},
      {"introducer split", {kEsc + "]75", "77;x=2" + kST}, {{"", {}}, {"", {"x=2"}}}},
      {"introducer stops matching", {kEsc + "]757", "x"}, {{"", {}}, {kEsc + "]757x", {}}}},
      {"ESC restarts the introducer",
       {kEsc + "]7" + kEsc + "]7577;y" + kBel},
       {{kEsc + "]7", {"y"}}}},
      {"other sequences pass", {kEsc + "[1m" + kEsc + "]0;t" + kBel}, {{kEsc + "[1m" + kEsc + "]0;t" + kBel, {}}}},
      {"2040-byte body with BEL kept", {kEsc + "]7577;" + body2040 + kBel}, {{"", {body2040}}}},
      {"2039-byte body with ST kept",
       {kEsc + "]7577;" + body2040.substr(1) + kST},
       {{"", {body2040.substr(1)}}}},
      {"2040-byte body with ST dropped", {kEsc + "]7577;" + body2040 + kST}, {{"", {}}}},
      {"2041-byte body dropped, then discarding",
       {kEsc + "]7577;" + body2041, "more" + kBel + "after"},
       {{"", {}}, {"after", {}}}},
      {"discarding ends at ST", {kEsc + "]7577;" + body2041 + "zz" + kST + "x"}, {{"x", {}}}},
      {"discarding cut by an ESC sequence",
       {kEsc + "]7577;" + body2041 + kEsc + "[mq"},
       {{kEsc + "[mq", {}}}},
      {"interrupted report dropped", {kEsc + "]7577;cut" + kEsc + "[mz"}, {{kEsc + "[mz", {}}}},
      {"interrupted by the next report",
       {kEsc + "]7577;cut" + kEsc + "]7577;ok" + kBel},
       {{"", {"ok"}}}},
      {"interrupted by ESC ESC",
       {kEsc + "]7577;cut" + kEsc + kEsc + "x"},
       {{kEsc + kEsc + "x", {}}}},
  };
  for (const Case& c : cases) {
    // A fresh scanner for each case, as some rows end in the middle of a sequence and would affect
    // the next.
    Scanner s;
    std::vector<Call> got;
    for (const std::string& chunk : c.chunks) {
      auto fed = s.Feed(chunk);
      got.push_back(Call{std::string(fed.Output), {fed.Bodies.begin(), fed.Bodies.end()}});
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Scanner, ResetGivesBackAPartialIntroducer) {
  Scanner s;
  EXPECT_EQ(s.Feed("a" + kEsc + "]75").Output, "a");
  EXPECT_EQ(s.Reset(), kEsc + "]75");
  // After the reset the rest of the introducer is plain text, so it passes through with its BEL
  // and yields no body.
  EXPECT_EQ(s.Feed("77;x" + kBel).Output, "77;x" + kBel);

  EXPECT_EQ(s.Feed(kEsc + "]7577;partial").Output, "");
  EXPECT_EQ(s.Reset(), "");  // a partial body is dropped, not given back
  EXPECT_EQ(s.Feed("rest" + kBel).Output, "rest" + kBel);
}

// Runs a new scanner over the input cut into the given sizes and gathers its output and bodies
// over all feeds.
base::testutil::Fold<std::string> FeedChunks(std::string_view input, const std::vector<std::size_t>& sizes) {
  return base::testutil::FeedPieces(Scanner(), input, sizes, &Scanner::Fed::Bodies);
}

TEST(Scanner, RecordedOutputIsCutTheSameWhateverTheChunking) {
  auto data = base::ReadRegularFile(
      vantel::testing::SourceDir() + "/core/program_status/testdata/terminal_output.bin", 1 << 20);
  ASSERT_TRUE(data.ok()) << data.error().Text();
  const std::string& input = *data;
  // The scanner goes by framing alone and checks no code, so a made-up one is enough.
  const std::string mac(64, 'a');

  // The expected output is the recording with exactly these pieces removed, so every other byte
  // has to come through unchanged. The piece ending in "cut" has no terminator: it is an
  // interrupted report.
  std::string want = input;
  for (const std::string& cut : {
           kEsc + "]7577;pid=42:time=1700000000:argv=L2Jpbi9zaA==:mac=" + mac + kST,
           kEsc + "]7577;?" + kBel,
           kEsc + "]7577;pid=42:time=1700000000:clear=1:mac=" + mac + kBel,
           kEsc + "]7577;" + std::string(2041, 'z') + kBel,
           kEsc + "]7577;cut",
           kEsc + "]7577;pid=1:mac=" + mac + kST,
       }) {
    auto at = want.find(cut);
    // One piece is over 2000 bytes long, so only its start goes into the message.
    ASSERT_NE(at, std::string::npos) << cut.substr(0, 40);
    want.erase(at, cut.size());
  }
  const auto whole = FeedChunks(input, base::testutil::Whole(input.size()));
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole recording.
  EXPECT_TRUE(whole.out == want) << "output differs";
  // Three bodies for six pieces: the query, the oversized report and the interrupted one deliver
  // none.
  EXPECT_EQ(whole.found, (std::vector<std::string>{
                             "pid=42:time=1700000000:argv=L2Jpbi9zaA==:mac=" + mac,
                             "pid=42:time=1700000000:clear=1:mac=" + mac,
                             "pid=1:mac=" + mac,
                         }));
  // The unsplit run has just been checked, so it serves as the reference for the other chunkings.
  for (const auto& [name, sizes] : base::testutil::Cuts(input.size())) {
    EXPECT_TRUE(FeedChunks(input, sizes) == whole) << name;
  }
}

}  // namespace
}  // namespace scanner_test
}  // namespace vantel::program_resume
