// Test tool: opens a tunnel to the socket named by its first argument and
// returns from main without closing it, for the test that the exit closes
// it. With a second argument "racing", a thread keeps opening and closing
// tunnels while the program ends, as a poll due at the exit does.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const std::string socket = argv[1];
  auto conn = vantel::ssh_tunnel::OpenContext(vantel::base::Background(), "box", socket, "", "");
  if (!conn.ok()) {
    std::fprintf(stderr, "%s\n", conn.error().Text().c_str());
    return 1;
  }
  if (argc == 3 && std::string(argv[2]) == "racing") {
    std::thread([socket] {
      for (;;) {
        auto c = vantel::ssh_tunnel::OpenContext(vantel::base::Background(), "box", socket, "", "");
        if (c.ok()) (void)(*c)->Close();
      }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
