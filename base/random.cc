#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "base/fd.h"

namespace vantel::base {

Error RandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(p + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SyscallError("getrandom", errno);
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

std::string RandomDigits() {
  uint32_t v = 0;
  // getrandom without GRND_NONBLOCK only fails before the pool is seeded at
  // boot or under seccomp; a name then falls back to the clock-free counter.
  if (RandomBytes(&v, sizeof v)) {
    static uint32_t counter = 0;
    v = ++counter;
  }
  return std::to_string(v);
}

}  // namespace vantel::base
