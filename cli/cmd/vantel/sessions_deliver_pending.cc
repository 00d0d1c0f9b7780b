// Stand-in handlers of `sessions deliver` until its own file lands (which
// deletes this one): the word's flags are checked, then it is not built.
#include "cli/cmd/vantel/sessions_verb.h"

namespace vantel::cmd {

SubPrecheck PrecheckSessionsDeliver(const std::vector<std::string>& args) {
  return GenericSessionsPrecheck("deliver", args);
}

int RunSessionsDeliver(const std::vector<std::string>& args, const SessionsEnv&) {
  if (SubPrecheck p = PrecheckSessionsDeliver(args); p.done) return p.code;
  return SessionsNotBuilt();
}

}  // namespace vantel::cmd
