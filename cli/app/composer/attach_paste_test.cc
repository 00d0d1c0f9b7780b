// Pastes inside an attach, through the key loop's own steps, over a real
// stream whose far end the test plays: a paste into the open composer ends
// in the draft and never reaches the remote program by itself, and a paste
// with the composer closed carries paste markers only to a remote program
// that asked for them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::composer {
namespace attach_paste_test {
namespace {

namespace pty = protocol::pty;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // generous: only a hung reader runs into it

constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr std::string_view kPasteOn = "\x1b[?2004h";

// One attach: the output side reads the stream the test writes as the
// daemon, the screen is a pipe, the keys are handed to processChunk as the
// key loop would, and the draft is kept in a local record.
class PasteAttach {
 public:
  PasteAttach() {
    (void)testutil::PrivateStateDir();
    EXPECT_FALSE(base::MkdirAll(dir_.Join("record"), 0700));
    s = std::make_shared<attach::AttachSession>();
    s->dispatch.self = s;
    s->args.ls = std::make_shared<local_session::Session>(dir_.Join("record"), local_session::Meta{});
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = out_[1];
    s->stream.hooks.reader = attach::ReadStream;
    s->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    s->stream.hooks.live_probe = [] { return base::Error(); };
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    daemon_ = pair->first;
    attach::AttachStream(s, pair->second);
    ms_ = s->stream.live_stream.load();
  }
  ~PasteAttach() {
    if (!ended_) (void)End();
    ::close(out_[0]);
    ::close(out_[1]);
    s->dispatch.self.reset();
  }

  // Remote output as the daemon sends it, handled before this returns.
  void Remote(std::uint8_t type, std::string_view payload) {
    ASSERT_FALSE(protocol::WritePTYFrame(*daemon_, type, payload));
    ASSERT_FALSE(protocol::WritePTYFrame(*daemon_, pty::kByeAck, ""));
    ASSERT_TRUE(s->run.bye_ack.RecvFor(kPatience).has_value()) << "the reader never got there";
  }
  // What the local terminal was sent so far.
  std::string Screen() {
    screen_ += testutil::ReadAvailable(out_[0]);
    return screen_;
  }
  // Ends the stream; then every frame the client sent, in order.
  std::vector<protocol::PTYFrame> End() {
    ended_ = true;
    (void)daemon_->CloseWrite();
    (void)s->run.drop.RecvFor(kPatience);
    (void)ms_->stopped.RecvFor(kPatience);
    (void)ms_->conn->Close();
    std::vector<protocol::PTYFrame> got;
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*daemon_);
      if (!f.ok()) break;
      got.push_back(std::move(*f));
    }
    return got;
  }
  std::string FilterLine() {
    std::lock_guard lk(s->keys.filterMu);
    return s->keys.filter.line();
  }

  std::shared_ptr<attach::AttachSession> s;

 private:
  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  int out_[2] = {-1, -1};
  std::shared_ptr<base::Conn> daemon_;
  std::shared_ptr<attach::MutableStream> ms_;
  std::string screen_;
  bool ended_ = false;
};

