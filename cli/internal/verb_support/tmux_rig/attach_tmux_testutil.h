// The shared set-up of the whole-process attach tests: a private HOME whose
// local socket leads to a daemon stand-in serving session s1 on /bin/sh, the
// program run on a real terminal of a private tmux server, and readers of
// what the stand-in logged.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "core/conn_log/conn_log.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::tmux_rig {

// A v0.5.0 daemon that asks for a login, accepts unknown keys, and lists
// session s1, whose pty runs /bin/sh.
inline constexpr char kLocalShellScenario[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";

// A daemon that asks for a login and accepts unknown keys, answers every
// session verb with reply (a JSON object) and runs the pty program pty (a
// JSON object): the daemon of a PairedStandinTmux.
inline std::string PairedScenario(std::string_view reply, std::string_view pty) {
  return R"({"auth": "required", "login": {"unknown_keys": "accept"}, "control": {"session.*": {"reply": )" +
         std::string(reply) + R"(}}, "pty": )" + std::string(pty) + "}";
}

using vantel::testing::Eventually;

// Points the local daemon socket of home at the stand-in and caches user as
// paired on the local gateway, so a run passes the pairing gate at once.
inline void ServeLocalPaired(const std::string& home, const standin::DaemonStandin& daemon, const std::string& user) {
  vantel::testing::ScopedEnv env("HOME", home);
  std::string local_sock;
  ASSERT_TRUE(local_transport::userSocket(local_sock));
  ASSERT_FALSE(base::MkdirAll(local_sock.substr(0, local_sock.rfind('/')), 0700));
  ASSERT_FALSE(base::Symlink(daemon.socket_path(), local_sock));
  client_config::Config cfg;
  ASSERT_FALSE(cfg.AddGatewayUser("local", user));
  cfg.SetGatewayUserPaired("local", user, "SHA256:cached");
  ASSERT_TRUE(client_config::Update(cfg).ok());
}

// A daemon stand-in playing a test's scenario behind the local route of a
// private HOME whose user alice is cached as paired; and a count of the
// frames the client sent it.
// The entries of one event ("attach", "drop"…) in the connection log under
// a state folder (VANTEL_STATE_DIR), oldest first.
inline std::vector<conn_log::Entry> ConnLogEvents(const std::string& state_dir, const std::string& event) {
  std::vector<conn_log::Entry> out;
  const std::string dir = state_dir + "/logs";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    for (const std::string& l : base::strings::Split(vantel::testing::ReadFileOrEmpty(dir + "/" + name), "\n")) {
      conn_log::Entry e;
      if (!l.empty() && base::json::Unmarshal(l, e).ok() && e.event == event) out.push_back(e);
    }
  }
  return out;
}

class PairedStandinTmux : public ::testing::Test {
 protected:
  // Starts the stand-in on scenario and leads home's local route to it.
  void StartPaired(const std::string& scenario) {
    auto d = standin::DaemonStandin::Start({.scenario_json = scenario});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    standin_ = std::move(*d);
    ServeLocalPaired(home_.path(), *standin_, "alice");
  }

