// Stand-in handlers of `sessions rename` until its own file lands (which
// deletes this one): the word's flags are checked, then it is not built.
#include "cli/cmd/vantel/sessions_verb.h"

namespace vantel::cmd {

SubPrecheck PrecheckSessionsRename(const std::vector<std::string>& args) {
  return GenericSessionsPrecheck("rename", args);
}

int RunSessionsRename(const std::vector<std::string>& args, const SessionsEnv&) {
  if (SubPrecheck p = PrecheckSessionsRename(args); p.done) return p.code;
  return SessionsNotBuilt();
}

}  // namespace vantel::cmd
