// The notify verbs as whole processes: the sessions fixture's HOME and
// stand-in, with both alice (the box's user) and this machine's user
// enrolled, since the local daemon is reached as the latter; a run under a
// pseudo-terminal that records what reaches the terminal; and the stand-in's
// notifications in either generation.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::notify::testing {

using verb_kit::testing::RunOutcome;

// The session the runs are in, and one it created.
inline constexpr const char* kOwnSID = "5e55104a000000000000000000000001";
inline constexpr const char* kW2SID = "2b2b2b2b000000000000000000000002";

// The program's name in messages.
inline std::string Program() { return verb_kit::testing::Prog(); }

inline std::string Daemon() { return std::string(build_channel::Names().Daemon); }

inline std::string OSUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// A pty run: the exit code, the files behind stdout and stderr, and every
// byte that reached the terminal.
struct PtyOutcome {
  int code = -1;
  std::string out, err, tty;
};

class NotifyProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    SessionsProcess::SetUp();
    verb_kit::testing::EnsureTree();
  }

  // The stand-in: the sessions of sessions_reply, the notifications of
  // notify_reply (the "notify.*" configuration), further control entries,
  // scenario members and members of the login's verdict.
  struct Extra {
    std::string control, members, login_result;
  };
  void Start(const std::string& sessions_reply, const std::string& notify_reply, const Extra& extra = {}) {
    const std::string key = client_auth::testkeys::PubLine(key_);
    StartScenario(R"({"auth":"required","daemon_version":"v0.5.0","unknown_verb":"unknown verb: %s",)"
                  R"("login":{"users":{"alice":{"enrolled":[")" +
                  key + R"("]},")" + OSUser() + R"(":{"enrolled":[")" + key + R"("]}})" +
                  (extra.login_result.empty() ? "" : R"(,"result":)" + extra.login_result) + "}" +
                  (extra.members.empty() ? "" : "," + extra.members) + R"(,"control":{"session.*":{"reply":)" +
                  sessions_reply + R"(},"notify.*":{"reply":)" + notify_reply + "}" +
                  (extra.control.empty() ? "" : "," + extra.control) + "}}");
  }

  // The run with its standard output and error in files and a
  // pseudo-terminal as its controlling terminal, recorded to its end.
  PtyOutcome RunUnderPty(const std::vector<std::string>& args) const {
    const std::string script = home_.Join("pty_record.py");
    EXPECT_FALSE(base::WriteFile(script, kRecorder, 0600));
    PtyOutcome o;
    const std::string out = home_.Join("pty.out"), err = home_.Join("pty.err"), tty = home_.Join("pty.tty");
    base::ProcessSpec how = Launch(args);
    how.argv.insert(how.argv.begin(), {"/usr/bin/python3", script, out, err, tty});
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    o.code = r.error ? -1 : (r.status.exited() ? r.status.code : -1);
    o.out = vantel::testing::ReadFileOrEmpty(out);
    o.err = vantel::testing::ReadFileOrEmpty(err);
    o.tty = vantel::testing::ReadFileOrEmpty(tty);
    EXPECT_EQ(r.err, "") << "the recorder failed";
    return o;
  }

  static bool WaitForLines(const std::string& path, int lines) {
    return vantel::testing::Eventually([&] {
      const std::string text = vantel::testing::ReadFileOrEmpty(path);
      return std::count(text.begin(), text.end(), '\n') >= lines;
    });
  }
  bool WaitForRequests(const std::string& verb, std::size_t count) const {
    return vantel::testing::Eventually([&] { return Requests(verb).size() >= count; });
  }

  // The notes of the hellos the stand-in read, in order.
  std::vector<std::string> HelloOrigins() const {
    std::vector<std::string> out;
    for (const std::string& n : client_auth::testkeys::Notes(*daemon_)) {
      if (n.rfind("hello origin", 0) == 0) out.push_back(n);
    }
    return out;
  }

 private:
  // pty.fork makes the child a session leader with the pty as its
  // controlling terminal; its stdout and stderr then go to files, so that
  // only what it writes to /dev/tty reaches the pty.
  static constexpr const char* kRecorder = R"(import os, pty, sys
out, err, rec = sys.argv[1:4]
argv = sys.argv[4:]
pid, fd = pty.fork()
if pid == 0:
    os.dup2(os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
    os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
    os.execv(argv[0], argv)
data = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
_, status = os.waitpid(pid, 0)
with open(rec, "wb") as f:
    f.write(data)
sys.exit(os.waitstatus_to_exitcode(status))
)";
};

}  // namespace vantel::verbs::notify::testing
