// The output side of an attach, driven through a real socketpair: the test
// plays the daemon on one end, the reader runs on the other, and what it
// draws lands in a pipe.
#include "cli/app/attach/attach_output.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/probe.h"
#include "cli/internal/keys/terminal_io/terminal_io_testutil.h"
#include "core/program_status/program_status.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
using session::DaemonHello;

namespace attach_output_test {
namespace {

namespace pty = protocol::pty;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // generous: only a hung reader runs into it

const std::string kMouseOff =
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";

using testutil::ReadAvailable;

// One attach's output side on a stream the stream part installed.
class Stream {
 public:
  explicit Stream(std::function<void(AttachSession&)> setup = nullptr) {
    s = std::make_shared<AttachSession>();
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    s->out.out_fd = out_[1];
    s->stream.hooks.reader = ReadStream;
    s->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    s->stream.hooks.live_probe = [] { return base::Error(); };
    if (setup) setup(*s);
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    daemon = pair->first;
    AttachStream(s, pair->second);
    ms_ = s->stream.live_stream.load();
  }
  ~Stream() {
    if (!ended_) End();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  void Send(std::uint8_t type, std::string_view payload) {
    ASSERT_FALSE(protocol::WritePTYFrame(*daemon, type, payload));
  }
  // Waits until the reader has handled everything sent so far.
  void Sync() {
    Send(pty::kByeAck, "");
    ASSERT_TRUE(s->run.bye_ack.RecvFor(kPatience).has_value()) << "the reader never got there";
  }
  // What was drawn since the last call.
  std::string Drawn() {
    Sync();
    return Pending();
  }
  // What was drawn, without waiting for the reader.
  std::string Pending() { return testutil::ReadAvailable(out_[0]); }
  // Ends the stream from the daemon's side; returns the drop reported.
  DropEvent End() {
    (void)daemon->CloseWrite();
    std::optional<DropEvent> ev = s->run.drop.RecvFor(kPatience);
    EXPECT_TRUE(ev.has_value());
    Join();
    return ev ? std::move(*ev) : DropEvent{};
  }
  // Waits for the reader to end by itself.
  void Join() {
    ended_ = true;
    (void)ms_->stopped.RecvFor(kPatience);
    EXPECT_TRUE(ms_->stopped.Closed());
  }
  // After End: what the client sent back, in order (input payloads, and
  // resizes as "COLSxROWS").
  std::vector<std::string> Sent(std::uint8_t want) {
    (void)ms_->conn->Close();
    std::vector<std::string> got;
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*daemon);
      if (!f.ok()) break;
      if (f->type != want) continue;
      if (f->type == pty::kResize && f->payload.size() == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(f->payload.data());
        got.push_back(std::to_string(b[0] << 8 | b[1]) + "x" + std::to_string(b[2] << 8 | b[3]));
      } else {
        got.push_back(f->payload);
      }
    }
    return got;
  }
  std::vector<std::string> Inputs() { return Sent(pty::kInput); }

  std::shared_ptr<AttachSession> s;
  std::shared_ptr<base::Conn> daemon;