  // How many frames of verb the client sent.
  int Count(std::string_view verb) const {
    auto log = standin_->FrameLog();
    int n = 0;
    if (!log.ok()) return 0;
    for (const auto& line : *log) n += line.dir == "in" && line.verb == verb;
    return n;
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> standin_;
};

class LocalShellTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    const std::string user_dir = home_.Join(std::string(build_channel::Names().UserDir));
    const std::string data_dir = user_dir + "/" + std::string(build_channel::Names().UserDataDir);
    ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
    auto daemon =
        standin::DaemonStandin::Start({.scenario_json = Scenario(), .socket_dir = home_.Join("run")});
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);
    ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
  }

  std::string StateDir() const { return home_.Join("state"); }

  // The stand-in's scenario; a test that needs another daemon says so here.
  virtual std::string Scenario() const { return kLocalShellScenario; }

  // The pane's width; a test whose status line is long says so here.
  virtual int PaneCols() const { return 80; }

  // `vantel local -s s1` on a PaneCols() x 24 pane; then, when set, runs in
  // the pane after the program ends; env adds NAME=value settings.
  std::unique_ptr<verb_kit::testing::TmuxRun> Attach(const std::string& then = "", const std::string& stderr_path = "",
                                                     const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{"USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "SHELL=/bin/sh"};
    all.insert(all.end(), env.begin(), env.end());
    auto run = std::make_unique<verb_kit::testing::TmuxRun>(
        home_.path(), std::vector<std::string>{"local", "-s", "s1"}, all,
        verb_kit::testing::TmuxOptions{.cols = PaneCols(), .rows = 24, .then = then, .stderr_path = stderr_path});
    EXPECT_TRUE(run->started());
    return run;
  }

  // The attach with a line of its own on the shell's screen
  // ("shell-screen-mark"), then command typed into the composer and Enter.
  std::unique_ptr<verb_kit::testing::TmuxRun> AttachAndCompose(const std::string& command) {
    auto run = Attach();
    EXPECT_TRUE(vantel::testing::Eventually([&] { return run->Screen().find("$ ") != std::string::npos; }))
        << run->Screen();
    EXPECT_TRUE(run->SendKeys({"-l", "echo shell-screen-mark"}));
    EXPECT_TRUE(run->SendKeys({"Enter"}));
    EXPECT_TRUE(run->WaitForScreen("\nshell-screen-mark")) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"C-]"}));
    EXPECT_TRUE(vantel::testing::Eventually([&] { return run->Screen().find("❯") != std::string::npos; }))
        << run->Screen();
    EXPECT_TRUE(run->SendKeys({"-l", command}));
    EXPECT_TRUE(run->SendKeys({"Enter"}));
    return run;
  }

  // `vantel local -s s1` from home, keeping its state in state, on a
  // cols x rows pane; its stderr goes to stderr_path when set; extra_env is
  // added to its environment.
  std::unique_ptr<verb_kit::testing::TmuxRun> AttachFrom(const std::string& home, const std::string& state, int cols,
                                                         int rows, const std::string& stderr_path = "",
                                                         const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env{"USER=dev", "VANTEL_STATE_DIR=" + state, "SHELL=/bin/sh"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto run = std::make_unique<verb_kit::testing::TmuxRun>(
        home, std::vector<std::string>{"local", "-s", "s1"}, env,
        verb_kit::testing::TmuxOptions{.cols = cols, .rows = rows, .stderr_path = stderr_path});
    EXPECT_TRUE(run->started());
    return run;
  }

  // Ctrl+], then, once the composer is open, the line and Enter.
  static void Compose(verb_kit::testing::TmuxRun& run, const std::string& line) {
    run.SendKeys({"C-]"});
    EXPECT_TRUE(vantel::testing::Eventually([&] { return run.Screen().find("❯") != std::string::npos; }))
        << run.Screen();
    run.SendKeys({"-l", line});
    run.SendKeys({"Enter"});
  }
  // The line and Enter in the composer that is open.
  static void Submit(verb_kit::testing::TmuxRun& run, const std::string& line) {
    run.SendKeys({"-l", line});
    run.SendKeys({"Enter"});
  }

  // The payloads of the control requests of verb the client sent.
  std::vector<std::string> Sent(const std::string& verb) {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in" && l.verb == verb) out.push_back(l.raw);
    }
    return out;
  }

  // Whether the stand-in has logged note.
  bool Noted(const std::string& note) {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "note" && l.note == note) return true;
    }
    return false;
  }

  // The connection log's entries of one event ("attach", "picker"…), oldest
  // first.
  std::vector<conn_log::Entry> LoggedEvents(const std::string& event) const {
    return ConnLogEvents(StateDir(), event);
  }

  // The pty init lines the stand-in read, in order.
  std::vector<std::string> PtyInitLines() const {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos) out.push_back(l.raw);
    }
    return out;
  }

  // The notes the stand-in logged, in order.
  std::vector<std::string> Notes() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (!l.note.empty()) out.push_back(l.note);
    }
    return out;
  }

  // The resizes the stand-in read, as "COLSxROWS", in order.
  std::vector<std::string> Resizes() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      const std::string& p = l.payload();
      if (l.kind != "frame" || l.dir != "in" || p.size() != 5 || p[0] != protocol::pty::kResize) continue;
      auto u16 = [&](int i) { return (static_cast<unsigned char>(p[i]) << 8) | static_cast<unsigned char>(p[i + 1]); };
      out.push_back(std::to_string(u16(1)) + "x" + std::to_string(u16(3)));
    }
    return out;
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

// Session s1 of a stand-in, an interactive /bin/sh showing Prompt(), whose
// user alice is cached as paired on the local gateway; and readers of the
// terminal frames the client sent.
class PairedShellTmux : public ::testing::Test {
 protected:
  // The shell's prompt.
  virtual std::string Prompt() const = 0;
  // The daemon's version; empty: the stand-in names none.
  virtual std::string DaemonVersion() const { return "v0.5.0"; }

  void SetUp() override {
    const std::string version =
        DaemonVersion().empty() ? std::string() : R"("daemon_version": ")" + DaemonVersion() + R"(",)";
    std::string prompt;
    base::json::AppendQuoted(prompt, Prompt());
    auto d = standin::DaemonStandin::Start({.scenario_json = R"({"auth": "required",
        "login": {"unknown_keys": "accept"},)" + version + R"(
        "control": {"session.*": {"reply": {"sessions": [
          {"sid": "s1", "name": "shell", "name_source": "auto", "cols": 80, "rows": 24, "state": "running",
           "alive": true}]}}},
        "pty": {"program": ["/bin/sh", "-i"], "env": {"PS1": )" + prompt + "}}}"});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    standin_ = std::move(*d);
    ServeLocalPaired(home_.path(), *standin_, "alice");
  }

  // The run's state folder (records and connection log), given to it and
  // to the checks made here.
  std::string State() const { return home_.path() + "/state"; }
  std::vector<std::string> Env() const { return {"VANTEL_STATE_DIR=" + State()}; }

  // The terminal frames the client sent, in order, as "type:payload".
  std::vector<std::string> SentFrames() {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind != "frame" || l.dir != "in" || l.payload().empty()) continue;
      out.push_back(std::to_string(static_cast<unsigned char>(l.payload()[0])) + ":" + l.payload().substr(1));
    }
    return out;
  }
  // Waits (generously) until the client has sent a frame of that form.
  bool WaitSent(const std::string& frame) {
    return Eventually([&] {
      const std::vector<std::string> sent = SentFrames();
      return std::find(sent.begin(), sent.end(), frame) != sent.end();
    });
  }
  int CountSent(const std::string& frame) {
    const std::vector<std::string> sent = SentFrames();
    return static_cast<int>(std::count(sent.begin(), sent.end(), frame));
  }
  // Ends the shell: the attach comes back to the picker, which q ends.
  static void ExitThroughThePicker(verb_kit::testing::TmuxRun& run) {
    ASSERT_TRUE(run.SendKeys({"exit", "Enter"}));
    ASSERT_TRUE(run.WaitForScreen("new session (n)")) << run.Screen();
    ASSERT_TRUE(run.SendKeys({"q"}));
    EXPECT_NE(run.WaitForExit(), -1) << run.Screen();
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> standin_;
};

}  // namespace vantel::tmux_rig
