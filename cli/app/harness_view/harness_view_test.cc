// What the shown harness is and knows, and the admission of its stream: the
// rule that a show changes nothing, the end line of a harness the daemon
// closed, the entry feedback, and admitHarnessStream over a real socketpair
// (a refusal, a silent stream, a first frame that the attach's reader gets
// again exactly once).
#include "cli/app/harness_view/harness_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_stream.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::harness_view {
namespace harness_view_test {
namespace {

// The expected texts below spell this ref out in full, so they have to change together with it.
constexpr char kWeb[] = "2025-01-01-demo/web";

// The client is null, so these records make no network call; refreshInfo would return at once on
// them.
std::shared_ptr<ShownHarness> Shown(const std::string& ref, bool view) { return newShownHarness(ref, nullptr, view); }

// Most rows differ from a matching one in a single input, so a failure points at one condition.
// The row for the gone harness would be true but for its ended line, and the two "watching again"
// rows show that the gate is ignored for a viewer.
TEST(AlreadyShowing, OnlyTheSameLiveHarnessInTheSameModeWhoseWriteStillHolds) {
  const std::shared_ptr<ShownHarness> writing = Shown(kWeb, false);
  const std::shared_ptr<ShownHarness> watching = Shown(kWeb, true);
  const std::shared_ptr<ShownHarness> gone = Shown(kWeb, false);
  gone->ended.store(std::make_shared<const std::string>("harness 2025-01-01-demo/web exited — /back"));
  struct Case {
    const char* what;
    // A reference, because the record is not copied into the table; the shared pointers above keep
    // the records alive for the whole test.
    const ShownHarness& current;
    std::string ref;
    bool view;
    bool writing_now;
    bool want;
  };
  const Case cases[] = {
      {"the writer again, writing", *writing, kWeb, false, true, true},
      {"the writer again, no longer writing", *writing, kWeb, false, false, false},
      {"another harness", *writing, "2025-01-01-demo/api", false, true, false},
      {"watching a harness shown as writer", *writing, kWeb, true, true, false},
      {"watching again", *watching, kWeb, true, false, true},
      {"watching again, writing", *watching, kWeb, true, true, true},
      {"writing a harness watched", *watching, kWeb, false, true, false},
      {"a harness that is gone", *gone, kWeb, false, true, false},
      {"a ref that differs in case", *writing, "2025-01-01-demo/Web", false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alreadyShowing(c.current, c.ref, c.view, c.writing_now), c.want) << c.what;
  }
}

// Covers both branches of harnessGoneLine: the first four rows get their text from the status, the
// last three from the reason.
TEST(HarnessGoneLine, TheStandAloneEndLineElseTheCloseReason) {
  protocol::HarnessInfo exited1;
  exited1.state = "exited";
  exited1.exit_code = 1;
  protocol::HarnessInfo exited0;
  exited0.state = "exited";
  // Set explicitly to 0, unlike the record below that leaves the code unset: the two must give
  // different lines, "exited (code 0)" and plain "exited".
  exited0.exit_code = 0;
  protocol::HarnessInfo exited;
  exited.state = "exited";
  protocol::HarnessInfo interrupted;
  interrupted.state = "interrupted";
  protocol::HarnessInfo running;
  running.state = "running";
  struct Case {
    const char* what;
    std::string ref;
    std::string reason;
    // The row without a status binds a temporary here. Brace initialisation of an aggregate
    // extends its life to that of the array; giving Case a constructor would leave the reference
    // dangling.
    const protocol::HarnessInfo& info;
    std::string want;
  };
  // In the last row only the escape byte becomes "?"; the "[2J" after it is printable and stays,
  // giving "w?[2Jeb".
  const Case cases[] = {
      {"exited with a code", kWeb, "exited", exited1, "harness 2025-01-01-demo/web exited (code 1) — /back"},
      {"exited with code 0", kWeb, "exited", exited0, "harness 2025-01-01-demo/web exited (code 0) — /back"},
      {"exited, no code known", kWeb, "exited", exited, "harness 2025-01-01-demo/web exited — /back"},
      {"interrupted", kWeb, "", interrupted, "harness 2025-01-01-demo/web interrupted — /back"},
      {"still running", kWeb, "evicted", running, "harness 2025-01-01-demo/web closed (evicted) — /back"},
      {"no status at all", kWeb, "", protocol::HarnessInfo{}, "harness 2025-01-01-demo/web closed () — /back"},
      {"control bytes cleaned", "2025-01-01-demo/w\x1b[2Jeb", "bad\x07 reason", running,
       "harness 2025-01-01-demo/w?[2Jeb closed (bad? reason) — /back"},
  };
  for (const Case& c : cases) EXPECT_EQ(harnessGoneLine(c.ref, c.reason, c.info), c.want) << c.what;
}

TEST(HarnessEntryFeedback, TheRefAndTheErrorCleaned) {
  // The refusal adds no words of its own, so the reason follows the ref directly.
  EXPECT_EQ(harnessEntryFeedback(kWeb, NewHarnessRefusal("read-only device")),
            "✗ harness 2025-01-01-demo/web: read-only device");
  // A hex escape takes in every hex digit that follows it. "\x1bweb" and "\x07pe" work because w
  // and p are not hex digits; a letter from a to f there would change the byte.
  EXPECT_EQ(harnessEntryFeedback("2025-01-01-demo/\x1bweb", base::MakeError("no\x07pe")),
            "✗ harness 2025-01-01-demo/?web: no?pe");
}

TEST(ShownHarnessFacts, NameInitLineAndWriter) {
  EXPECT_EQ(name(kWeb), "web");
  EXPECT_EQ(name("not a ref"), "not a ref");
  const std::shared_ptr<ShownHarness> h = Shown(kWeb, true);
  // Columns, rows and offset are all different, so swapped arguments would be noticed.
  const protocol::InitLine line = initLine(*h, 80, 24, 37);
  EXPECT_EQ(line.kind, "harness");
  EXPECT_EQ(line.harness, kWeb);
  EXPECT_EQ(line.cols, 80);
  EXPECT_EQ(line.rows, 24);
  EXPECT_EQ(line.from_offset, 37);
  // No ACP view is attached to this record, so the flag comes from the view argument alone.
  EXPECT_TRUE(line.view);
  EXPECT_EQ(line.sid, "");
  // Without a status the record holds only the ref, and no writer.
  EXPECT_EQ(infoOrRef(*h).harness, kWeb);
  EXPECT_TRUE(writer(*h) == write_gate::Writer{});
  protocol::HarnessInfo info;
  info.harness = kWeb;
  info.writer = protocol::SessionWriter{.device = "laptop", .label = "laptop"};
  // The writer is looked up from the stored snapshot on each call, so the next expectation sees
  // this one without a new record.
  h->info.store(std::make_shared<const protocol::HarnessInfo>(info));
  EXPECT_EQ(writer(*h).Label(), "laptop");
}

// Joins two ends of a real socket pair: ours_ goes to admitHarnessStream, and the test plays the
// daemon on daemon_. The fixture keeps its own reference to ours_, so a close seen at the other
// end comes from an explicit Close, not from the last reference going away.
class AdmitHarnessStream : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = base::SocketPair();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on null
    // connections.
    ASSERT_TRUE(pair.ok()) << pair.error().Text();
    ours_ = pair->first;
    daemon_ = pair->second;
  }
  std::shared_ptr<base::Conn> ours_;
  std::shared_ptr<base::Conn> daemon_;
};

