// Helpers shared by the files of client_config (not for other packages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::client_config {

class Config;

// The load facts of a record, for the update and reload of the file.
struct ConfigAccess {
  static void setLoaded(Config& c, std::string base, std::string revision);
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
