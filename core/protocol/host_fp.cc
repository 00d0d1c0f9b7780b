// The host fingerprint of a daemon instance. The local box stands in this
// value for a host fingerprint it never recorded, so the prefix text and the
// cut at 16 characters are part of the format.
#include <openssl/evp.h>

#include <string>

#include "core/protocol/address.h"

namespace vantel::protocol {

std::string HostFP(std::string_view instance_id) {
  if (instance_id.empty()) return {};
  std::string input = "ravudid-instance:";
  input.append(instance_id);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 8) {
    return {};  // only on a broken crypto library; nothing sensible to report
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (unsigned i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace vantel::protocol
