// An attach connected in-process to a shell on the daemon stand-in, its
// daemon at a chosen version: the real stream part opens and logs in, the
// output side draws into a pipe the fixture reads, and the stand-in's log
// tells what reached the daemon.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/wait_testutil.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::app::testutil {

class AttachedOnStandin : public route::testutil::LoggedInStandin {
 protected:
  void TearDown() override {
    if (s_) attach::CloseConn(*s_);
    if (drain_.joinable()) {
      ::close(out_[1]);
      drain_.join();
      ::close(out_[0]);
    }
    LoggedInStandin::TearDown();
  }

  // Starts the stand-in with its daemon at version and attaches s1.
  void Attach(const std::string& version) {
    std::string scenario = Scenario(R"("pty":{})");
    const std::string stamped = R"("daemon_version":"v0.5.0")";
    scenario.replace(scenario.find(stamped), stamped.size(), R"("daemon_version":")" + version + "\"");
    StartOn(scenario);
    if (HasFatalFailure()) return;
    NewSession();
    Connect();
  }

  // Starts the stand-in on scenario; the local route leads to it.
  void StartOn(const std::string& scenario) {
    standin_ = client_auth::testkeys::StartStandin(scenario);
    ASSERT_TRUE(standin_);
    route::SelectRoute(route::NewLocal(standin_->socket_path()));
  }

  // A session for s1 logged in as the fixture's user, its terminal 80x24,
  // its stream read by the real reader; not yet connected.
  void NewSession() {
    s_ = std::make_shared<attach::AttachSession>();
    s_->args.sid = "s1";
    s_->args.socket = dir_.Join("no-relay.sock");
    auto st = State();
    s_->args.auth = client_auth::AuthState{.user = st.user, .signers = st.signers, .origin = st.origin};
    s_->stream.wmode.client_id = "p-0123456789abcdef";
    s_->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    s_->stream.hooks.reader = attach::ReadStream;
    s_->conn_ev = conn_events::ConnEvents(conn_events::OpenConnLog(LogDir()), "s1");
  }

  // Draws the session's output into the fixture's pipe and attaches it,
  // until the shell's prompt is drawn.
  void Connect() {
    ASSERT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    s_->out.out_fd = out_[1];
    drain_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = ::read(out_[0], buf, sizeof buf)) > 0;) {
        std::lock_guard lk(mu_);
        drawn_.append(buf, static_cast<std::size_t>(n));
      }
    });
    ASSERT_FALSE(FirstAttach(s_));
    ASSERT_TRUE(Eventually([&] { return Drawn().find("$ ") != std::string::npos; }));
  }

  std::string LogDir() const { return dir_.Join("logs"); }

  // What the output side drew so far.
  std::string Drawn() {
    std::lock_guard lk(mu_);
    return drawn_;
  }

  std::vector<standin::FrameLogLine> Logged(std::string_view kind, std::string_view dir) {
    std::vector<standin::FrameLogLine> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (auto& l : *log) {
      if (l.kind == kind && l.dir == dir) out.push_back(l);
    }
    return out;
  }

  // The pty frames the stand-in read ("in") or sent ("out"), type byte first.
  std::vector<std::string> AllFrames(std::string_view dir) {
    std::vector<std::string> out;
    for (const auto& l : Logged("frame", dir)) {
      if (!l.payload().empty()) out.push_back(l.payload());
    }
    return out;
  }

  // The payloads of the frames of one type.
  std::vector<std::string> Frames(std::string_view dir, std::uint8_t type) {
    std::vector<std::string> out;
    for (const std::string& p : AllFrames(dir)) {
      if (static_cast<std::uint8_t>(p[0]) == type) out.push_back(p.substr(1));
    }
    return out;
  }

  // Polls pred for at most a minute: the event itself is waited for.
  template <class Pred>
  static bool Eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    vantel::testing::PollPause pause;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pause();
    }
    return true;
  }

  std::shared_ptr<attach::AttachSession> s_;
  int out_[2] = {-1, -1};
  std::thread drain_;
  std::mutex mu_;
  std::string drawn_;
};

}  // namespace vantel::app::testutil
