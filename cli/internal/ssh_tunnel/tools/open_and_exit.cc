// Test tool: opens a tunnel to the socket named by its argument and returns
// from main without closing it, for the test that the exit closes it.
#include <cstdio>

#include "cli/internal/ssh_tunnel/ssh_tunnel.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto conn = vantel::ssh_tunnel::OpenContext(vantel::base::Background(), "box", argv[1], "", "");
  if (!conn.ok()) {
    std::fprintf(stderr, "%s\n", conn.error().Text().c_str());
    return 1;
  }
  return 0;
}
