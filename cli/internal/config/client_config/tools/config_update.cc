// vantel_config_update: loads the configuration of $HOME once and saves it N
// times, each time after setting one more trell_launch entry of its own
// ("PREFIX-<i>"), trying a save again while the lock is held too long. A
// test tool for concurrent saves; --hold SECONDS instead
// takes the configuration lock, prints "locked" and keeps it that long.
//
//   vantel_config_update PREFIX N
//   vantel_config_update --hold SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/fd.h"
#include "base/format.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace cc = vantel::client_config;
namespace base = vantel::base;

namespace {

int usage() {
  std::fputs("usage: vantel_config_update PREFIX N | --hold SECONDS\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string first = argv[1];
  const int n = std::atoi(argv[2]);
  if (first == "--hold") {
    base::Error err = cc::withConfigLock(cc::DefaultPath(), [n]() -> base::Error {
      std::fputs("locked\n", stdout);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(n));
      return {};
    });
    if (err) std::fprintf(stderr, "vantel_config_update: %s\n", err.Text().c_str());
    return err ? 1 : 0;
  }
  if (first.empty() || n <= 0) return usage();
  cc::Config config;
  if (base::Error err = cc::Load(config); err && !base::Is(err, base::kNotExist)) {
    std::fprintf(stderr, "vantel_config_update: %s\n", err.Text().c_str());
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    config.SetTrellLaunch(base::Sprintf("%s-%d", first, i), base::Sprintf("run %d", i));
    base::Result<cc::UpdateResult> res = cc::Update(config);
    // Eight of these contend for the lock, and on a starved machine one can
    // wait out the lock's 5 s behind the others: that update was refused,
    // not lost, and is tried again (what is tested is that none is lost).
    for (int tries = 1; !res.ok() && base::Is(res.error(), cc::kErrConfigLocked) && tries < 20; ++tries) {
      res = cc::Update(config);
    }
    if (!res.ok()) {
      std::fprintf(stderr, "vantel_config_update: %s\n", res.error().Text().c_str());
      return 1;
    }
  }
  return 0;
}
