// vantel: the client of the remote-terminal-session system.
#include "base/signals.h"
#include "cli/cmd/vantel/cmd_main.h"

int main(int argc, char** argv) {
  // A closed pipe or socket is an error to handle, not a death; standard
  // output alone still ends the program by SIGPIPE (cmd_io).
  vantel::base::IgnoreSigpipe();
  return vantel::cmd::Main(argc, argv);
}
