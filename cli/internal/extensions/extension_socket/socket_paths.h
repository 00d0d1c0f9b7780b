// Where one release channel keeps its extension sockets, and the socket a
// box address gets: a plain name in the extension's folder when the address
// can serve as a file name and the path fits a unix socket, else a name made
// from a hash of the pair, directly in the sockets folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::extension_socket {

// A unix socket path holds at most this many bytes.
inline constexpr std::size_t kMaxSocketPath = 103;

// The 64 lower-case hexadecimal digits of SHA-256 over ext, one zero byte
// and address.
std::string AddressHash(std::string_view ext, std::string_view address);

struct SocketPath {
  std::string path;
  bool hashed = false;
};

// Passed by value.
struct Paths {
  std::string Home;    // the user's home folder
  std::string Dir;     // the per-user folder's name
  std::string Client;  // the channel's client name; it selects the label prefix
  bool Beta = false;

  // Home/Dir/ext, or Home/Dir/beta/ext on the beta channel.
  std::string Folder() const;
  std::string ExtFolder(std::string_view ext) const;
  std::string DialLog(std::string_view ext) const;
  // The launch-label prefix of the channel whose client is Client; empty
  // for a name no channel has.
  std::string_view LabelPrefix() const;

  // The plain path ExtFolder(ext)/<address>.sock when the address matches
  // [A-Za-z0-9_@-][A-Za-z0-9_.@-]* and the path fits; else
  // Folder()/<16 hash digits>.sock; when even that does not fit, "the
  // socket path %s is %d bytes; a unix socket path holds at most %d".
  base::Result<SocketPath> SocketFor(std::string_view ext, std::string_view address) const;
};

}  // namespace vantel::extension_socket
