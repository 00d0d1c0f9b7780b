// lock-gate-save-loop PATH SECONDS MARK: saves back-off records to PATH over
// and over for SECONDS, each with the failure count going up from 1 and
// last_fail_unix = MARK; the writers of the concurrent-save test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/internal/lock/lock_gate/lock_gate.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lock-gate-save-loop PATH SECONDS MARK\n");
    return 2;
  }
  const std::string path = argv[1];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  const int64_t mark = std::atoll(argv[3]);
  for (int64_t n = 1; std::chrono::steady_clock::now() < until; ++n) {
    if (vantel::base::Error err = vantel::lock_gate::Save(path, {n, mark})) {
      std::fprintf(stderr, "lock-gate-save-loop: %s\n", err.Text().c_str());
      return 1;
    }
  }
  return 0;
}
