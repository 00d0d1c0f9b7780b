#include "cli/cmd/vantel/sessions_stop.h"

#include <string>

#include "base/format.h"
#include "base/json.h"
#include "cli/cmd/vantel/cmd_io.h"
#include "cli/cmd/vantel/cmd_tree.h"
#include "cli/cmd/vantel/status.h"
#include "cli/internal/addr/addr.h"

namespace vantel::cmd {
namespace {

struct StopJSON {
  std::string sid;
  std::string state;
};
VANTEL_JSON(StopJSON, (sid, "sid"), (state, "state"))

}  // namespace

SessionsArgs PrecheckSessionsStop(const std::vector<std::string>& args) {
  SessionsArgs a = ParseSessionsArgs("stop", args);
  if (a.stop) return a;
  if (a.positional.size() != 1) {
    a.Fail(base::Sprintf("sessions stop: takes exactly one <addr>, got %d", int(a.positional.size())));
  }
  return a;
}

int StopVerbSuccess(base::Writer& out, bool json, std::string_view sid, std::string_view state) {
  std::string line;
  if (json) {
    line = base::json::Marshal(StopJSON{std::string(sid), std::string(state)}).value_or("{}");
  } else {
    line = std::string(state == kStopped ? "stopped " : "already stopped ") + std::string(sid);
  }
  line += '\n';
  (void)out.Write(line);
  return 0;
}

int StopFailureLine(std::string_view text) {
  (void)Stderr().Write(base::Sprintf("%s: sessions stop: %s\n", ProgramName(), WithoutProgram(text)));
  return 1;
}

int VerbMatchFailure(std::string_view verb, SessionsArgs& a, std::string_view address, const base::Error& err) {
  if (const addr::ResolveError* re = base::As<addr::ResolveError>(err)) {
    if (re->Part == "session" && base::Is(re->Err, addr::kErrUnknown)) {
      (void)Stderr().Write(base::Sprintf("%s: sessions %s: no such session %s\n", ProgramName(), verb, address));
      return 1;
    }
    return a.Fail(base::Sprintf("sessions %s: %v", verb, err));
  }
  const std::string line = ClassifyChainError(err);
  (void)Stderr().Write(base::Sprintf("%s: sessions %s: %s\n", ProgramName(), verb, WithoutProgram(line)));
  return 1;
}

}  // namespace vantel::cmd
