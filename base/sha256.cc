#include "base/sha256.h"

#include <nettle/sha2.h>

#include <cstdint>

#include "base/late_load.h"

namespace vantel::base {

namespace {

// The functions are found by name and typed by nettle's own declarations
// (its header names them nettle_*), so a signature that differs does not
// compile; the program defines none of them, so a library loaded later that
// uses nettle itself (libarchive) finds nettle's own.
constexpr char kNettle[] = VANTEL_NETTLE_SONAME;

struct Functions {
  decltype(&nettle_sha256_init) init = LateFunction<decltype(&nettle_sha256_init)>(kNettle, "nettle_sha256_init");
  decltype(&nettle_sha256_update) update =
      LateFunction<decltype(&nettle_sha256_update)>(kNettle, "nettle_sha256_update");
  decltype(&nettle_sha256_digest) digest =
      LateFunction<decltype(&nettle_sha256_digest)>(kNettle, "nettle_sha256_digest");
};

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  static const Functions nettle;
  sha256_ctx ctx;
  nettle.init(&ctx);
  nettle.update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  Sha256Digest out;
  nettle.digest(&ctx, out.size(), out.data());
  return out;
}

std::string Sha256Bytes(std::string_view data) {
  const Sha256Digest d = Sha256(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace vantel::base