 private:
  int out_[2] = {-1, -1};
  std::shared_ptr<MutableStream> ms_;
  bool ended_ = false;
};

TEST(AttachOutput, StreamEnds) {
  {
    Stream st;
    st.Send(pty::kLiveOutput, "x");
    DropEvent ev = st.End();
    EXPECT_TRUE(ev.err.ok());
    EXPECT_FALSE(ev.closed);
  }
  {
    Stream st;
    st.Send(pty::kClosed, "{\"reason\":\"shell_exited\"}");
    st.Send(pty::kLiveOutput, "after");
    // The closed frame ends the reader: nothing after it is drawn and no
    // second end is reported.
    std::optional<DropEvent> ev = st.s->run.drop.RecvFor(kPatience);
    ASSERT_TRUE(ev.has_value());
    EXPECT_TRUE(ev->closed);
    EXPECT_TRUE(ev->err.ok());
    st.Join();
    EXPECT_EQ(st.Pending(), "");
  }
  {
    Stream st;
    // A type no daemon sends puts the stream out of step.
    ASSERT_FALSE(st.daemon->Write(std::string_view("\x63\0\0\0\0", 5)));
    DropEvent ev = st.End();
    EXPECT_FALSE(ev.err.ok());
    EXPECT_FALSE(ev.closed);
  }
}

TEST(AttachOutput, ClosedFrameCarriesTheReason) {
  Stream st;
  st.Send(pty::kLiveOutput, "bye");
  st.Send(pty::kClosed, "{\"reason\":\"shell_exited\"}");
  std::optional<DropEvent> ev = st.s->run.drop.RecvFor(kPatience);
  ASSERT_TRUE(ev.has_value());
  // What came before the close is on the screen when the close is told.
  EXPECT_EQ(st.Pending(), "bye");
  base::Result<std::string> want = protocol::DecodeClosed("{\"reason\":\"shell_exited\"}");
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(ev->reason, *want);
  EXPECT_FALSE(ev->reason.empty());
  st.Join();
  EXPECT_FALSE(st.s->run.drop.TryRecv().has_value());
}

// A terminal slower than the stream never holds the reader up: the output
// queue takes every byte and writes them in order.
TEST(AttachOutput, DrawsThroughTheOutputQueue) {
  Stream st;
  std::shared_ptr<term_out::TermQueue> q = term_out::startTermQueue(st.s->out.out_fd, term_out::kLimit, nullptr);
  ASSERT_NE(q, nullptr);
  std::string want;
  for (int i = 0; i < 8; ++i) {
    std::string frame(32 << 10, static_cast<char>('a' + i));
    frame.back() = '\n';
    want += frame;
    st.Send(pty::kLiveOutput, frame);
  }
  // Everything is queued before anyone reads the terminal.
  st.Sync();
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (got.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
    std::string more = st.Pending();
    if (more.empty()) std::this_thread::sleep_for(1ms);
    got += more;
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  q->stopWithin(term_out::kStopLimit);
  st.End();
}

TEST(AttachOutput, FiltersTable) {
  const std::string bg = "rgb:1111/2222/3333";
  const std::string status = program_status::EncodeClear("app");
  ASSERT_FALSE(status.empty());
  struct Case {
    std::string name;
    std::vector<std::pair<std::uint8_t, std::string>> frames;
    std::string drawn;
    std::vector<std::string> inputs;
  } cases[] = {
      {"plain", {{pty::kLiveOutput, "hello"}}, "hello", {}},
      {"title change cut", {{pty::kLiveOutput, "a\x1b]2;evil\x07" "b"}}, "ab", {}},
      {"title split across frames cut", {{pty::kLiveOutput, "a\x1b]0;ev"}, {pty::kLiveOutput, "il\x07" "b"}}, "ab", {}},
      {"status report cut", {{pty::kLiveOutput, "a" + status + "b"}}, "ab", {}},
      {"resume report cut", {{pty::kLiveOutput, "a\x1b]7577;x=1\x07" "b"}}, "ab", {}},
      {"echoed reply cut", {{pty::kLiveOutput, "a^[[12;1Rb"}}, "ab", {}},
      {"colour query answered", {{pty::kLiveOutput, "x\x1b]11;?\x07y"}}, "xy", {"\x1b]11;" + bg + "\x07"}},
      {"colour query split: drawn, unanswered",
       {{pty::kLiveOutput, "x\x1b]11"}, {pty::kLiveOutput, ";?\x07y"}},
       "x\x1b]11;?\x07y",
       {}},
      {"nest-like sequence kept", {{pty::kLiveOutput, "a\x1b]5227;nest=2\x07" "b"}}, "a\x1b]5227;nest=2\x07" "b", {}},
      // The local terminal's bracketed paste is the client's: on while it runs.
      {"bracketed paste switches cut", {{pty::kLiveOutput, "a\x1b[?2004lb\x1b[?2004h"}}, "ab", {}},
      {"bracketed paste switch split across frames cut",
       {{pty::kLiveOutput, "a\x1b[?20"}, {pty::kLiveOutput, "04lb"}},
       "ab",
       {}},
      {"bracketed paste cut from a replay", {{pty::kRepaintOutput, "a\x1b[?25;2004lb"}}, "a\x1b[?25lb", {}},
      {"clipboard query cut", {{pty::kLiveOutput, "a\x1b]52;c;?\x07" "b"}}, "ab", {}},
      {"clipboard write kept", {{pty::kLiveOutput, "\x1b]52;c;aGk=\x07"}}, "\x1b]52;c;aGk=\x07", {}},
      // What an earlier filter cuts out cannot leave a title behind.
      {"title joined around a colour query",
       {{pty::kLiveOutput, "\x1b]\x1b]11;?\x07" "0;T\x07"}},
       "",
       {"\x1b]11;" + bg + "\x07"}},
      {"title joined around a status report", {{pty::kLiveOutput, "\x1b]" + status + "0;T\x07"}}, "", {}},
      {"title joined around a nest marker", {{pty::kLiveOutput, "\x1b]\x1b]5227;nest=0\x07" "0;T\x07"}}, "", {}},
  };
  for (const Case& c : cases) {
    Stream st([&](AttachSession& s) { s.args.term_colors.bg = bg; });
    for (const auto& [type, payload] : c.frames) st.Send(type, payload);
    EXPECT_EQ(st.Drawn(), c.drawn) << c.name;
    st.End();
    EXPECT_EQ(st.Inputs(), c.inputs) << c.name;
  }
}

// The probed colours are what a real terminal answered at start-up.
TEST(AttachOutput, ColourQueryAnsweredFromTheStartUpProbe) {
  terminal_io::testutil::Pty p;
  termios t{};
  ASSERT_EQ(::tcgetattr(p.slave, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(p.slave, TCSANOW, &t), 0);
  // The answers are waiting before the probe asks, so no deadline decides.
  terminal_io::testutil::WriteAll(
      p.master, "\x1b]10;rgb:aaaa/bbbb/cccc\x07\x1b]11;rgb:0101/0202/0303\x07\x1b]12;rgb:ffff/ffff/ffff\x07");
  terminal_io::ColorsProbe colors = terminal_io::detectTermColors(p.slave, p.slave);
  ASSERT_EQ(colors.bg, "rgb:0101/0202/0303");

  Stream st([&](AttachSession& s) { s.args.term_colors = colors; });
  st.Send(pty::kLiveOutput, "a\x1b]11;?\x1b\\b");
  EXPECT_EQ(st.Drawn(), "ab");
  st.End();
  const std::vector<std::string> inputs = st.Inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_NE(inputs[0].find("11;rgb:0101/0202/0303"), std::string::npos);
}

TEST(AttachOutput, AlternateScreenLeaveUndoesModesLeftOn) {
  Stream st;
  st.Send(pty::kLiveOutput, "\x1b[?1049h\x1b[>1u\x1b[?1000h");
  // The rows below the program's 18 are kept for the composer box: the
  // terminal scrolls within the program's rows until it leaves.
  EXPECT_EQ(st.Drawn(), "\x1b" "7\x1b[1;18r\x1b" "8\x1b[?1049h\x1b[>1u\x1b[?1000h");
  EXPECT_TRUE(st.s->stream.wire.remote_alt.load());
  EXPECT_TRUE(st.s->out.mouse_detect.On());
  st.Send(pty::kLiveOutput, "x\x1b[?1049lprompt$ ");
  EXPECT_EQ(st.Drawn(), "x\x1b[?1049l\x1b[<9999u" + kMouseOff + "\x1b" "7\x1b[r\x1b" "8prompt$ ");
  EXPECT_FALSE(st.s->stream.wire.remote_alt.load());
  EXPECT_FALSE(st.s->out.mouse_detect.On());
  EXPECT_EQ(st.s->out.kitty_detect.Depth(), 0);
  // A leave with nothing left on adds nothing.
  st.Send(pty::kLiveOutput, "\x1b[?1049h\x1b[?1049l");
  EXPECT_EQ(st.Drawn(), "\x1b[?1049h\x1b[?1049l");
  st.End();
  // The remote screen leaves the box's rows free while a full-screen program
  // runs, and gets them back after.
  EXPECT_EQ(st.Sent(pty::kResize), (std::vector<std::string>{"80x18", "80x24"}));
}

TEST(AttachOutput, HeldAndDroppedOutput) {
  Stream st;
  OutputFields& o = st.s->out;
  AttachSession& a = *st.s;

  // Under the lock screen: held; a repaint replaces what was held.
  a.suppress.store(true);
  st.Send(pty::kLiveOutput, "old");
  EXPECT_EQ(st.Drawn(), "");
  st.Send(pty::kRepaintOutput, "fresh");
  st.Send(pty::kLiveOutput, "+live");
  EXPECT_EQ(st.Drawn(), "");
  {
    std::lock_guard lk(a.stdout_mu);
    EXPECT_EQ(o.lock_buf, "fresh+live");
    EXPECT_TRUE(o.lock_buf_baseline);
    o.lock_buf.clear();
  }
  // 9 MiB while locked leaves the newest 8 MiB.
  std::string chunk(1 << 20, 'a');
  for (int i = 0; i < 9; ++i) {
    chunk.back() = static_cast<char>('0' + i);
    st.Send(pty::kLiveOutput, chunk);
  }
  st.Sync();
  {
    std::lock_guard lk(a.stdout_mu);
    ASSERT_EQ(o.lock_buf.size(), kHeldOutputCap);
    EXPECT_EQ(o.lock_buf.back(), '8');
    EXPECT_EQ(o.lock_buf[(1 << 20) - 1], '1');
    o.lock_buf.clear();
  }
  a.suppress.store(false);

  // Under a full-screen view: lost, and a repaint is owed.
  a.pager_open.store(true);
  st.Send(pty::kLiveOutput, "unseen");
  EXPECT_EQ(st.Drawn(), "");
  EXPECT_TRUE(o.repaint_owed.load());
  a.pager_open.store(false);

  // Under a box: held, unless a repaint of a full-screen program.
  o.box_active.store(true);
  st.Send(pty::kLiveOutput, "boxed");
  st.Send(pty::kRepaintOutput, "repaint");
  EXPECT_EQ(st.Drawn(), "");
  {
    std::lock_guard lk(a.stdout_mu);
    EXPECT_EQ(o.box_buf, "boxedrepaint");
  }
  a.stream.wire.remote_alt.store(true);
  st.Send(pty::kRepaintOutput, "whole");
  EXPECT_EQ(st.Drawn(), "whole");
  {
    std::lock_guard lk(a.stdout_mu);
    EXPECT_EQ(o.box_buf, "");
  }
  a.stream.wire.remote_alt.store(false);
  a.repaint.grant_repaint_under_box.store(true);
  st.Send(pty::kRepaintOutput, "granted");
  st.Send(pty::kRepaintOutput, "again");
  EXPECT_EQ(st.Drawn(), "granted");
  EXPECT_FALSE(a.repaint.grant_repaint_under_box.load());
  o.box_active.store(false);
  st.Send(pty::kLiveOutput, "free");
  EXPECT_EQ(st.Drawn(), "free");
  st.End();
}

// What a box or the lock screen held comes out when it closes, or is
// dropped; a prompt mark seen in it is reported (the box's once written,
// the lock's either way: the prompt went by under it).
TEST(AttachOutput, HeldOutputReleased) {
  struct Case {
    bool lock;
    bool discard;
    std::string drawn;
    bool written;
    bool mark;
  } cases[] = {
      {false, false, "$ ls\r\n\x1b]133;A\x07$ ", true, true},
      {false, true, "", false, false},
      {true, false, "$ ls\r\n\x1b]133;A\x07$ ", true, true},
      {true, true, "", false, true},
  };
  for (const Case& c : cases) {
    Stream st;
    AttachSession& a = *st.s;
    (c.lock ? a.suppress : a.out.box_active).store(true);
    st.Send(pty::kLiveOutput, "$ ls\r\n");
    st.Send(pty::kLiveOutput, "\x1b]133;A\x07$ ");
    EXPECT_EQ(st.Drawn(), "") << c.lock << c.discard;
    (c.lock ? a.suppress : a.out.box_active).store(false);
    {
      std::lock_guard lk(a.stdout_mu);
      const HeldFlush f = c.lock ? FlushLockBufLocked(a, c.discard) : FlushBoxBufLocked(a, c.discard);
      EXPECT_EQ(f.written, c.written) << c.lock << c.discard;
      EXPECT_EQ(f.mark, c.mark) << c.lock << c.discard;
      EXPECT_TRUE((c.lock ? a.out.lock_buf : a.out.box_buf).empty());
      const HeldFlush again = c.lock ? FlushLockBufLocked(a, false) : FlushBoxBufLocked(a, false);
      EXPECT_FALSE(again.written || again.mark) << "released once";
    }
    EXPECT_EQ(st.Pending(), c.drawn) << c.lock << c.discard;
    st.End();
  }
}

// Output lost under a full-screen view is asked for again when the view
// gives the screen back, once.
TEST(AttachOutput, DroppedOutputOwesOneRepaint) {
  Stream st([](AttachSession& s) { s.stream.daemon.NoteHello(DaemonHello{.version = "v0.5.0"}); });
  st.s->pager_open.store(true);
  PayOwedRepaint(*st.s);  // nothing dropped yet: nothing owed
  st.Send(pty::kLiveOutput, "lost");
  st.Send(pty::kLiveOutput, "lost too");
  EXPECT_EQ(st.Drawn(), "");
  st.s->pager_open.store(false);
  PayOwedRepaint(*st.s);
  PayOwedRepaint(*st.s);
  st.End();
  EXPECT_EQ(st.Sent(pty::kRepaintRequest).size(), 1u);
}

TEST(AttachOutput, OnlyTheFirstReplayTakesThePrefix) {
  std::string prefix(8, '\0');
  prefix[7] = 42;
  Stream st([](AttachSession& s) { s.stream.daemon.NoteHello(DaemonHello{.version = "v0.5.0"}); });
  st.Send(pty::kReplayOutput, prefix + "screen");
  st.Send(pty::kReplayOutput, prefix + "more");
  st.Send(pty::kRepaintOutput, "repaint");
  st.Send(pty::kLiveOutput, "live");
  EXPECT_EQ(st.Drawn(), "screen" + prefix + "morerepaintlive");
  // From the daemon's offset on, by every frame but the repaint answer.
  EXPECT_EQ(st.s->stream.consumed.load(), 42 + 6 + 12 + 4);
  st.End();
}

// The first replay after the picker opened the session keeps only its last
// four screens of lines (at 80 × 2 here: eight rows); the daemon's bytes
// still count whole, and the flag is taken.
TEST(AttachOutput, APickedSessionsFirstReplayKeepsItsLastFourScreens) {
  std::string prefix(8, '\0');
  prefix[7] = 42;
  const std::string lead = "\x1b[?1049l\x1b[2J\x1b[H";
  std::string replay = lead + "first";
  for (int i = 1; i <= 10; ++i) replay += "\r\nline " + std::to_string(i);
  std::string kept = lead;
  for (int i = 3; i <= 10; ++i) kept += (i > 3 ? "\r\n" : "") + std::string("line ") + std::to_string(i);
  Stream st([](AttachSession& s) {
    s.stream.daemon.NoteHello(DaemonHello{.version = "v0.5.0"});
    s.stream.hooks.terminal_size = [] { return app::session::WireSize{80, 2}; };
    s.stream.history_screens_due.store(true);
  });
  st.Send(pty::kReplayOutput, prefix + replay);
  EXPECT_EQ(st.Drawn(), kept);
  EXPECT_FALSE(st.s->stream.history_screens_due.load());
  EXPECT_EQ(st.s->stream.consumed.load(), 42 + static_cast<std::int64_t>(replay.size()));
  st.End();
}

TEST(AttachOutput, OldDaemonsReplayHasNoPrefix) {
  std::string prefix(8, '\0');
  prefix[7] = 42;
  Stream st([](AttachSession& s) { s.stream.daemon.NoteHello(DaemonHello{.version = "v0.1.22"}); });
  st.Send(pty::kReplayOutput, prefix + "screen");
  EXPECT_EQ(st.Drawn(), prefix + "screen");
  EXPECT_EQ(st.s->stream.consumed.load(), 14);
  st.End();
}

// A reattach from offset 136 answered from behind it: the daemon's pty is
// not the one the offsets belong to (a fresh one after a restart). Its
// replay, which may begin inside an escape sequence, is never drawn: the
// screen is cleared and the daemon asked for its drawing of the screen;
// one that cannot repaint has its replay drawn only from the pty's first
// byte. The replay's bytes still count.
TEST(AttachOutput, AReplayOfAnotherPtyIsNotDrawnButAskedForAgain) {
  struct Case {
    const char* what;
    const char* version;
    std::string info;    // frame 29, or none
    std::int64_t start;  // the replay prefix's offset
    std::string replay;
    std::string drawn;
    std::vector<std::string> asked;  // repaint requests sent
  };
  const std::string clear = "\x1b[H\x1b[2J";
  const Case cases[] = {
      {"a join from offset 0", "v0.5.0", R"({"mode":"join","offset":0})", 0, "$ \x1b[?2004h", clear, {"\x01"}},
      {"a skip behind the offset", "v0.5.0", R"({"mode":"skip","offset":40,"rows":24})", 40, "004l\r$ ", clear,
       {"\x01"}},
      {"a prefix behind the offset", "v0.3.0", "", 40, "004l\r$ ", clear, {""}},
      {"no repaints, from the first byte", "v0.1.50", "", 0, "$ ", clear + "$ ", {}},
      {"no repaints, from the middle", "v0.1.50", "", 40, "004l\r$ ", clear, {}},
      // The answers of the same pty are drawn as they come.
      {"a join at the offset", "v0.5.0", R"({"mode":"join","offset":136})", 136, "more", "more", {}},
      {"a skip past the offset", "v0.5.0", R"({"mode":"skip","offset":500,"rows":20})", 500, "more", "more", {}},
      {"a resize drawing", "v0.5.0", R"({"mode":"resize","offset":9,"cols":80,"rows":24})", 9, "drawn", "drawn", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string version = c.version;
    Stream st([&version](AttachSession& s) {
      s.stream.daemon.NoteHello(DaemonHello{.version = version});
      s.stream.consumed.store(136);
      WireAttachSteps(s);  // the reattach information is taken
    });
    if (!c.info.empty()) st.Send(pty::kReattachInfo, c.info);
    // With the information the prefix's value is not read: it says the
    // stream joins, whatever the information says.
    const std::int64_t prefixed = c.info.empty() ? c.start : 136;
    std::string prefix(8, '\0');
    for (int i = 0; i < 8; ++i) prefix[7 - i] = static_cast<char>((prefixed >> (8 * i)) & 0xff);
    st.Send(pty::kReplayOutput, prefix + c.replay);
    EXPECT_EQ(st.Drawn(), c.drawn);
    const bool drawing = c.info.find("resize") != std::string::npos;
    EXPECT_EQ(st.s->stream.consumed.load(), c.start + (drawing ? 0 : static_cast<std::int64_t>(c.replay.size())));
    st.End();
    EXPECT_EQ(st.Sent(pty::kRepaintRequest), c.asked);
  }
}

TEST(AttachOutput, FirstViewLeadDropsOneLeadingLineBreak) {
  Stream st([](AttachSession& s) { s.out.first_view_lead.store(true); });
  st.Send(pty::kLiveOutput, "");
  st.Send(pty::kLiveOutput, "\r\nprompt");
  st.Send(pty::kLiveOutput, "\r\nnext");
  EXPECT_EQ(st.Drawn(), "prompt\r\nnext");
  st.End();
}

TEST(AttachOutput, NestedClientOutputPassesUntouched) {
  Stream st;
  OutputFields& o = st.s->out;
  st.Send(pty::kLiveOutput, "a\x1b]5227;nest=1\x07" "b");
  EXPECT_EQ(st.Drawn(), "ab");
  EXPECT_TRUE(o.nest.Active());
  EXPECT_EQ(o.nest.Events().TryRecv(), (nest::NestEvent{true, false}));

  // Any remote program can announce itself as a nested client: what passes
  // still keeps off the local title and clipboard.
  st.Send(pty::kLiveOutput, "\x1b]2;inner title\x07\x1b]7577;x=1\x07\x1b[1mx\x1b]52;c;?\x07");
  EXPECT_EQ(st.Drawn(), "\x1b[1mx");
  st.Send(pty::kShell, R"({"kind":"shell","name":"zsh"})");
  st.Sync();
  EXPECT_EQ(o.shell_id.load(), nullptr);

  // A repaint announcing nesting again keeps it; one without ends it.
  st.Send(pty::kRepaintOutput, "\x1b]5227;nest=1\x07screen");
  EXPECT_EQ(st.Drawn(), "screen");
  EXPECT_TRUE(o.nest.Active());
  (void)o.nest.Events().TryRecv();
  st.Send(pty::kRepaintOutput, "redrawn");
  EXPECT_EQ(st.Drawn(), "redrawn");
  EXPECT_FALSE(o.nest.Active());
  EXPECT_EQ(o.nest.Events().TryRecv(), (nest::NestEvent{false, true}));

  st.Send(pty::kShell, R"({"kind":"shell","name":"zsh"})");
  st.Send(pty::kLiveOutput, "\x1b]2;t\x07");
  EXPECT_EQ(st.Drawn(), "");
  ASSERT_NE(o.shell_id.load(), nullptr);
  EXPECT_EQ(o.shell_id.load()->name, "zsh");
  st.End();
}

// The observers see a report however the frames cut it.
TEST(AttachOutput, ObserversSplitAtEveryByte) {
  const std::string cwd = "\x1b]7;file:///home/dev/src\x07";
  const std::string enter = "\x1b]5227;nest=1\x07";
  for (std::size_t cut = 0; cut <= cwd.size(); ++cut) {
    Stream st;
    st.Send(pty::kLiveOutput, "a" + cwd.substr(0, cut));
    st.Send(pty::kLiveOutput, cwd.substr(cut) + "b");
    st.Sync();
    EXPECT_EQ(RemoteCwdPath(*st.s), "/home/dev/src") << cut;
    st.End();
  }
  for (std::size_t cut = 0; cut <= enter.size(); ++cut) {
    Stream st;
    st.Send(pty::kLiveOutput, "a" + enter.substr(0, cut));
    st.Send(pty::kLiveOutput, enter.substr(cut) + "b");
    EXPECT_EQ(st.Drawn(), "ab") << cut;
    EXPECT_TRUE(st.s->out.nest.Active()) << cut;
    EXPECT_EQ(st.s->out.nest.Events().TryRecv(), (nest::NestEvent{true, false})) << cut;
    EXPECT_FALSE(st.s->out.nest.Events().TryRecv().has_value()) << cut;
    st.End();
  }
  // What the filters cut out stays cut however a frame boundary splits it,
  // a prompt start among it too.
  const std::string cuts[] = {program_status::EncodeClear("app"), "\x1b]7577;x=1\x07", "\x1b]2;title\x1b\\",
                              "\x1b]133;A\x07"};
  for (const std::string& seq : cuts) {
    for (std::size_t cut = 0; cut <= seq.size(); ++cut) {
      Stream st;
      st.Send(pty::kLiveOutput, "a" + seq.substr(0, cut));
      st.Send(pty::kLiveOutput, seq.substr(cut) + "b");
      const std::string drawn = st.Drawn();
      if (seq.starts_with("\x1b]133")) {
        EXPECT_EQ(drawn, "a" + seq + "b") << cut;  // drawn: the terminal keeps its own marks
      } else {
        EXPECT_EQ(drawn, "ab") << base::Quote(seq) << " cut at " << cut;
      }
      st.End();
    }
  }
}

// The box's names and ssh hosts are the hosts a directory report may name.
TEST(AttachOutput, DirectoryReportsOfTheBoxsHostsOnly) {
  Stream st([](AttachSession& s) {
    client_config::BoxPref* box = s.cfg.NewBox("devbox");
    ASSERT_NE(box, nullptr);
    box->SSHHosts = {"dev-ssh"};
    s.args.attach_box = "dev-ssh";
  });
  st.Send(pty::kLiveOutput, "\x1b]7;file://devbox.lan/srv/a\x07");
  st.Sync();
  EXPECT_EQ(RemoteCwdPath(*st.s), "/srv/a");
  st.Send(pty::kLiveOutput, "\x1b]7;file://elsewhere/srv/b\x07");
  st.Sync();
  EXPECT_EQ(RemoteCwdPath(*st.s), "/srv/a");
  st.Send(pty::kLiveOutput, "\x1b]7;file://DEV-SSH/srv/c\x1b\\");
  st.Sync();
  EXPECT_EQ(RemoteCwdPath(*st.s), "/srv/c");
  st.End();
}

TEST(AttachOutput, SmallFrames) {
  std::vector<std::string> history;
  Stream st([&](AttachSession& s) {
    s.out.hooks.cmd_history = [&](std::vector<std::string> l) { history = std::move(l); };
  });
  OutputFields& o = st.s->out;
  st.Send(pty::kBlobAck, R"({"ok":false,"error":"stale"})");
  st.Send(pty::kBlobAck, R"({"ok":true})");
  st.Send(pty::kBlobAck, "not json");
  st.Send(pty::kHistorySize, std::string("\0\0\0\0\0\0\x01\x00", 8));
  st.Send(pty::kHostStats, R"({"thermal":1,"cpu_percent":12.5})");
  st.Send(pty::kShell, "{bad");
  st.Sync();
  std::optional<AckResult> ack = o.blob_ack.TryRecv();
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(ack->ok);
  EXPECT_FALSE(o.blob_ack.TryRecv().has_value());
  EXPECT_TRUE(o.hist_known.load());
  EXPECT_EQ(o.hist_bytes.load(), 256);
  ASSERT_NE(st.s->stream.daemon.HostStats(), nullptr);
  EXPECT_EQ(st.s->stream.daemon.HostStats()->cpu_percent, 12.5);
  EXPECT_EQ(o.shell_id.load(), nullptr);
  EXPECT_GT(st.s->stream.last_inbound_at.load(), 0);
  st.End();
}

TEST(AttachOutput, ShowAndFollowName) {
  AttachSession s;
  s.title_closed = true;  // nothing reaches this test's own terminal
  protocol::SessionInfo first;
  first.name = "work";
  s.pty_info.Set(first);
  ShowSessionName(s, "shown", true);
  EXPECT_EQ(s.pty_info.Snapshot()->name, "shown");
  protocol::SessionInfo listed;
  listed.name = "renamed";
  FollowSessionRename(s, listed, true);
  // The one name every view of the attach reads.
  EXPECT_EQ(composerNameTags(s).first, "renamed");
  EXPECT_EQ(s.pty_info.Snapshot()->name, "renamed");
  // A rename from the composer still in flight wins.
  s.name_sync.rename_gen.store(1);
  s.name_sync.synced.store(false);
  listed.name = "other";
  FollowSessionRename(s, listed, true);
  EXPECT_EQ(composerNameTags(s).first, "renamed");
}

}  // namespace
}  // namespace attach_output_test
}  // namespace vantel::app::attach
