// Unix stream sockets: dial, listen, socketpairs, peer credentials and
// descriptor passing. Errors read like the classic network library's:
//   "dial unix /run/x.sock: connect: no such file or directory"
//   "listen unix /run/x.sock: bind: address already in use"
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/conn.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/result.h"

namespace vantel::base {

// Connects to the socket at path. A zero timeout waits without limit; an
// expired one fails with an error that Is kTimeout ("dial unix P: i/o timeout").
Result<std::shared_ptr<Conn>> DialUnix(const std::string& path,
                                       std::chrono::nanoseconds timeout);

class Listener {
  struct Tag {};

 public:
  Listener(Tag, std::shared_ptr<Conn> sock, std::string path, dev_t dev, ino_t ino);
  // Closes and removes the socket file (when it is still the one we made).
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for the next connection. Close() from another thread wakes it with
  // kClosed.
  Result<std::shared_ptr<Conn>> Accept();
  // Stops listening and removes the socket file. A second Close returns kClosed.
  Error Close();
  // Stops listening and leaves the socket file where it is (for a caller
  // that removes it its own way, or must not touch that path at all).
  Error CloseKeepingPath();
  // Bounds Accept calls (blocked ones too); zero = none.
  void SetDeadline(Deadline d) { sock_->SetDeadline(d); }
  const std::string& path() const { return path_; }

 private:
  friend Result<std::unique_ptr<Listener>> ListenUnix(const std::string& path, mode_t mode);
  std::shared_ptr<Conn> sock_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  bool keep_path_ = false;
};

// Creates the socket file at path with exactly `mode` (whatever the umask: the
// mode is set before the socket starts listening, so nobody can connect
// earlier) and listens on it. A leftover socket file that nobody listens on is
// replaced; a live socket or any other kind of file is left alone
// ("bind: address already in use").
Result<std::unique_ptr<Listener>> ListenUnix(const std::string& path, mode_t mode = 0600);

// A connected pair of unix stream sockets (first, second).
Result<std::pair<std::shared_ptr<Conn>, std::shared_ptr<Conn>>> SocketPair();

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials of the process at the other end (SO_PEERCRED), as of connect.
Result<PeerCredentials> PeerCred(Conn& conn);

// Sends data (at least one byte) with one descriptor attached (SCM_RIGHTS),
// as one whole Write. fd stays ours (the peer gets its own copy).
Error SendFd(Conn& conn, std::string_view data, int fd);

struct FdMessage {
  std::size_t n = 0;      // bytes read into the buffer
  std::vector<Fd> fds;    // every descriptor that came with them, in order
};

// Control data did not fit the space RecvFd offered (MSG_CTRUNC).
extern const Error& kControlTruncated;  // "recv fd: control data truncated"

// The control space RecvFd offers unless told otherwise: room for several
// descriptors, so that extra ones arrive (for the caller to refuse) instead
// of truncating the control data.
inline constexpr std::size_t kDefaultFdControlSpace = 64;

// Reads up to len bytes and every descriptor sent with them, offering
// control_space bytes (at most 1024) for the control data. Descriptors arrive
// close-on-exec; the caller owns all of them and refuses extra ones by
// letting them go. Truncated control data fails with an error that Is
// kControlTruncated, after whatever came is closed. kEOF at end of stream.
// Honours the read deadline and Close like Read. Never read the stream that
// carries descriptors through a buffered reader: a read-ahead would swallow
// the bytes the descriptor is attached to.
Result<FdMessage> RecvFd(Conn& conn, char* buf, std::size_t len,
                         std::size_t control_space = kDefaultFdControlSpace);

}  // namespace vantel::base
