// Stand-in handlers of `sessions stop` until its own file lands (which
// deletes this one): the word's flags are checked, then it is not built.
#include "cli/cmd/vantel/sessions_verb.h"

namespace vantel::cmd {

SubPrecheck PrecheckSessionsStop(const std::vector<std::string>& args) {
  return GenericSessionsPrecheck("stop", args);
}

int RunSessionsStop(const std::vector<std::string>& args, const SessionsEnv&) {
  if (SubPrecheck p = PrecheckSessionsStop(args); p.done) return p.code;
  return SessionsNotBuilt();
}

}  // namespace vantel::cmd
