// Stand-in handlers of `sessions purge` until its own file lands (which
// deletes this one): the word's flags are checked, then it is not built.
#include "cli/cmd/vantel/sessions_verb.h"

namespace vantel::cmd {

SubPrecheck PrecheckSessionsPurge(const std::vector<std::string>& args) {
  return GenericSessionsPrecheck("purge", args);
}

int RunSessionsPurge(const std::vector<std::string>& args, const SessionsEnv&) {
  if (SubPrecheck p = PrecheckSessionsPurge(args); p.done) return p.code;
  return SessionsNotBuilt();
}

}  // namespace vantel::cmd
