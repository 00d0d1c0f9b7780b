// Stand-in handlers of `sessions new` until its own file lands (which
// deletes this one): the word's flags are checked, then it is not built.
#include "cli/cmd/vantel/sessions_verb.h"

namespace vantel::cmd {

SubPrecheck PrecheckSessionsNew(const std::vector<std::string>& args) {
  return GenericSessionsPrecheck("new", args);
}

int RunSessionsNew(const std::vector<std::string>& args, const SessionsEnv&) {
  if (SubPrecheck p = PrecheckSessionsNew(args); p.done) return p.code;
  return SessionsNotBuilt();
}

}  // namespace vantel::cmd
