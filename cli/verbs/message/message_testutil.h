// The message family as whole processes: the sessions verbs' private HOME
// (this machine's box "local" enrolled for alice, alice's key, TZ=UTC), the
// daemon stand-in on its local socket serving in-memory messages to that key.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::message::testing {

inline std::string Prog() { return verb_kit::testing::Prog(); }
inline std::string Daemon() { return std::string(build_channel::Names().Daemon); }
// The help page of the verb's words, as a usage failure prints it.
inline std::string Page(const std::vector<std::string>& words) {
  const verb_kit::CmdNode& n = verb_kit::HelpNode(words);
  return verb_kit::RenderVerbHelp(n, verb_kit::NewVerbFlagSet(n).get());
}
inline std::string Golden(const std::string& name) {
  return vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() + "/cli/verbs/message/testdata/" + name);
}
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = base::strings::Split(text, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// An inbox of three messages without a ref: a body of two lines, a body with
// a control byte, and one whose sender is the widest (testdata/inbox.golden).
inline constexpr const char* kThreeMessages = R"({"inbox":[
  {"message":{"v":1,"id":"01J00000000000000000000001","kind":"text","from":{"address":"s:w1"},
              "to":{"address":"d:laptop"},"body":"done?\nsecond line","at":"2025-01-01T00:00:00Z"},"state":"delivered"},
  {"message":{"v":1,"id":"01J00000000000000000000002","kind":"text","from":{"address":"h:2025-01-01-x/agent"},
              "to":{"address":"d:laptop"},"body":"bell\u0007 here","at":"2025-01-01T00:00:01Z"},"state":"read"},
  {"message":{"v":1,"id":"01J00000000000000000000003","kind":"text","from":{"address":"l:2025-01-01-x"},
              "to":{"address":"d:laptop"},"body":"go","at":"2025-01-01T00:00:02Z"},"state":"queued",
   "receipts":[]}]})";

class MessageProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    SessionsProcess::SetUp();
    verb_kit::testing::EnsureTree();
  }

  // The stand-in at version with the in-memory messages of config (the
  // "message.*" reply) and further members of the login ("devices").
  void StartMessages(const std::string& config = "{}", const std::string& version = "v0.5.0",
                     const std::string& login_members = "") {
    StartScenario(R"({"auth":"required","daemon_version":")" + version +
                  R"(","login":{"users":{"alice":{"enrolled":[")" + client_auth::testkeys::PubLine(key_) +
                  R"("]}})" + (login_members.empty() ? "" : "," + login_members) +
                  R"(},"control":{"message.*":{"reply":)" + config + "}}}");
  }

  // One run whose standard output is /dev/full: its exit code (-1 for a
  // signal) and what it wrote on standard error.
  std::pair<int, std::string> RunToFullDevice(const std::vector<std::string>& args) const {
    const std::string err_path = home_.Join("full.err");
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    base::ProcessSpec how = Launch(args);
    how.out = base::Stdio::FromFd(full);
    how.err = base::Stdio::FromFd(err);
    base::Result<base::Process> p = base::Spawn(how);
    ::close(full);
    ::close(err);
    if (!p.ok()) return {-1, p.error().Text()};
    base::Result<base::ExitStatus> st = p->WaitFor(std::chrono::seconds(60));
    const int code = st.ok() && st->exited() ? st->code : -1;
    return {code, vantel::testing::ReadFileOrEmpty(err_path)};
  }

  // Runs that are usage failures: exit 2, nothing on standard output, err
  // on standard error.
  struct UsageCase {
    std::vector<std::string> args;
    std::string err;
  };
  void ExpectUsageFailures(const std::vector<UsageCase>& cases) const {
    for (const UsageCase& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      verb_kit::testing::RunOutcome r = Run(c.args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }

  // Waits until the stand-in has logged a request of verb.
  bool WaitForRequest(const std::string& verb, std::size_t count = 1) const {
    return vantel::testing::Eventually([&] { return Requests(verb).size() >= count; });
  }
};

}  // namespace vantel::verbs::message::testing
