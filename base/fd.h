// Owned file descriptors and system-call errors.
//
// Header-only on purpose: the file helpers (base_file) and the socket and
// process helpers (base_io, base_proc) all speak in these types, and none of
// them should have to link the others for it.
//
// System-call failures carry an `Errno` payload, so they are recognisable by
// number (ErrnoOf) and by the classic sentinels: Is(err, kNotExist) holds for
// ENOENT, Is(err, kExist) for EEXIST/ENOTEMPTY, Is(err, kPermission) for
// EACCES/EPERM. Texts follow the classic forms:
//   ErrnoError(ENOENT)               "no such file or directory"
//   SyscallError("connect", ENOENT)  "connect: no such file or directory"
//   PathError("open", "/x", ENOENT)  "open /x: no such file or directory"
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "base/error.h"

namespace vantel::base {

inline const Error& kNotExist = Sentinel("file does not exist");
inline const Error& kExist = Sentinel("file already exists");
inline const Error& kPermission = Sentinel("permission denied");
// A deadline passed (connections, waits, locks).
inline const Error& kTimeout = Sentinel("i/o timeout");

// The payload of every error made from an errno value.
struct Errno {
  int code = 0;
  bool Is(const Error& target) const {
    if (target.SameAs(kNotExist)) return code == ENOENT;
    if (target.SameAs(kExist)) return code == EEXIST || code == ENOTEMPTY;
    if (target.SameAs(kPermission)) return code == EACCES || code == EPERM;
    return false;
  }
};

// The classic lower-case text of an errno value ("no such file or directory").
inline std::string ErrnoText(int code) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text (maybe not into buf).
  std::string text = ::strerror_r(code, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

inline Error ErrnoError(int code) { return Error::Make(Errno{code}, ErrnoText(code)); }

// "op: text", wrapping the errno error.
inline Error SyscallError(std::string_view op, int code) {
  return Error::Wrap(std::string(op) + ": " + ErrnoText(code), {ErrnoError(code)});
}

// "op path: text", wrapping the errno error.
inline Error PathError(std::string_view op, std::string_view path, int code) {
  return Error::Wrap(std::string(op) + " " + std::string(path) + ": " + ErrnoText(code),
                     {ErrnoError(code)});
}

// The errno value inside err (0 when there is none).
inline int ErrnoOf(const Error& err) {
  const Errno* e = As<Errno>(err);
  return e ? e->code : 0;
}

// An owning file descriptor: closed on destruction, move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }

  // Closes now (nothing when not valid). The descriptor is gone even when
  // close reports an error (Linux never keeps it open).
  Error Close() {
    if (fd_ < 0) return {};
    const int fd = Release();
    if (::close(fd) != 0 && errno != EINTR) return SyscallError("close", errno);
    return {};
  }

  // Closes the current descriptor (if any) and takes fd.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes every byte of data to fd, retrying short writes and EINTR and
// waiting while a non-blocking fd is full. The error carries the errno
// payload (ErrnoError); callers add their context.
Error WriteFull(int fd, std::string_view data);

}  // namespace vantel::base
