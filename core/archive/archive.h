// Folder archives: a gzip-compressed tar stream (ustar headers, PAX records
// only where a name or a number does not fit) whose members all sit under
// one top folder named after the packed folder.
//
// Pack has no caps of its own: the caller caps the bytes it takes. Unpack
// refuses unsafe member names, more than kMaxMembers unpacked members and any
// file member above kMaxMemberBytes; it only hands members to a callback,
// which decides where and how to create them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace vantel::archive {

inline constexpr int kMaxMembers = 10000;
inline constexpr std::int64_t kMaxMemberBytes = 100 * 1024 * 1024;

// Writes the folder at path as an archive to out: B/ for the folder (B its
// last path element), then in a depth-first walk by name, a folder before
// its contents, B/rel/ for every folder and B/rel with its bytes for every
// regular file. Links, pipes, sockets and devices are left out; links are
// never followed. Errors of out and of the file system come back unchanged;
// out then holds a partial stream.
base::Error Pack(base::Writer& out, std::string_view path);

// One member handed over by Unpack: its cleaned name (no trailing slash),
// the low nine permission bits, and for a file a reader of its bytes (null
// for a folder). An error ends the unpacking with it.
struct Member {
  std::string name;
  std::uint32_t perm = 0;
  bool dir = false;
  base::Reader* data = nullptr;
};
using MemberFn = std::function<base::Error(const Member& m)>;

// Reads an archive from in, handing each regular file and folder to fn in
// archive order; other members are skipped. What fn created before an error
// stays.
base::Error Unpack(base::Reader& in, const MemberFn& fn);

// The lexically cleaned member name, refused ("archive: unsafe tar entry
// %q") when it is absolute, "." or "..", or begins with "../".
base::Result<std::string> safeMemberName(std::string_view name);

}  // namespace vantel::archive
