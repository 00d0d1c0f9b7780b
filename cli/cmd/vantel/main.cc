// vantel: the client of the remote-terminal-session system.
#include "cli/cmd/vantel/cmd_main.h"

int main(int argc, char** argv) { return vantel::cmd::Main(argc, argv); }
