#include "cli/internal/extensions/extension_socket/socket_paths.h"

#include <openssl/evp.h>

#include "base/files.h"
#include "base/format.h"
#include "core/channel/channel.h"

namespace vantel::extension_socket {
namespace {

bool AddressChar(char c, bool first) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || c == '_' || c == '@' || c == '-' || (!first && c == '.');
}

// Whether address can be the socket file's own name.
bool PlainName(std::string_view address) {
  if (address.empty()) return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (!AddressChar(address[i], i == 0)) return false;
  }
  return true;
}

}  // namespace

std::string AddressHash(std::string_view ext, std::string_view address) {
  std::string input(ext);
  input.push_back('\0');
  input.append(address);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  return base::Sprintf("%x", base::FmtArg::Bytes(std::string_view(reinterpret_cast<const char*>(digest), len)));
}

std::string Paths::Folder() const {
  return Beta ? base::filepath::Join(Home, Dir, "beta", "ext") : base::filepath::Join(Home, Dir, "ext");
}

std::string Paths::ExtFolder(std::string_view ext) const { return base::filepath::Join(Folder(), ext); }

std::string Paths::DialLog(std::string_view ext) const { return base::filepath::Join(ExtFolder(ext), "dial.log"); }

std::string_view Paths::LabelPrefix() const {
  for (channel::Channel c : {channel::Channel::kProduction, channel::Channel::kBeta}) {
    const channel::Names& names = channel::NamesOf(c);
    if (!Client.empty() && names.Client == Client) return names.LaunchLabelPrefix;
  }
  return {};
}

base::Result<SocketPath> Paths::SocketFor(std::string_view ext, std::string_view address) const {
  std::string plain = base::filepath::Join(ExtFolder(ext), std::string(address) + ".sock");
  if (PlainName(address) && plain.size() <= kMaxSocketPath) return SocketPath{std::move(plain), false};
  std::string hashed = base::filepath::Join(Folder(), AddressHash(ext, address).substr(0, 16) + ".sock");
  if (hashed.size() <= kMaxSocketPath) return SocketPath{std::move(hashed), true};
  return base::Errorf("the socket path %s is %d bytes; a unix socket path holds at most %d", hashed, hashed.size(),
                      kMaxSocketPath);
}

}  // namespace vantel::extension_socket
