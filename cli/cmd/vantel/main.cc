// vantel: the client of the remote-terminal-session system.
#include <optional>

#include "base/signals.h"
#include "cli/internal/config/update_check/update_check.h"
#include "cli/cmd/vantel/cmd_main.h"
#include "core/extension/trust.h"

int main(int argc, char** argv) {
  // A closed pipe or socket is an error to handle, not a death; standard
  // output alone still ends the program by SIGPIPE (cmd_io).
  vantel::base::IgnoreSigpipe();
  // An attach's background update check, made in a child of its own.
  if (const std::optional<int> code = vantel::update_check::RunAsChild()) return *code;
  // libcrypto is loaded and set up by its first use (base/late_load.h),
  // not here: most verbs never use it.
  // A build whose release key does not parse could trust no extension.
  if (!vantel::extension::ReleaseKeyStartup()) return 1;
  return vantel::cmd::Main(argc, argv);
}
