#include "cli/internal/routes/route/discover_socket.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/wait_testutil.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::route {
namespace discover_socket_test {
namespace {

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

// A host that answers each run from a script, and the runs it saw.
struct ScriptedHost {
  std::vector<SSHRun> answers;
  std::vector<std::vector<std::string>> runs;

  RunSSH Runner() {
    return [this](const std::string& host, const std::vector<std::string>& args) {
      EXPECT_EQ(host, "box");
      runs.push_back(args);
      if (runs.size() > answers.size()) return SSHRun{.output = "", .error = base::MakeError("no more answers")};
      return answers[runs.size() - 1];
    };
  }
};

SSHRun Ok(std::string out) { return SSHRun{.output = std::move(out), .error = {}}; }
SSHRun Fail(std::string out, std::string err = "exit status 1") {
  return SSHRun{.output = std::move(out), .error = base::MakeError(std::move(err))};
}

TEST(DiscoverSocket, AnswersAndFallbacks) {
  const std::vector<std::string> first = {Daemon(), "socket"};
  const std::vector<std::string> second = {"bash", "-lc", Daemon() + " socket"};
  const std::string not_found = "bash: line 1: " + Daemon() + ": command not found\n";
  struct Case {
    std::string name;
    std::vector<SSHRun> answers;
    std::vector<std::vector<std::string>> runs;
    std::string socket;  // empty: an error
    bool used_default;
    std::string error;
  };
  const Case cases[] = {
      {"one path", {Ok("/run/d/local.sock\n")}, {first}, "/run/d/local.sock", false, ""},
      {"login path only", {Fail(not_found, "exit status 127"), Ok("/home/u/d.sock\n")}, {first, second},
       "/home/u/d.sock", false, ""},
      {"no such file", {Fail("sh: /opt/d: No such file or directory"), Ok("/x.sock")}, {first, second}, "/x.sock",
       false, ""},
      {"unknown command", {Fail(Daemon() + ": unknown command \"socket\"\n")}, {first}, DefaultRemoteSocket(), true,
       ""},
      {"unexpected argument after the login run",
       {Fail(not_found, "exit status 127"), Fail("error: unexpected argument 'socket' found")},
       {first, second},
       DefaultRemoteSocket(),
       true,
       ""},
      {"unknown argument in the error text", {Fail("", "exit: unknown argument")}, {first}, DefaultRemoteSocket(),
       true, ""},
      {"two lines", {Ok("/a.sock\n/b.sock\n")}, {first}, "", false,
       Daemon() + " socket answered \"/a.sock\\n/b.sock\\n\", want one absolute path"},
      {"relative", {Ok("d.sock\n")}, {first}, "", false,
       Daemon() + " socket answered \"d.sock\\n\", want one absolute path"},
      {"empty", {Ok("")}, {first}, "", false, Daemon() + " socket answered \"\", want one absolute path"},
      {"ssh refused", {Fail("root@h: Permission denied (publickey).\r\n", "exit status 255")}, {first}, "", false,
       "discover socket on box: exit status 255"},
      {"not found anywhere", {Fail(not_found, "exit status 127"), Fail("bash: d: command not found")},
       {first, second},
       "",
       false,
       "discover socket on box: exit status 1"},
  };
  for (const Case& c : cases) {
    ScriptedHost host{.answers = c.answers, .runs = {}};
    auto r = DiscoverSocket(host.Runner(), "box", "");
    EXPECT_EQ(host.runs, c.runs) << c.name;
    if (c.socket.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->socket, c.socket) << c.name;
    EXPECT_EQ(r->usedDefault, c.used_default) << c.name;
  }
}

TEST(DiscoverSocket, ConfiguredSocketRunsNothing) {
  ScriptedHost host;
  auto r = DiscoverSocket(host.Runner(), "box", "relative.sock");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->socket, "relative.sock");
  EXPECT_FALSE(r->usedDefault);
  EXPECT_TRUE(host.runs.empty());
}

TEST(DiscoverSocket, RunErrorStaysInTheChain) {
  const base::Error cause = base::Error::New("exit status 255");
  RunSSH run = [&](const std::string&, const std::vector<std::string>&) { return SSHRun{.output = "", .error = cause}; };
  auto r = DiscoverSocket(run, "box", "");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), cause));
}

