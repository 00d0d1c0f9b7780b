// vantel: the client of the remote-terminal-session system.
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kUsage =
    "vantel: the client of ravudid, the daemon that owns terminal sessions on a box.\n"
    "\n"
    "Usage:\n"
    "  vantel [<box>] [flags]     open the interactive client\n"
    "  vantel <verb> [args]       run one verb and exit\n"
    "\n"
    "Run \"vantel <verb> --help\" for a verb's page.\n";
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-help") == 0 ||
        std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::fputs("vantel: not available in this build\n", stderr);
  return 1;
}
