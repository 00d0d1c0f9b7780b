// The output side of an attach, driven through a real socketpair: the test
// plays the daemon on one end, the reader runs on the other, and what it
// draws lands in a pipe.
#include "cli/cmd/vantel/attach_output.h"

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

#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/terminal_io/probe.h"
#include "cli/internal/terminal_io/terminal_io_testutil.h"
#include "core/program_status/program_status.h"
#include "core/protocol/pty_frame.h"

namespace vantel::cmd {
namespace {

namespace pty = protocol::pty;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // generous: only a hung reader runs into it

const std::string kMouseOff =
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";

std::string ReadAvailable(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// One attach's output side on a live stream.
class Stream {
 public:
  explicit Stream(std::function<void(AttachSession&)> setup = nullptr) {
    s = std::make_shared<AttachSession>();
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    s->out.out_fd = out_[1];
    if (setup) setup(*s);
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    daemon = pair->first;
    client = pair->second;
    reader_ = std::thread([s = s, c = client] { RunReader(s, c, nullptr); });
  }
  ~Stream() {
    if (reader_.joinable()) End();
    ::close(out_[0]);
  }

  void Send(std::uint8_t type, std::string_view payload) {
    ASSERT_FALSE(protocol::WritePTYFrame(*daemon, type, payload));
  }
  // Waits until the reader has handled everything sent so far.
  void Sync() {
    Send(pty::kByeAck, "");
    ASSERT_TRUE(s->out.bye_ack.RecvFor(kPatience).has_value()) << "the reader never got there";
  }
  // What was drawn since the last call.
  std::string Drawn() {
    Sync();
    return ReadAvailable(out_[0]);
  }
  // Ends the stream from the daemon's side; returns the drop reported.
  DropEvent End() {
    (void)daemon->CloseWrite();
    std::optional<DropEvent> ev = s->out.drop.RecvFor(kPatience);
    reader_.join();
    EXPECT_TRUE(ev.has_value());
    return ev ? std::move(*ev) : DropEvent{};
  }
  // What was drawn, without waiting for the reader.
  std::string Pending() { return ReadAvailable(out_[0]); }
  // After a closed frame: the reader has ended by itself.
  void Join() { reader_.join(); }
  // After End: every input frame the client sent back, in order.
  std::vector<std::string> Inputs() {
    (void)client->Close();
    std::vector<std::string> got;
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*daemon);
      if (!f.ok()) break;
      EXPECT_EQ(f->type, pty::kInput);
      got.push_back(f->payload);
    }
    return got;
  }

  std::shared_ptr<AttachSession> s;
  std::shared_ptr<base::Conn> daemon, client;

