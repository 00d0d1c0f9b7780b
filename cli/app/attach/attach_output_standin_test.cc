// The output side behind a real stream: a shell on the daemon stand-in's
// pty writes the sequences, the stream part opens and logs in, and what the
// output side draws lands in a pipe.
#include "cli/app/attach/attach_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
namespace attach_output_standin_test {
namespace {

namespace pty = protocol::pty;

class OutputStandinTest : public route::testutil::LoggedInStandin {
 protected:
  void TearDown() override {
    if (s_) CloseConn(*s_);
    if (drain_.joinable()) {
      if (s_ && !ended_) (void)s_->run.drop.RecvFor(std::chrono::seconds(30));
      ::close(out_[1]);
      drain_.join();
      ::close(out_[0]);
    }
    LoggedInStandin::TearDown();
  }

  void Attach(const std::string& sid, std::function<void(AttachSession&)> setup = nullptr) {
    Start(R"("pty":{})");
    s_ = std::make_shared<AttachSession>();
    s_->args.sid = sid;
    s_->args.socket = dir_.Join("no-relay.sock");
    auto st = State();
    s_->args.auth = client_auth::AuthState{.user = st.user, .signers = st.signers, .origin = st.origin};
    s_->stream.wmode.client_id = "p-0123456789abcdef";
    s_->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    s_->stream.hooks.reader = ReadStream;
    ASSERT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    s_->out.out_fd = out_[1];
    if (setup) setup(*s_);
    drain_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = ::read(out_[0], buf, sizeof buf)) > 0;) {
        std::lock_guard lk(mu_);
        drawn_.append(buf, static_cast<std::size_t>(n));
      }
    });
    ASSERT_FALSE(FirstAttach(s_));
    ASSERT_TRUE(Eventually([&] { return Drawn().find("$ ") != std::string::npos; })) << Drawn();
  }

  std::string Drawn() {
    std::lock_guard lk(mu_);
    return drawn_;
  }

  // The input frames the daemon read, in order.
  std::vector<std::string> Inputs() { return standin_->FramesIn(pty::kInput); }

  // Waits (generously) for pred, polling.
  template <class Pred>
  static bool Eventually(Pred pred) {
    for (int i = 0; i < 600; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }

  std::shared_ptr<AttachSession> s_;
  bool ended_ = false;  // the end was taken already
  int out_[2] = {-1, -1};
  std::thread drain_;
  std::mutex mu_;
  std::string drawn_;
};

TEST_F(OutputStandinTest, ShellOutputIsCleanedAndModesHealed) {
  Attach("s1");
  SendInput(*s_, "echo hi\r");
  ASSERT_TRUE(Eventually([&] { return Drawn().find("\r\nhi\r\n") != std::string::npos; })) << Drawn();

  // The remote title never reaches the terminal.
  SendInput(*s_, "printf '\\033]2;evil\\007'; echo done1\r");
  ASSERT_TRUE(Eventually([&] { return Drawn().find("\r\ndone1") != std::string::npos; })) << Drawn();
  EXPECT_EQ(Drawn().find("\x1b]2;evil"), std::string::npos);

  // A full-screen program that leaves with kitty keys and the mouse on: both
  // are undone right after its leave, before anything else it wrote.
  SendInput(*s_, "printf '\\033[?1049h\\033[>1u\\033[?1000h'\r");
  ASSERT_TRUE(Eventually([&] { return s_->out.mouse_detect.On(); }));
  SendInput(*s_, "printf '\\033[?1049lafter'\r");
  const std::string healed = "\x1b[?1049l\x1b[<9999u\x1b[?9l\x1b[?1000l\x1b[?1002l";
  ASSERT_TRUE(Eventually([&] { return Drawn().find(healed) != std::string::npos; })) << Drawn();
  const std::string drawn = Drawn();
  EXPECT_LT(drawn.find(healed), drawn.find("after", drawn.find(healed)));
  EXPECT_FALSE(s_->out.mouse_detect.On());
}

TEST_F(OutputStandinTest, ColourQueryAnsweredAsInput) {
  Attach("s2", [](AttachSession& s) { s.args.term_colors.bg = "rgb:1212/3434/5656"; });
  SendInput(*s_, "printf '\\033]11;?\\007'; echo done2\r");
  // The answer is typed into the pty while the command line still runs, so
  // the line discipline may echo it (as ^[]11;…^G) just before the output:
  // the output is the second "done2", after the one in the echoed command.
  ASSERT_TRUE(Eventually([&] {
    const std::string d = Drawn();
    const std::size_t first = d.find("done2");
    return first != std::string::npos && d.find("done2", first + 1) != std::string::npos;
  })) << Drawn();
  EXPECT_EQ(Drawn().find("\x1b]11;?"), std::string::npos);
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& in : Inputs()) {
      if (in == "\x1b]11;rgb:1212/3434/5656\x07") return true;
    }
    return false;
  }));
}

TEST_F(OutputStandinTest, ShellExitEndsTheStreamClosed) {
  Attach("s3");
  SendInput(*s_, "exit\r");
  std::optional<DropEvent> ev = s_->run.drop.RecvFor(std::chrono::seconds(30));
  ASSERT_TRUE(ev.has_value());
  EXPECT_TRUE(ev->closed);
  EXPECT_FALSE(ev->reason.empty());
  ended_ = true;
}

}  // namespace
}  // namespace attach_output_standin_test
}  // namespace vantel::app::attach
