/*
 * Checks what the scanner lets through, what it cuts and which events it gives. Hand-written
 * tables cover single sequences and their split points, while a recorded terminal stream and a
 * generated colour stream cover the mix. The last two are also fed in many different piece sizes,
 * and the joined result must equal that of one whole feed. Both modes must find the same events in
 * the recording; only their output differs.
 */
#include "core/program_status/scanner.h"

#include <gtest/gtest.h>

#include "base/feed_testutil.h"
#include "base/files.h"
#include "base/testing.h"

namespace vantel::program_status {
namespace scanner_test {
namespace {

// Kept as a separate string because a hex escape takes in following hex digits: in a literal, ESC
// directly before c would be read as one longer escape.
const std::string kEsc = "\x1b";
const std::string kST = "\x1b\\";
const std::string kBel = "\a";

// Owns its bytes, because the scanner's views last only until the next Feed.
struct Call {
  std::string out;
  std::vector<EventKind> kinds;
};

std::vector<Call> FeedAll(Scanner& s, const std::vector<std::string>& chunks) {
  std::vector<Call> calls;
  for (const std::string& chunk : chunks) {
    auto fed = s.Feed(chunk);
    Call c{std::string(fed.Output), {}};
    for (const Event& e : fed.Events) c.kinds.push_back(e.Kind);
    calls.push_back(std::move(c));
  }
  return calls;
}

// A report of exactly n bytes, ESC to BEL.
std::string ReportOfSize(std::size_t n) {
  // The head is 20 bytes and BEL is 1, so n = 4096 needs 4075 filler bytes. n must be at least 21,
  // or the unsigned subtraction wraps. The filler sits under an unknown key, which the parser
  // skips.
  std::string head = kEsc + "]7501;state=idle:x=";
  return head + std::string(n - head.size() - 1, 'x') + kBel;
}

TEST(Scanner, StripTable) {
  using K = EventKind;
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<Call> want;
  };
  // At 4096 bytes the body is 4096 - 7 - 1 = 4088, so the sequence and body limits are met
  // together.
  const std::string big = ReportOfSize(4096);
  const std::string too_big = ReportOfSize(4097);
  // The same limits with the two-byte terminator, which leaves room for one filler byte less.
  std::string big_st = kEsc + "]7501;state=idle:x=";
  big_st += std::string(4096 - big_st.size() - 2, 'x') + kST;
  std::string too_big_st = kEsc + "]7501;state=idle:x=";
  too_big_st += std::string(4097 - too_big_st.size() - 2, 'x') + kST;
  // Each inner list pairs one chunk with the output and events of that very call. An empty output
  // therefore means the bytes are still held or were cut, and a later call shows which. In the
  // split introducer case, ESC ]75 gives nothing in the first call, and the second reports the
  // status with only cd left over.
  const Case cases[] = {
      {"split introducer",
       {"ab" + kEsc + "]75", "01;state=done" + kST + "cd"},
       {{"ab", {}}, {"cd", {K::kStatus}}}},
      {"other number passes", {kEsc + "]7502;x" + kBel}, {{kEsc + "]7502;x" + kBel, {}}}},
      {"title", {kEsc + "]0;hello" + kBel}, {{kEsc + "]0;hello" + kBel, {K::kTitle}}}},
      {"title ST", {kEsc + "]2;hi" + kST}, {{kEsc + "]2;hi" + kST, {K::kTitle}}}},
      {"OSC 1 is no title", {kEsc + "]1;hi" + kBel}, {{kEsc + "]1;hi" + kBel, {}}}},
      {"4096 bytes removed", {big}, {{"", {K::kStatus}}}},
      {"4097 bytes pass", {too_big}, {{too_big, {}}}},
      {"4096 bytes with ST removed", {big_st}, {{"", {K::kStatus}}}},
      {"4097 bytes with ST pass", {too_big_st}, {{too_big_st, {}}}},
      {"query", {"a" + kEsc + "]7501;?" + kST + "b"}, {{"ab", {K::kQuery}}}},
      {"notify only", {kEsc + "]7501;notify=done" + kBel}, {{"", {K::kNotify}}}},
      {"unparsable report still removed", {"x" + kEsc + "]7501;junk" + kBel + "y"}, {{"xy", {}}}},
      {"prompt start", {kEsc + "]133;A" + kST}, {{kEsc + "]133;A" + kST, {K::kPromptStart}}}},
      {"prompt start with parameters",
       {kEsc + "]133;A;k=i" + kBel},
       {{kEsc + "]133;A;k=i" + kBel, {K::kPromptStart}}}},
      {"prompt end is no start", {kEsc + "]133;AB" + kBel}, {{kEsc + "]133;AB" + kBel, {}}}},
      {"reset", {"a" + kEsc + "cb"}, {{"a" + kEsc + "cb", {K::kReset}}}},
      {"SGR passes", {kEsc + "[1m" + kEsc + kEsc + "[0m"}, {{kEsc + "[1m" + kEsc + kEsc + "[0m", {}}}},
      {"report cut by ESC is released",
       {kEsc + "]7501;state=done" + kEsc + "[m"},
       {{kEsc + "]7501;state=done" + kEsc + "[m", {}}}},
      {"ESC inside a report starts the next",
       {kEsc + "]7501;state=x" + kEsc + "]7501;state=done" + kST},
       {{kEsc + "]7501;state=x", {K::kStatus}}}},
      {"held across three chunks",
       {kEsc, "]7501;sta", "te=error" + kEsc, "\\z"},
       {{"", {}}, {"", {}}, {"", {}}, {"z", {K::kStatus}}}},
      {"held prefix released when it differs",
       {kEsc + "]750", "2;q" + kBel},
       {{"", {}}, {kEsc + "]7502;q" + kBel, {}}}},
      {"lone ESC held until the next byte", {"a" + kEsc, "x"}, {{"a", {}}, {kEsc + "x", {}}}},
  };
  for (const Case& c : cases) {
    // A fresh scanner for each case, since a held sequence would leak into the next one.
    Scanner s(Mode::kStrip);
    auto got = FeedAll(s, c.chunks);
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].out, c.want[i].out) << c.name << ", call " << i;
      EXPECT_EQ(got[i].kinds, c.want[i].kinds) << c.name << ", call " << i;
    }
  }
}

