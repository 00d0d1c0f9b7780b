// vantel: the client of the remote-terminal-session system.
#include <openssl/crypto.h>

#include "base/signals.h"
#include "cli/cmd/vantel/cmd_main.h"
#include "core/extension/trust.h"

int main(int argc, char** argv) {
  // A closed pipe or socket is an error to handle, not a death; standard
  // output alone still ends the program by SIGPIPE (cmd_io).
  vantel::base::IgnoreSigpipe();
  // libcrypto frees its providers, name tables and error strings at exit
  // unless told not to: a tenth of a `vantel sessions`, spent on memory the
  // exit gives back anyway. Nothing else of it is set up here; the first
  // use does that as before.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // A build whose release key does not parse could trust no extension.
  if (!vantel::extension::ReleaseKeyStartup()) return 1;
  return vantel::cmd::Main(argc, argv);
}
