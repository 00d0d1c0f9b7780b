// Helpers shared by the files of client_config (not for other packages).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "base/strings.h"
#include "cli/internal/config/client_config/records.h"

namespace vantel::client_config {

class Config;

// What BoxFor(key) != nullptr asks, for many keys at once: the route keys
// the boxes answer to and their host fingerprints (in lower case), read
// once instead of a pass over every box per key. The keys are views of the
// boxes' own members: a box added must keep its routes while this is used.
class AnsweredKeys {
 public:
  explicit AnsweredKeys(const std::map<std::string, BoxPref>& boxes) {
    keys_.reserve(2 * boxes.size());
    for (const auto& [id, b] : boxes) Add(b);
  }
  void Add(const BoxPref& b) {
    if (!b.GatewayFP.empty()) keys_.insert(b.GatewayFP);
    if (b.Local) keys_.insert(kLocalRoute);
    for (const std::string& h : b.SSHHosts) keys_.insert(h);
    if (!b.HostFP.empty()) host_fps_.insert(base::strings::ToLower(b.HostFP));
  }
  // Whether a box answers to key as a route key or host fingerprint.
  bool Has(std::string_view key) const {
    return Routes(key) || (!host_fps_.empty() && !key.empty() && host_fps_.contains(base::strings::ToLower(key)));
  }
  // Whether a box answers to key as a route key (BoxPref::Answers).
  bool Routes(std::string_view key) const { return !key.empty() && keys_.contains(key); }

 private:
  std::unordered_set<std::string_view> keys_;
  std::unordered_set<std::string> host_fps_;
};

// The load facts of a record, for the update and reload of the file.
struct ConfigAccess {
  // c takes from's base (made or not) and revision.
  static void setLoaded(Config& c, const Config& from);
  static void applyStaleTransport(Config& c);
  static void holdUnsafeEntries(Config& c, const std::string& path);
};

// The bytes of the configuration file at path: a regular file of at most
// kMaxConfigBytes that is valid UTF-8. A missing file fails with
// base::kNotExist; anything else that is not such a file is an error, so it
// is refused like a file that does not decode and never written over.
base::Result<std::string> readConfigFile(const std::string& path);

// The first n bytes of bytes as 2n lower-case hex digits.
std::string hexPrefix(std::string_view bytes, std::size_t n);
// The first n bytes of SHA-256(bytes) as 2n lower-case hex digits.
std::string sha256Prefix(std::string_view bytes, std::size_t n);
// Four bytes of the random source as 8 lower-case hex digits; ends the
// program when the source fails.
std::string newBoxID();

}  // namespace vantel::client_config
