#include "cli/verbs/sessions/sessions_harness.h"

#include <unistd.h>

#include <climits>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions/sessions_new.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/harness_host.h"

namespace vantel::verbs::sessions {
namespace {

constexpr std::string_view kHarnessPattern = "^[a-z0-9][a-z0-9._-]{0,31}$";

// Fills the request; a failure is the usage failure's message.
std::optional<std::string> BuildHarnessRequest(HarnessForm& f, bool clear) {
  const std::string& typed = f.a.positional[1];
  std::optional<std::string> name = protocol::HarnessName(typed);
  if (!name) {
    return base::Sprintf("harness %q does not match %s (for example claude-code, codex, grok)", typed,
                         kHarnessPattern);
  }
  f.req.sid = "-";
  f.req.harness = *name;
  f.req.clear = clear;
  if (!clear) {
    f.req.session_id = f.a.positional[2];
    f.req.start_dir = AbsoluteAgainstCaller(f.a.String("start-dir"));
    f.req.transcript = AbsoluteAgainstCaller(f.a.String("transcript"));
  }
  if (base::Error err = protocol::Validate(f.req)) return err.Text();
  return std::nullopt;
}

std::optional<std::string> HarnessFormError(HarnessForm& f) {
  const std::set<std::string> given = FlagsSet(*f.a.fs);
  const bool clear = f.a.Bool("clear");
  const std::size_t n = f.a.positional.size();
  if (n < 2) return "needs <addr> <harness> and a <session-id> --start-dir <dir>, or --clear";
  if (clear && n != 2) return base::Sprintf("--clear takes no session id, got %d arguments", int(n));
  if (!clear && n != 3) return std::string("needs a <session-id>, or --clear");
  if (given.count("start-dir") && f.a.String("start-dir").empty()) return std::string("--start-dir is empty");
  if (given.count("transcript") && f.a.String("transcript").empty()) return std::string("--transcript is empty");
  if (clear && (given.count("start-dir") || given.count("transcript"))) {
    return std::string("--clear takes no --start-dir or --transcript");
  }
  if (!clear && !given.count("start-dir")) return std::string("--start-dir is required with a session id");
  return BuildHarnessRequest(f, clear);
}

}  // namespace

std::string AbsoluteAgainstCaller(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::string(path);
  return base::filepath::Clean(std::string(buf) + "/" + std::string(path));
}

HarnessForm ParseSessionsHarness(const std::vector<std::string>& args) {
  HarnessForm f{.a = sessions_io::ParseSessionsArgs("harness", args)};
  if (f.a.stop) return f;
  if (std::optional<std::string> why = HarnessFormError(f)) {
    f.a.Fail("sessions harness: " + *why);
    return f;
  }
  f.address = f.a.positional[0];
  return f;
}

sessions_io::SubPrecheck PrecheckSessionsHarness(const std::vector<std::string>& args) {
  HarnessForm f = ParseSessionsHarness(args);
  return {f.a.stop, f.a.code};
}

int RunSessionsHarness(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  HarnessForm f = ParseSessionsHarness(args);
  if (f.a.stop) return f.a.code;
  sessions_io::TargetInfo t =
      ResolveTargetInfo(*f.a.node, f.a.fs.get(), "harness", f.address,
                        sessions_io::RouteFlagValues{.ssh = f.a.ssh, .quillane = f.a.quillane}, env);
  if (t.done) return t.code;
  f.req.sid = t.info.sid;
  base::Error err = agent_target::AgentControl(protocol::kVerbSessionHarness, f.req, *t.target);
  if (!err) return 0;
  if (err.Text().find("unknown verb") != std::string::npos) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: the gateway's %s predates session.harness; update it\n",
                                                 verb_kit::ProgramName(), build_channel::Names().Daemon));
    return 1;
  }
  (void)verb_kit::Stderr().Write(sessions_io::ChainFailureLine(err));
  return 1;
}

}  // namespace vantel::verbs::sessions
