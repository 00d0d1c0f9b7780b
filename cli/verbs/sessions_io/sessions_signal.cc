#include "cli/verbs/sessions_io/sessions_signal.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions_io {
namespace {

struct SignalArgs {
  SessionsArgs a;
  std::string address;
  protocol::SessionSignalRequest request;
};

SignalArgs ParseSignal(const std::vector<std::string>& args) {
  SignalArgs r{.a = ParseSessionsArgs("signal", args)};
  SessionsArgs& a = r.a;
  if (a.stop) return r;
  if (a.positional.size() < 2) {
    a.Fail(base::Sprintf("sessions signal: needs <addr> <kind> [text ...] (kinds: %s)", kSignalKinds));
    return r;
  }
  r.address = a.positional[0];
  const std::string& kind = a.positional[1];
  bool known = false;
  for (std::string_view k : base::strings::Fields(kSignalKinds)) known = known || k == kind;
  if (!known) {
    a.Fail(base::Sprintf("sessions signal: unknown kind %q (want one of: %s)", kind, kSignalKinds));
    return r;
  }
  r.request.kind = kind;
  r.request.text = base::strings::Join(std::vector<std::string>(a.positional.begin() + 2, a.positional.end()), " ");
  r.request.notification_type = a.String("notification-type");
  return r;
}

}  // namespace

SubPrecheck PrecheckSessionsSignal(const std::vector<std::string>& args) {
  SignalArgs r = ParseSignal(args);
  return {r.a.stop, r.a.code};
}

int RunSessionsSignal(const std::vector<std::string>& args, const SessionsEnv& env) {
  SignalArgs r = ParseSignal(args);
  if (r.a.stop) return r.a.code;
  TargetInfo t = ResolveTargetInfo(*r.a.node, r.a.fs.get(), "signal", r.address,
                                   {.ssh = r.a.ssh, .quillane = r.a.quillane}, env);
  if (t.done) return t.code;
  r.request.sid = t.info.sid;
  base::Error err = agent_target::AgentControl(protocol::kVerbSessionSignal, r.request, *t.target);
  if (!err) return 0;
  if (err.Text().find("unknown verb") != std::string::npos) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: the gateway's %s predates session.signal; update it\n",
                                                 verb_kit::ProgramName(), build_channel::Names().Daemon));
    return 1;
  }
  (void)verb_kit::Stderr().Write(ChainFailureLine(err));
  return 1;
}

}  // namespace vantel::verbs::sessions_io