TEST_F(AdmitHarnessStream, AClosedFrameFirstIsARefusalOfItsCleanedReason) {
  ASSERT_FALSE(protocol::WritePTYFrame(*daemon_, protocol::pty::kClosed, R"({"reason":"read-only\u0007device"})"));
  base::Result<PrimedConn> got = admitHarnessStream(ours_);
  ASSERT_FALSE(got.ok());
  const HarnessRefusal* refusal = base::As<HarnessRefusal>(got.error());
  ASSERT_NE(refusal, nullptr) << got.error().Text();
  EXPECT_EQ(refusal->text, "read-only?device");
  EXPECT_EQ(got.error().Text(), "read-only?device");
  // The refused connection is closed.
  char b = 0;
  // The deadlines were cleared and the daemon's end is still open, so a connection left open would
  // make this read block instead of fail.
  EXPECT_FALSE(ours_->Read(&b, 1).ok());
}

TEST_F(AdmitHarnessStream, AStreamThatSendsNothingIsRefusedWithTheReadTimeOut) {
  // A short wait in place of the default keeps the test quick.
  base::Result<PrimedConn> got = admitHarnessStream(ours_, std::chrono::milliseconds(200));
  ASSERT_FALSE(got.ok());
  // Silence must stay distinguishable from a refusal: the read error comes back as it is, without
  // the HarnessRefusal type.
  EXPECT_EQ(base::As<HarnessRefusal>(got.error()), nullptr);
  EXPECT_NE(got.error().Text().find("i/o timeout"), std::string::npos) << got.error().Text();
  // The connection was closed: the daemon's end reads its end.
  daemon_->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  char b = 0;
  base::Result<std::size_t> n = daemon_->Read(&b, 1);
  ASSERT_FALSE(n.ok());
  // A read that ran into the 30 second guard would fail too; only the end of file shows that the
  // other side closed.
  EXPECT_TRUE(base::Is(n.error(), base::kEOF)) << n.error().Text();
  // Five seconds by default.
  EXPECT_EQ(kFirstFrameWait, std::chrono::seconds(5));
}

TEST_F(AdmitHarnessStream, AnyOtherFirstFrameIsReadAgainExactlyOnce) {
  // The length is given because the text starts with zero bytes, where a plain C string would end:
  // 8 zero bytes and the 5 of "web$ " make 13.
  ASSERT_FALSE(protocol::WritePTYFrame(*daemon_, protocol::pty::kReplayOutput, std::string("\0\0\0\0\0\0\0\0web$ ", 13)));
  base::Result<PrimedConn> got = admitHarnessStream(ours_);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->conn, ours_);
  // Sent after the admission, so this frame exists only in the socket and the first only in the
  // head; the reader has to join them in that order.
  ASSERT_FALSE(protocol::WritePTYFrame(*daemon_, protocol::pty::kLiveOutput, "echo hi"));
  // Closing the daemon's end lets the third read below finish; the frame already sent can still be
  // read.
  ASSERT_FALSE(daemon_->Close());
  attach::PrimedReader reader(got->head, got->conn);
  base::Result<protocol::PTYFrame> first = protocol::ReadPTYFrame(reader);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->type, protocol::pty::kReplayOutput);
  EXPECT_EQ(first->payload, std::string("\0\0\0\0\0\0\0\0web$ ", 13));
  base::Result<protocol::PTYFrame> second = protocol::ReadPTYFrame(reader);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(second->type, protocol::pty::kLiveOutput);
  EXPECT_EQ(second->payload, "echo hi");
  // End of file right after two frames shows that the head was not delivered twice and left no
  // stray bytes.
  base::Result<protocol::PTYFrame> end = protocol::ReadPTYFrame(reader);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(base::Is(end.error(), base::kEOF)) << end.error().Text();
}

}  // namespace
}  // namespace harness_view_test
}  // namespace vantel::app::harness_view