 private:
  int out_[2] = {-1, -1};
  std::thread reader_;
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
    std::optional<DropEvent> ev = st.s->out.drop.RecvFor(kPatience);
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
  st.Send(pty::kClosed, "{\"reason\":\"shell_exited\"}");
  std::optional<DropEvent> ev = st.s->out.drop.RecvFor(kPatience);
  ASSERT_TRUE(ev.has_value());
  base::Result<std::string> want = protocol::DecodeClosed("{\"reason\":\"shell_exited\"}");
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(ev->reason, *want);
  EXPECT_FALSE(ev->reason.empty());
  st.Join();
  EXPECT_FALSE(st.s->out.drop.TryRecv().has_value());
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

TEST(AttachOutput, ColourRepliesTakeTheStreamsWriter) {
  std::vector<std::string> sent;
  std::mutex mu;
  Stream st([&](AttachSession& s) {
    s.args.term_colors.fg = "rgb:aaaa/aaaa/aaaa";
    s.out.hooks.send_input = [&](std::string_view b) {
      std::lock_guard lk(mu);
      sent.emplace_back(b);
      return base::Error();
    };
  });
  st.Send(pty::kLiveOutput, "\x1b]10;?\x07");
  EXPECT_EQ(st.Drawn(), "");
  st.End();
  EXPECT_TRUE(st.Inputs().empty());
  EXPECT_EQ(sent, std::vector<std::string>{"\x1b]10;rgb:aaaa/aaaa/aaaa\x07"});
}

TEST(AttachOutput, AlternateScreenLeaveUndoesModesLeftOn) {
  std::vector<bool> follows;
  int broadcasts = 0;
  Stream st([&](AttachSession& s) {
    s.out.hooks.follow_remote_screen = [&](bool alt) {
      const bool moved = follows.empty() || follows.back() != alt;
      follows.push_back(alt);
      return ScreenMove{moved, 0, 0};
    };
    s.out.hooks.broadcast_size = [&] { ++broadcasts; };
  });
  st.Send(pty::kLiveOutput, "\x1b[?1049h\x1b[>1u\x1b[?1000h");
  EXPECT_EQ(st.Drawn(), "\x1b[?1049h\x1b[>1u\x1b[?1000h");
  EXPECT_TRUE(st.s->out.remote_alt.load());
  EXPECT_TRUE(st.s->out.mouse_detect.On());
  st.Send(pty::kLiveOutput, "x\x1b[?1049lprompt$ ");
  EXPECT_EQ(st.Drawn(), "x\x1b[?1049l\x1b[<9999u" + kMouseOff + "prompt$ ");
  EXPECT_FALSE(st.s->out.remote_alt.load());
  EXPECT_FALSE(st.s->out.mouse_detect.On());
  EXPECT_EQ(st.s->out.kitty_detect.Depth(), 0);
  // A leave with nothing left on adds nothing.
  st.Send(pty::kLiveOutput, "\x1b[?1049h\x1b[?1049l");
  EXPECT_EQ(st.Drawn(), "\x1b[?1049h\x1b[?1049l");
  st.End();
  EXPECT_EQ(follows, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(broadcasts, 2);
}

TEST(AttachOutput, HeldAndDroppedOutput) {
  Stream st;
  OutputFields& o = st.s->out;

  // Under the lock screen: held; a repaint replaces what was held.
  o.suppress.store(true);
  st.Send(pty::kLiveOutput, "old");
  EXPECT_EQ(st.Drawn(), "");
  st.Send(pty::kRepaintOutput, "fresh");
  st.Send(pty::kLiveOutput, "+live");
  EXPECT_EQ(st.Drawn(), "");
  {
    std::lock_guard lk(o.stdout_mu);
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
    std::lock_guard lk(o.stdout_mu);
    ASSERT_EQ(o.lock_buf.size(), kHeldOutputCap);
    EXPECT_EQ(o.lock_buf.back(), '8');
    EXPECT_EQ(o.lock_buf[(1 << 20) - 1], '1');
    o.lock_buf.clear();
  }
  o.suppress.store(false);

  // Under a full-screen view: lost, and a repaint is owed.
  o.pager_open.store(true);
  st.Send(pty::kLiveOutput, "unseen");
  EXPECT_EQ(st.Drawn(), "");
  EXPECT_TRUE(o.repaint_owed.load());
  o.pager_open.store(false);

  // Under a box: held, unless a repaint of a full-screen program.
  o.box_active.store(true);
  st.Send(pty::kLiveOutput, "boxed");
  st.Send(pty::kRepaintOutput, "repaint");
  EXPECT_EQ(st.Drawn(), "");
  {
    std::lock_guard lk(o.stdout_mu);
    EXPECT_EQ(o.box_buf, "boxedrepaint");
  }
  o.remote_alt.store(true);
  st.Send(pty::kRepaintOutput, "whole");
  EXPECT_EQ(st.Drawn(), "whole");
  {
    std::lock_guard lk(o.stdout_mu);
    EXPECT_EQ(o.box_buf, "");
  }
  o.remote_alt.store(false);
  o.grant_repaint_under_box.store(true);
  st.Send(pty::kRepaintOutput, "granted");
  st.Send(pty::kRepaintOutput, "again");
  EXPECT_EQ(st.Drawn(), "granted");
  EXPECT_FALSE(o.grant_repaint_under_box.load());
  o.box_active.store(false);
  st.Send(pty::kLiveOutput, "free");
  EXPECT_EQ(st.Drawn(), "free");
  st.End();
}

TEST(AttachOutput, OnlyTheFirstReplayTakesThePrefix) {
  std::vector<std::int64_t> baselines, advanced;
  std::string prefix(8, '\0');
  prefix[7] = 42;
  Stream st([&](AttachSession& s) {
    s.out.hooks.replay_prefixed = [] { return true; };
    s.out.hooks.replay_baseline = [&](std::int64_t off) { baselines.push_back(off); };
    s.out.hooks.advance_consumed = [&](std::int64_t n) { advanced.push_back(n); };
  });
  st.Send(pty::kReplayOutput, prefix + "screen");
  st.Send(pty::kReplayOutput, prefix + "more");
  st.Send(pty::kRepaintOutput, "repaint");
  st.Send(pty::kLiveOutput, "live");
  EXPECT_EQ(st.Drawn(), "screen" + prefix + "morerepaintlive");
  st.End();
  EXPECT_EQ(baselines, std::vector<std::int64_t>{42});
  // A repaint answer does not move the consumed offset.
  EXPECT_EQ(advanced, (std::vector<std::int64_t>{6, 12, 4}));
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

  st.Send(pty::kLiveOutput, "\x1b]2;inner title\x07\x1b]7577;x=1\x07");
  EXPECT_EQ(st.Drawn(), "\x1b]2;inner title\x07");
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
    Stream st([](AttachSession& s) { s.out.remote_cwd = std::make_unique<remote_cwd::Observer>(std::vector<std::string>{"h"}); });
    st.Send(pty::kLiveOutput, "a" + cwd.substr(0, cut));
    st.Send(pty::kLiveOutput, cwd.substr(cut) + "b");
    st.Sync();
    EXPECT_EQ(st.s->out.remote_cwd->Path(), "/home/dev/src") << cut;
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
}

TEST(AttachOutput, SmallFrames) {
  std::vector<std::string> history;
  std::vector<std::string> stats;
  Stream st([&](AttachSession& s) {
    s.out.hooks.cmd_history = [&](std::vector<std::string> l) { history = std::move(l); };
    s.out.hooks.host_stats = [&](std::string_view p) { stats.emplace_back(p); };
  });
  OutputFields& o = st.s->out;
  st.Send(pty::kBlobAck, R"({"ok":false,"error":"stale"})");
  st.Send(pty::kBlobAck, R"({"ok":true})");
  st.Send(pty::kBlobAck, "not json");
  st.Send(pty::kHistorySize, std::string("\0\0\0\0\0\0\x01\x00", 8));
  st.Send(pty::kHostStats, R"({"thermal":1})");
  st.Send(pty::kShell, "{bad");
  st.Sync();
  std::optional<AckResult> ack = o.ack.TryRecv();
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(ack->ok);
  EXPECT_FALSE(o.ack.TryRecv().has_value());
  EXPECT_TRUE(o.hist_known.load());
  EXPECT_EQ(o.hist_bytes.load(), 256);
  EXPECT_EQ(stats, std::vector<std::string>{R"({"thermal":1})"});
  EXPECT_EQ(o.shell_id.load(), nullptr);
  EXPECT_GT(o.last_inbound_at.load(), 0);
  st.End();
}

TEST(AttachOutput, ShowAndFollowName) {
  AttachSession s;
  std::vector<std::string> titles;
  s.out.hooks.emit_title = [&](const std::string& t) { titles.push_back(t); };
  ShowSessionName(s, "work", true);
  protocol::SessionInfo listed;
  listed.name = "renamed";
  FollowSessionRename(s, listed, true);
  FollowSessionRename(s, listed, true);  // already the composer's
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], AttachTitle(true, "work"));
  EXPECT_EQ(titles[1], AttachTitle(true, "renamed"));
}

}  // namespace
}  // namespace vantel::cmd
