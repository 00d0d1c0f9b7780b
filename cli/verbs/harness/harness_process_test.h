// The harness verbs as whole processes: SessionsProcess's private HOME
// (local enrolled for alice, TZ=UTC) with the daemon stand-in keeping
// harnesses (its "harness.*" control entry) on the local socket.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::harness::testing {

class HarnessProcess : public verb_kit::testing::SessionsProcess {
 protected:
  // The stand-in with the harness store's reply (its harnesses, quota,
  // agents, scripted answers), alice's login with `login_result` (empty for
  // none) and the daemon version.
  void StartHarnesses(const std::string& reply, const std::string& login_result = "",
                      const std::string& version = "v0.5.0") {
    std::string login = R"("login":{"users":{"alice":{"enrolled":[")" + client_auth::testkeys::PubLine(key_) + R"("]}})";
    if (!login_result.empty()) login += R"(,"result":)" + login_result;
    daemon_ = client_auth::testkeys::StartStandin(R"({"auth":"required","daemon_version":")" + version + R"(",)" +
                                                  login + R"(},"control":{"harness.*":{"reply":)" + reply + "}}}");
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }

  // A run left going: its standard output and error are piped.
  base::Process Start(const std::vector<std::string>& args) const {
    base::ProcessSpec launch = Launch(args);
    launch.out = base::Stdio::Pipe();
    launch.err = base::Stdio::Pipe();
    base::Result<base::Process> child = base::Spawn(launch);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().Text());
    return std::move(*child);
  }

  // What a started run printed and its exit code (-1 when a signal ended
  // the program itself).
  verb_kit::testing::RunOutcome Finish(base::Process& child) const {
    base::Result<std::string> out = base::ReadAll(*child.stdout_pipe());
    base::Result<std::string> err = base::ReadAll(*child.stderr_pipe());
    base::Result<base::ExitStatus> st = child.WaitFor(verb_kit::testing::kProgramWait);
    EXPECT_TRUE(st.ok());
    return {st.ok() && st->exited() ? st->code : -1, out.ok() ? *out : "", err.ok() ? *err : ""};
  }

  // The payloads of the control requests of one verb, as compact JSON.
  std::vector<std::string> Payloads(const std::string& verb) const {
    std::vector<std::string> out;
    for (const standin::FrameLogLine& l : Requests(verb)) {
      const base::json::Value* p = l.json.Find("payload");
      base::Result<std::string> enc = p != nullptr ? base::json::Marshal(*p) : base::Result<std::string>("");
      out.push_back(enc.ok() ? *enc : "");
    }
    return out;
  }

  // Waits (a generous bound) until the stand-in has read count requests of
  // the verb.
  bool WaitForRequests(const std::string& verb, std::size_t count = 1) const {
    return vantel::testing::Eventually([&] { return Requests(verb).size() >= count; });
  }
};

}  // namespace vantel::verbs::harness::testing
