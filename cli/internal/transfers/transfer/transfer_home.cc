#include "cli/internal/transfers/transfer/transfer_home.h"

#include <cstdlib>

#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/timefmt.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::transfer {

base::Result<std::string> vantelHome() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Errorf("no home folder: $HOME is not set");
  return build_channel::UserDir();
}

std::string clientTmpRoot() {
  if (!vantelHome().ok()) return {};
  return build_channel::StateFile(".tmp");
}

std::string clientTmpArchivePath(std::string_view base) {
  const std::string root = clientTmpRoot();
  if (root.empty()) return {};
  const base::Time now = base::Time::Now();
  const std::string dir = base::filepath::Join(root, now.UTC().FormatDate());
  if (base::MkdirAll(dir, 0700)) return {};
  return base::filepath::Join(dir, std::string(base) + "-" + std::to_string(now.Unix()) + "-" + randHex16() +
                                       ".tar.gz");
}

std::string randHex16() {
  unsigned char b[8];
  if (!base::RandomBytes(b, sizeof b)) {
    std::string out;
    for (unsigned char c : b) out += base::Sprintf("%02x", static_cast<int>(c));
    return out;
  }
  std::string t = base::Sprintf("%016x", static_cast<unsigned long long>(base::Time::Now().UnixNano()));
  return t.substr(t.size() - 16);
}

}  // namespace vantel::transfer