TEST(Scanner, EventsCarryTheirContent) {
  Scanner s(Mode::kObserve);
  // Two sequences back to back in one chunk must give two events in stream order. The title ends
  // in a two-byte UTF-8 character that has to come through unchanged.
  auto fed = s.Feed(kEsc + "]7501;state=blocked:kind=auth:progress=100" + kST + kEsc + "]0;t\xc3\xa9" +
                    kBel);
  ASSERT_EQ(fed.Events.size(), 2u);
  EXPECT_EQ(fed.Events[0].Report.State, "blocked");
  EXPECT_EQ(fed.Events[0].Report.Kind, "auth");
  EXPECT_EQ(fed.Events[0].Report.Progress, 100);
  EXPECT_EQ(fed.Events[1].Title, "t\xc3\xa9");
}

TEST(Scanner, ObserveHandsBackTheChunkItself) {
  Scanner s(Mode::kObserve);
  // Ends in the middle of an introducer, so the scanner must remember ESC ]75 even though it has
  // already handed those bytes back.
  const std::string chunk = "a" + kEsc + "]7501;state=done" + kST + "b" + kEsc + "]75";
  auto fed = s.Feed(chunk);
  // Compares addresses, not contents: observe mode must not copy.
  EXPECT_EQ(fed.Output.data(), chunk.data());
  EXPECT_EQ(fed.Output.size(), chunk.size());
  ASSERT_EQ(fed.Events.size(), 1u);
  // Completes the query begun in the previous chunk. It is a named string because Output views the
  // caller's memory in this mode.
  const std::string rest = "01;?" + kBel;
  fed = s.Feed(rest);
  EXPECT_EQ(fed.Output.data(), rest.data());
  ASSERT_EQ(fed.Events.size(), 1u);
  EXPECT_EQ(fed.Events[0].Kind, EventKind::kQuery);
}

TEST(Scanner, ResetDropsTheHeldSequenceAndKeepsTheMode) {
  Scanner s(Mode::kStrip);
  EXPECT_EQ(s.Feed("a" + kEsc + "]7501;state=do").Output, "a");
  s.Reset();
  // The argument is a temporary, which is fine in strip mode, where Output views the scanner's own
  // buffer.
  auto fed = s.Feed("ne" + kST + kEsc + "]7501;state=idle" + kBel);
  EXPECT_EQ(fed.Output, "ne" + kST);  // the tail alone is no report
  ASSERT_EQ(fed.Events.size(), 1u);
  EXPECT_EQ(fed.Events[0].Report.State, "idle");
}

using Fold = base::testutil::Fold<Event>;

// Feeds the input in pieces of the given sizes to a new scanner and gathers the output and the
// events of all calls, so that two runs can be compared with ==.
Fold FeedChunks(Mode mode, std::string_view input, const std::vector<std::size_t>& sizes) {
  return base::testutil::FeedPieces(Scanner(mode), input, sizes, &Scanner::Fed::Events);
}

std::string Fixture() {
  auto data = base::ReadRegularFile(
      vantel::testing::SourceDir() + "/core/program_status/testdata/terminal_output.bin", 1 << 20);
  // A fatal assertion cannot be used in a function that returns a value, so a failed read returns
  // an empty string and the callers assert on that.
  EXPECT_TRUE(data.ok()) << data.error().Text();
  return data.ok() ? *data : std::string();
}

