// The harness attach as a whole process on a real terminal: a private tmux
// server's 80 x 24 pane runs the built program with alice's key, enrolled
// as "laptop", against the daemon stand-in (v0.5.0) keeping harness
// 2025-01-01-demo/web on /bin/sh (PS1='$ ').
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::harness_attach::testing {

using vantel::testing::Eventually;
using verb_kit::testing::Prog;

inline constexpr char kRef[] = "2025-01-01-demo/web";

// A shell harness's record, with further members (replay_frames…).
inline std::string ShellHarness(const std::string& more = "") {
  return R"({"harness":"2025-01-01-demo/web","state":"running","program":["/bin/sh"],"env":{"PS1":"$ "})" +
         (more.empty() ? "" : "," + more) + "}";
}

class HarnessAttachTmux : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    SessionsProcess::SetUp();
  }

  // The stand-in keeping the harnesses (a JSON list), with further members
  // of the harness store ("take":true…).
  void StartHarnesses(const std::string& harnesses = "[" + ShellHarness() + "]", const std::string& more = "") {
    StartScenario(R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
                  client_auth::testkeys::PubLine(key_) + R"( laptop"]}}},"control":{"harness.*":{"reply":{"harnesses":)" +
                  harnesses + (more.empty() ? "" : "," + more) + "}}}}");
  }

  // `harness attach` and args in a pane; its standard error goes to a file
  // (Stderr()), and `then` runs in the pane after it ends.
  std::unique_ptr<verb_kit::testing::TmuxRun> Attach(const std::vector<std::string>& args = {kRef},
                                                     const std::vector<std::string>& env = {},
                                                     const std::string& then = "", int n = 0,
                                                     const std::string& before = "") {
    std::vector<std::string> words = {"-i", key_, "harness", "attach"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> all = {"TZ=UTC", "VANTEL_STATE_DIR=" + home_.Join("state")};
    all.insert(all.end(), env.begin(), env.end());
    auto run = std::make_unique<verb_kit::testing::TmuxRun>(
        home_.path(), words, all,
        verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24, .then = then, .before = before,
                                                 .stderr_path = StderrPath(n)});
    EXPECT_TRUE(run->started());
    return run;
  }
  // A pane's wait, before the program, for Go(): so that a pipe of its
  // output can begin first.
  std::string WaitForGo() const { return "while [ ! -e " + base::strings::ShellQuote(home_.Join("go")) + " ]; do sleep 0.05; done"; }
  void Go() const { ASSERT_FALSE(base::WriteFile(home_.Join("go"), "", 0600)); }
  std::string StderrPath(int n = 0) const { return home_.Join("attach" + std::to_string(n) + ".err"); }
  std::string Stderr(int n = 0) const { return vantel::testing::ReadFileOrEmpty(StderrPath(n)); }

  // The terminal frames of a type the client sent, payloads in order.
  std::vector<std::string> Sent(std::uint8_t type, std::int64_t conn = 0) const {
    std::vector<std::string> out;
    for (const standin::FrameLogLine& l : Log()) {
      const std::string& p = l.payload();
      if (l.kind == "frame" && l.dir == "in" && !p.empty() && static_cast<std::uint8_t>(p[0]) == type &&
          (conn == 0 || l.conn == conn)) {
        out.push_back(p.substr(1));
      }
    }
    return out;
  }
  // The harness init lines the stand-in read, decoded, in order.
  std::vector<base::json::Value> InitLines() const {
    std::vector<base::json::Value> out;
    for (const standin::FrameLogLine& l : Log()) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"harness\"") != std::string::npos) {
        out.push_back(l.json);
      }
    }
    return out;
  }
  // The connection numbers of the harness init lines, in order.
  std::vector<std::int64_t> AttachConns() const {
    std::vector<std::int64_t> out;
    for (const standin::FrameLogLine& l : Log()) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"harness\"") != std::string::npos) {
        out.push_back(l.conn);
      }
    }
    return out;
  }
  // The offsets at which the stand-in's attach streams ended, in order.
  std::vector<std::int64_t> EndOffsets() const {
    const std::string prefix = "harness attach end " + std::string(kRef) + " offset ";
    std::vector<std::int64_t> out;
    for (const standin::FrameLogLine& l : Log()) {
      if (l.kind == "note" && l.note.starts_with(prefix)) out.push_back(std::stoll(l.note.substr(prefix.size())));
    }
    return out;
  }
  void Command(const std::string& line) const { ASSERT_FALSE(daemon_->Command(line)) << line; }
};

// A 16-bit big-endian pair, as a resize frame carries it.
inline std::string Size(int cols, int rows) {
  return {static_cast<char>(cols >> 8), static_cast<char>(cols & 0xFF), static_cast<char>(rows >> 8),
          static_cast<char>(rows & 0xFF)};
}

// Counts the times needle occurs in text.
inline int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace vantel::app::harness_attach::testing
