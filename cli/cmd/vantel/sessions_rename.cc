#include "cli/cmd/vantel/sessions_rename.h"

#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "cli/cmd/vantel/cmd_io.h"
#include "cli/cmd/vantel/cmd_tree.h"

namespace vantel::cmd {

RenameArgs PrecheckSessionsRename(const std::vector<std::string>& args) {
  RenameArgs r{.a = ParseSessionsArgs("rename", args)};
  SessionsArgs& a = r.a;
  if (a.stop) return r;
  const bool automatic = a.Bool("auto");
  const std::size_t want = automatic ? 1 : 2;
  if (a.positional.size() != want) {
    a.Fail(base::Sprintf("sessions rename: takes <addr> <name>, or --auto <addr>; got %d arguments",
                         int(a.positional.size())));
    return r;
  }
  r.address = a.positional[0];
  if (!automatic) {
    r.name = a.positional[1];
    if (base::strings::TrimSpace(r.name).empty()) a.Fail("sessions rename: an empty name — use --auto to clear it");
  }
  return r;
}

int RenameFailureLine(std::string_view text) {
  (void)Stderr().Write(base::Sprintf("%s: sessions rename: %s\n", ProgramName(), WithoutProgram(text)));
  return 1;
}

}  // namespace vantel::cmd