TEST(DefaultRemoteSocket, IsTheChannelRunFolderOnMacOS) {
  EXPECT_EQ(DefaultRemoteSocket(), build_channel::Names().RunDir("darwin") + "/local.sock");
  if (build_channel::Text() == "production") {
    EXPECT_EQ(DefaultRemoteSocket(), "/var/run/ravudid/local.sock");
  }
  EXPECT_EQ(FallbackSocketNote("box", "/s.sock"),
            "box runs a " + Daemon() + " with no `socket` verb — using the default /s.sock, which may be wrong");
}

TEST(Mentions, SearchesOutputThenErrorText) {
  EXPECT_TRUE(mentions(base::Error(), "x command not found", {"nope", "command not found"}));
  EXPECT_TRUE(mentions(base::MakeError("unknown command"), "", {"unknown command"}));
  // The error's text follows the output after one blank.
  EXPECT_TRUE(mentions(base::MakeError("b"), "a", {"a b"}));
  EXPECT_FALSE(mentions(base::Error(), "a", {"a b"}));
  EXPECT_FALSE(mentions(base::Error(), "Unknown Command", {"unknown command"}));
}

TEST(DefaultRunSSH, QuotesEachRemoteArgumentAfterTheAlias) {
  testing::TempDir home;
  testing::ScopedEnv env("HOME", home.path());
  std::vector<std::string> seen;
  ScopedSSHCommand cmd([&](const std::vector<std::string>& argv) {
    seen = argv;
    return SSHRun{.output = "/s.sock\n", .error = {}};
  });
  SSHRun r = defaultRunSSH("-oProxyCommand=x", {"bash", "-lc", Daemon() + " socket", "it's"});
  EXPECT_EQ(r.output, "/s.sock\n");
  const std::vector<std::string> want = {"ssh", "-F", ssh_config::DefaultPath(), "-o", "BatchMode=yes",
                                         "-o", "ConnectTimeout=10", "--", "-oProxyCommand=x", "bash", "-lc",
                                         "'" + Daemon() + " socket'", "'it'\\''s'"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(ssh_config::DefaultPath(), home.path() + "/" + std::string(build_channel::Names().UserDir) + "/ssh_config");
}

TEST(DefaultRunSSH, CombinesOutputAndReportsTheExit) {
  testing::TempDir dir;
  const std::string ssh = dir.Join("ssh");
  ASSERT_FALSE(base::WriteFile(ssh, "#!/bin/sh\necho out\necho err >&2\nexit 3\n", 0700));
  testing::ScopedEnv path("PATH", dir.path());
  SSHRun r = defaultRunSSH("box", {"true"});
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.error.Text(), "exit status 3");

  testing::ScopedEnv none("PATH", dir.Join("nowhere"));
  r = defaultRunSSH("box", {"true"});
  EXPECT_TRUE(base::Is(r.error, base::kExecNotFound)) << r.error.Text();
}

TEST(DefaultRunSSHUntil, KillsWhatSshStartedAtTheDeadline) {
  // ssh hangs, and a child it started holds the output pipe open.
  testing::TempDir dir;
  const std::string ssh = dir.Join("ssh");
  const std::string pid_file = dir.Join("child.pid");
  ASSERT_FALSE(base::WriteFile(ssh, "#!/bin/sh\nsleep 120 &\necho $! > " + pid_file + "\necho asked\nwait\n", 0700));
  testing::ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  SSHRun r = defaultRunSSHUntil("box", {Daemon(), "socket"},
                                std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  EXPECT_TRUE(r.error) << r.output;
  EXPECT_NE(r.output.find("asked"), std::string::npos) << r.output;
  auto pid_text = base::ReadFile(pid_file);
  ASSERT_TRUE(pid_text.ok());
  const pid_t child = static_cast<pid_t>(std::stol(*pid_text));
  EXPECT_TRUE(testing::Eventually([&] { return ::kill(child, 0) != 0; })) << "the child of ssh outlived the run";

  // Without a deadline the run waits for ssh, as defaultRunSSH does.
  ASSERT_FALSE(base::WriteFile(ssh, "#!/bin/sh\necho \"$@\"\n", 0700));
  r = defaultRunSSHUntil("box", {"true"}, base::Deadline{});
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_NE(r.output.find("-- box true"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace discover_socket_test
}  // namespace vantel::route