TEST(Scanner, RecordedOutputGivesTheKnownEventsAndCuts) {
  const std::string input = Fixture();
  ASSERT_FALSE(input.empty());
  using K = EventKind;
  // The kinds in stream order. The recording also holds a report with an unknown state, which
  // gives no event and so has no entry here.
  const std::vector<K> want_kinds = {K::kTitle,  K::kTitle, K::kPromptStart, K::kPromptStart,
                                     K::kStatus, K::kStatus, K::kQuery,      K::kNotify,
                                     K::kReset,  K::kStatus, K::kStatus};
  Fold observe = FeedChunks(Mode::kObserve, input, {input.size()});
  EXPECT_EQ(observe.out, input);
  std::vector<K> kinds;
  for (const Event& e : observe.found) kinds.push_back(e.Kind);
  EXPECT_EQ(kinds, want_kinds);

  // The expected output is the input with each report erased, so any other byte the scanner lost
  // or added would show.
  std::string want = input;
  // With the 20 bytes before it and BEL after it, this makes a report of exactly 4096 bytes, the
  // largest that is cut.
  const std::string pad(4075, 'x');
  for (const std::string& cut : {
           kEsc + "]7501;state=working:progress=42:app=claude:id=top/sub" + kST,
           kEsc + "]7501;state=blocked:kind=question:msg=aXMgaXQgb2s/" + kBel,
           kEsc + "]7501;?" + kST,
           kEsc + "]7501;notify=answered:ref=2026-01-02-site" + kST,
           kEsc + "]7501;state=nonsense" + kST,
           kEsc + "]7501;state=done" + kST,
           kEsc + "]7501;state=idle:x=" + pad + kBel,
       }) {
    auto at = want.find(cut);
    // Stops here if the recording lacks the report; erase at npos would throw.
    ASSERT_NE(at, std::string::npos) << cut.substr(0, 60);
    want.erase(at, cut.size());
  }
  Fold strip = FeedChunks(Mode::kStrip, input, {input.size()});
  EXPECT_EQ(strip.out, want);
  // Cutting must not affect what is found.
  EXPECT_EQ(strip.found, observe.found);
}

TEST(Scanner, ChunkingDoesNotChangeTheResult) {
  std::string input = Fixture();
  ASSERT_FALSE(input.empty());
  for (Mode mode : {Mode::kObserve, Mode::kStrip}) {
    // The baseline is taken anew for each mode, as the output differs between them.
    Fold whole = FeedChunks(mode, input, base::testutil::Whole(input.size()));
    for (const auto& [name, sizes] : base::testutil::Cuts(input.size())) {
      EXPECT_EQ(FeedChunks(mode, input, sizes), whole) << name << ", mode " << static_cast<int>(mode);
    }
  }
}

// Colour output with a sequence every few bytes, the ones that matter
// among them: fed whole the scanner jumps over the colours, fed a byte at a
// time it looks at each, and both give the same.
TEST(Scanner, DenseColourOutputGivesWhatItGivesByteByByte) {
  std::string input;
  for (int i = 0; i < 40; ++i) {
    // Colour sequences open with ESC [, which the scanner need not stop at.
    input += "\x1b[" + std::to_string(i % 2) + ";38;5;" + std::to_string(16 + i) + "mword\x1b[0m ";
    if (i % 7 == 3) input += kEsc + "]7501;state=working" + kST;
    // The doubled ESC checks that the first is passed on and the second still opens the title.
    if (i % 11 == 5) input += kEsc + kEsc + "]0;title" + kBel;
    if (i % 13 == 8) input += kEsc + "c";
  }
  // Ends on a lone ESC, which strip mode still holds when the input runs out, however it was cut.
  input += "\x1b[1m" + kEsc;
  for (Mode mode : {Mode::kObserve, Mode::kStrip}) {
    const Fold whole = FeedChunks(mode, input, base::testutil::Whole(input.size()));
    // Over i = 0 to 39 there are 6 reports (3, 10, 17, 24, 31, 38), 4 titles (5, 16, 27, 38) and 3
    // resets (8, 21, 34).
    EXPECT_EQ(whole.found.size(), 6u + 4u + 3u);
    for (const auto& [name, sizes] : base::testutil::Cuts(input.size())) {
      EXPECT_EQ(FeedChunks(mode, input, sizes), whole) << name << ", mode " << static_cast<int>(mode);
    }
  }
}

}  // namespace
}  // namespace scanner_test
}  // namespace vantel::program_status

namespace vantel::program_status {
namespace scanner_test {
namespace {

// The mark must be A alone or A followed by a semicolon, so AB does not count. Either terminator
// will do, and text around the mark does not hide it.
TEST(SawPromptStart, FindsTheMarkWithOrWithoutParameters) {
  struct Case {
    std::string bytes;
    bool want;
  };
  const std::vector<Case> cases = {
      {"\x1b]133;A\x07$ ", true},
      {"motd\r\n\x1b]133;A;cl=m\x1b\\$ ", true},
      {"\x1b]133;B\x07", false},
      {"\x1b]133;AB\x07", false},
      {"$ ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SawPromptStart(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace scanner_test
}  // namespace vantel::program_status
