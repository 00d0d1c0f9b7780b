// `vantel mcp` and the prompt inbox as whole processes: the message family's
// private HOME and stand-in (message_testutil.h), with a session of this
// account that VANTEL_SID names, served to alice and to this machine's
// tenant user (the local notify target logs in as the latter), and the two
// clients of standin/mcp_client: the official TypeScript SDK (drive.mjs,
// under node) and the raw-bytes driver (raw_driver.py).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/json.h"
#include "base/process.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/verbs/message/message_testutil.h"

namespace vantel::verbs::mcp::testing {

inline constexpr const char* kSid = "0123456789abcdef0123456789abcdef";

inline std::string Prog() { return verb_kit::testing::Prog(); }

// One client process with piped standard input and output: its output read
// as JSON lines, its standard error in a file.
class Driver {
 public:
  Driver(base::ProcessSpec how, std::string err_path) : err_path_(std::move(err_path)) {
    how.in = base::Stdio::Pipe();
    how.out = base::Stdio::Pipe();
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    how.err = base::Stdio::FromFd(err);
    base::Result<base::Process> p = base::Spawn(how);
    ::close(err);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    if (p.ok()) p_.emplace(std::move(*p));
  }

  // The next line of its output as JSON (null at its end or after a minute).
  base::json::Value Next() {
    base::json::Value v;
    const std::optional<std::string> line = NextLine();
    if (!line) return v;
    base::Error err = base::json::Unmarshal(*line, v);
    EXPECT_FALSE(err) << *line;
    return v;
  }
  // The next line of its output, without its line feed.
  std::optional<std::string> NextLine() {
    if (!p_) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait;
    p_->stdout_pipe()->SetReadDeadline(until);
    for (;;) {
      if (const std::size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      base::Result<std::size_t> got = p_->stdout_pipe()->Read(chunk, sizeof chunk);
      if (!got.ok()) return std::nullopt;
      buf_.append(chunk, *got);
    }
  }
  void Say(const std::string& line) {
    if (p_) {
      EXPECT_FALSE(p_->stdin_pipe()->Write(line + "\n"));
    }
  }
  // Its exit code (-1 for a signal or no end within a minute).
  int Finish() {
    if (!p_) return -1;
    (void)p_->stdin_pipe()->Close();
    base::Result<base::ExitStatus> st = p_->WaitFor(verb_kit::testing::kProgramWait);
    EXPECT_TRUE(st.ok());
    return st.ok() && st->exited() ? st->code : -1;
  }
  std::string Err() const { return vantel::testing::ReadFileOrEmpty(err_path_); }

 private:
  std::optional<base::Process> p_;
  std::string err_path_;
  std::string buf_;
};

class MCPProcess : public message::testing::MessageProcess {
 protected:
  // The stand-in with one session (sid kSid) opened by kind ("agent" or
  // "tui"), the in-memory messages of config and a newer daemon's notices.
  void StartTerminal(const std::string& kind, const std::string& config = "{}") {
    const std::string pub = client_auth::testkeys::PubLine(key_);
    StartScenario(R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" + pub +
                  R"("]},")" + agent_target::LocalTenantUser() + R"(":{"enrolled":[")" + pub +
                  R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":")" + kSid + R"(","opened_kind":")" +
                  kind + R"(","alive":true,"state":"live"}]}},"notify.*":{"reply":{"generation":"newer"}},)" +
                  R"("message.*":{"reply":)" + config + "}}}");
  }

  // The program's run inside the terminal: VANTEL_SID set to sid, the state
  // root HOME's.
  base::ProcessSpec Inside(const std::vector<std::string>& args, const std::string& sid = kSid) const {
    base::ProcessSpec how = Launch(args);
    how.env.push_back("VANTEL_SID=" + sid);
    how.unset_env.push_back("XDG_STATE_HOME");
    return how;
  }
  verb_kit::testing::RunOutcome RunInside(const std::vector<std::string>& args, const std::string& sid = kSid) const {
    base::RunResult r =
        base::Run(Inside(args, sid), std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  // The server's command line, as the clients take it.
  std::string ServerArgv() const {
    return *base::json::Marshal(std::vector<std::string>{verb_kit::testing::ProgramBinary(), "-i", key_, "mcp"});
  }
  // A client of standin/mcp_client running the server inside the terminal:
  // "node drive.mjs <scenario>" or "python3 raw_driver.py <scenario>".
  std::unique_ptr<Driver> Client(const std::string& interpreter, const std::string& script,
                                 const std::string& scenario, const std::vector<std::string>& env = {}) const {
    base::ProcessSpec how = Inside({});
    how.argv = {interpreter, vantel::testing::SourceDir() + "/standin/mcp_client/" + script, scenario};
    how.env.push_back("MCP_SERVER_ARGV=" + ServerArgv());
    how.env.insert(how.env.end(), env.begin(), env.end());
    return std::make_unique<Driver>(std::move(how), home_.Join(scenario + ".err"));
  }

  // The hellos of the logins the stand-in saw.
  std::vector<std::string> Hellos() const {
    std::vector<std::string> out;
    for (const standin::FrameLogLine& l : Log()) {
      if (l.dir == "in" && l.kind == "auth" && l.raw.find("\"pubkeys\"") != std::string::npos) out.push_back(l.raw);
    }
    return out;
  }

  // The seen-file of the terminal under HOME's state root.
  std::string SeenFile() const {
    return home_.Join(".local/state/" + std::string(build_channel::Names().Client) + "/mcp_push/" + kSid + "/seen");
  }
};

}  // namespace vantel::verbs::mcp::testing