std::string Visible(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\x1b') {
      out += "\\e";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A paste never presses Enter: it stays in the composer's line and the
// draft, line breaks as line breaks, whether or not the remote program has
// bracketed paste on, however the reads cut it; nothing goes to the remote
// program until Enter.
TEST(AttachPaste, APasteIntoTheComposerEndsInTheDraft) {
  const std::string big(3000, 'q');
  struct Case {
    std::string name;
    std::string remote;  // what the remote program announced
    std::vector<std::string> keys;
    std::string draft;
  } cases[] = {
      {"one line", "", {"\x1b[200~echo hi\x1b[201~"}, "echo hi"},
      {"final LF", "", {"\x1b[200~echo hi\n\x1b[201~"}, "echo hi\n"},
      {"final CR, as tmux pastes", std::string(kPasteOn), {"\x1b[200~echo hi\r\x1b[201~"}, "echo hi\n"},
      {"CR LF lines", std::string(kPasteOn), {"\x1b[200~ls\r\npwd\r\n\x1b[201~"}, "ls\npwd\n"},
      {"split across reads", "", {"\x1b[20", "0~ls\r", "\npwd\r", "\x1b[201", "~"}, "ls\npwd\n"},
      {"remote has bracketed paste off", std::string(kPasteOff), {"\x1b[200~" + big + "\r\x1b[201~"}, big + "\n"},
      {"remote off, split", std::string(kPasteOff), {"\x1b[200~" + big.substr(0, 1000), big.substr(1000) + "\r", "\x1b[201~"},
       big + "\n"},
  };
  for (const Case& c : cases) {
    PasteAttach a;
    if (!c.remote.empty()) a.Remote(pty::kLiveOutput, "$ " + c.remote);
    EXPECT_FALSE(attach::processChunk(*a.s, "\x1d"));
    ASSERT_TRUE(attach::composerState(*a.s).open) << c.name;
    for (const std::string& k : c.keys) EXPECT_FALSE(attach::processChunk(*a.s, k)) << c.name;
    const attach::ComposerState st = composerState(*a.s);
    EXPECT_TRUE(st.open) << c.name;
    EXPECT_EQ(Visible(st.line), Visible(c.draft)) << c.name;
    EXPECT_EQ(Visible(a.FilterLine()), Visible(c.draft)) << c.name;
    EXPECT_EQ(Visible(*a.s->args.ls->Draft()), Visible(c.draft)) << c.name;
    // The local terminal keeps bracketing pastes whatever the remote said.
    EXPECT_EQ(a.Screen().find("\x1b[?2004"), std::string::npos) << c.name << ": " << Visible(a.Screen());
    for (const protocol::PTYFrame& f : a.End()) {
      EXPECT_NE(f.type, pty::kInput) << c.name << ": sent " << Visible(f.payload);
      EXPECT_NE(f.type, pty::kComposerLine) << c.name << ": submitted " << Visible(f.payload);
    }
  }
}

// With the composer closed a paste goes to the remote program, between
// paste markers only when it asked for bracketed paste.
TEST(AttachPaste, APasteForTheRemoteCarriesMarkersOnlyWhenItAskedForThem) {
  struct Case {
    std::string name;
    std::string remote;
    std::vector<std::string> keys;
    std::string typed;
  } cases[] = {
      {"remote on", std::string(kPasteOn), {"\x1b[200~ls\r\x1b[201~"}, "\x1b[200~ls\r\x1b[201~"},
      {"remote off", std::string(kPasteOff), {"\x1b[200~ls\r\x1b[201~"}, "ls\r"},
      {"remote off, markers cut", std::string(kPasteOff), {"a\x1b[20", "0~ls\r\x1b[2", "01~b"}, "als\rb"},
      {"remote off, then on", std::string(kPasteOff) + "\r\n$ " + std::string(kPasteOn), {"\x1b[200~x\x1b[201~"},
       "\x1b[200~x\x1b[201~"},
  };
  for (const Case& c : cases) {
    PasteAttach a;
    a.Remote(pty::kLiveOutput, "$ " + c.remote);
    for (const std::string& k : c.keys) EXPECT_FALSE(attach::processChunk(*a.s, k)) << c.name;
    EXPECT_EQ(a.Screen().find("\x1b[?2004"), std::string::npos) << c.name << ": " << Visible(a.Screen());
    std::string typed;
    for (const protocol::PTYFrame& f : a.End()) {
      if (f.type == pty::kInput) typed += f.payload;
    }
    EXPECT_EQ(Visible(typed), Visible(c.typed)) << c.name;
  }
}

}  // namespace
}  // namespace attach_paste_test
}  // namespace vantel::app::composer
