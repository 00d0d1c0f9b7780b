// The handle of a headless attach: a unix socket, private to this user,
// through which `sessions send` types into the followed session and
// `sessions read` reads the last lines of what the follow printed, without
// a login of their own. Both ends of it live here: the path, the client
// calls (which work the same on a daemon control connection), the server,
// and the text backlog it answers from.
//
// Both sockets of an attach (this handle and the interactive attach's UI
// socket) are named from one handle base and made only in a folder proven
// private to this user, before the socket exists and after; a socket is
// trusted only there, and only when the process listening on it runs as
// this user. The server binds with only the owner's bits and drops peers of
// other users.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "base/conn.h"
#include "base/conn_group.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "base/unix_socket.h"
#include "core/protocol/session_output.h"

namespace vantel::attach_handle {

extern const base::Error& kErrNoAttach;       // "attach_handle: no running attach at socket"
extern const base::Error& kErrNoRunningAttach;  // the same error, by the UI clients' name
extern const base::Error& kErrBacklog;        // "attach_handle: backlog cannot honestly answer this tail; ask the daemon"
extern const base::Error& kErrFollowRefused;  // "attach_handle: session.follow refused"
extern const base::Error& kErrPathTooLong;    // "attach_handle: socket path too long"
extern const base::Error& kErrSocketPathTooLong;  // the same error
extern const base::Error& kErrSocketHeld;     // "attach_handle: socket is held by a running attach"
extern const base::Error& kErrNotPrivate;     // "attach_handle: socket directory is not private to this user"
extern const base::Error& kErrNotSocket;      // "attach_handle: path exists and is not a socket"

// The waits of both sockets' servers and of the raw follow, one setting
// for the process: the gap a connection may leave between requests, the
// dial that tells a stale socket from a live one, and the raw follow's
// keep-alive period.
struct Timing {
  base::Duration request_gap = 10 * base::kSecond;
  base::Duration stale_dial = 200 * base::kMillisecond;
  base::Duration ping_period = 15 * base::kSecond;
};
Timing CurrentTiming();
class ScopedTiming {
 public:
  explicit ScopedTiming(Timing t);
  ~ScopedTiming();
  ScopedTiming(const ScopedTiming&) = delete;
  ScopedTiming& operator=(const ScopedTiming&) = delete;

 private:
  Timing old_;
};

// The most bytes a socket path may have: a margin below sun_path's 104.
inline constexpr std::size_t kMaxSocketPath = 100;

// $XDG_RUNTIME_DIR when set and non-empty, else $TMPDIR, else "/tmp".
std::string DefaultRuntimeDir();

// runtime/<client name>/attach: the folder of an attach's sockets, its
// handle and its UI socket alike.
std::string SocketDir(std::string_view runtime_dir);

// path when it has at most kMaxSocketPath bytes; else an error wrapping
// too_long that says how to make it shorter (with the hint, or the bare
// measure).
base::Result<std::string> FitSocketPath(std::string path, const base::Error& too_long, bool hint = true);

// The first `digits` lower-case hex digits of SHA-256(text) (at most 64).
std::string HexDigest(std::string_view text, std::size_t digits);

// The first 12 hex digits of SHA-256(gateway "-" sid): what both sockets of
// an attach of sid are named from.
std::string HandleBase(std::string_view gateway, std::string_view sid);

// runtime/<client name>/attach/<handle or HandleBase>.sock; a path over
// kMaxSocketPath bytes wraps kErrPathTooLong. A --handle name is one file
// name in that folder, never a path.
base::Result<std::string> SocketPath(std::string_view runtime_dir, std::string_view gateway_fp,
                                     std::string_view sid, std::string_view handle);

// A folder proven private: its resolved path and identity.
struct PrivateDir {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
// The folder made absolute, its links resolved, proven private: no link on
// the way owned by another user (root's pass), a directory of ours without
// group or other bits, under ancestors nobody else may write (root's pass
// unless writable by others without the sticky bit). Refusals wrap
// kErrNotPrivate.
base::Result<PrivateDir> ResolvePrivateDir(const std::string& dir);

// The ancestor walk of that proof against a chosen uid: each element from
// path up to the root must be uid's, or root's and not writable by others
// without the sticky bit.
base::Error WalkAncestors(const std::string& path, uid_t uid);

// A socket file at path nobody listens on (the dial refused) is removed; a
// live one, one whose dial timed out or met a full backlog, is kept and
// refused (kErrSocketHeld); anything but a socket is kept and refused
// (kErrNotSocket).
base::Error ClearStaleSocket(const std::string& path);

struct MadeSocket {
  std::string path;  // in the resolved folder
  std::unique_ptr<base::Listener> listener;
};
// Makes a socket for either server: the folder made 0700 when missing and
// proven private, a stale socket cleared, the socket listened on while the
// folder is held by a descriptor and, once it exists, the folder checked
// again to be the same one (else the new socket is unlinked through the
// held folder only, and the creation fails), the file 0600.
base::Result<MadeSocket> CreateSocket(const std::string& path);

// Test seam: runs between the listen and the folder's second check.
class ScopedAfterListen {
 public:
  explicit ScopedAfterListen(std::function<void(const std::string& folder)> hook);
  ~ScopedAfterListen();
  ScopedAfterListen(const ScopedAfterListen&) = delete;
  ScopedAfterListen& operator=(const ScopedAfterListen&) = delete;

 private:
  std::function<void(const std::string&)> old_;
};

// Dials the socket within timeout, proves its folder private, checks the
// listener's user, and probes it with an empty read under the same deadline. A failure
// wraps kErrNoAttach ("%w: %v"), except a probe the attach refused, which
// comes back as the refusal (wrapping kErrFollowRefused). The connection
// comes back with no deadline.
base::Result<std::shared_ptr<base::Conn>> Dial(const std::string& path, base::Duration timeout);

// One "session.input" (request id 1) and its {ok, error} reply; works on a
// handle and on a daemon control connection alike.
base::Error InputSid(base::Conn& conn, std::string_view sid, std::string_view bytes);

struct ReadResult {
  std::string text;
  std::int64_t offset = 0;  // the output offset after text
};
// One "session.follow" with follow false (request id 2): the chunks' texts
// joined until one with end. A chunk with an error wraps kErrFollowRefused
// ("%w: %s").
base::Result<ReadResult> ReadSid(base::Conn& conn, std::string_view sid, std::int64_t tail, std::int64_t offset);

// One control frame of any verb, its payload read as a follow chunk.
base::Result<protocol::SessionFollowChunk> NextChunk(base::Conn& conn);

// The last count lines of bytes: all for a negative count, none for 0;
// a newline that is the very last byte does not start a line, so the lines
// keep their final newline and an unterminated last line counts.
std::string_view TailRawLines(std::string_view bytes, std::int64_t count);

// The text a headless attach printed, for reads of its last lines. Appends
// cost what they append: the text sits in a buffer whose dead front is
// dropped once it outgrows the live part.
class Backlog {
 public:
  explicit Backlog(std::size_t cap) : cap_(cap) {}

  // Adds text whose end is at output offset `after`; marks it connected.
  void Append(std::string_view text, std::int64_t after);
  void MarkConnected();
  void MarkDisconnected();
  // Tail 0: no text and the offset. Otherwise kErrBacklog when not
  // connected, for -1 (all), or when fewer than tail lines are held.
  base::Result<ReadResult> Read(std::int64_t tail) const;

  std::size_t size() const;

 private:
  std::string_view Live() const { return std::string_view(buf_).substr(start_); }

  mutable std::mutex mu_;
  std::size_t cap_;
  std::string buf_;
  std::size_t start_ = 0;  // buf_[start_:] is the text
  std::int64_t after_ = 0;
  bool connected_ = false;
};

// What a handle serves.
struct Handler {
  std::string sid;
  std::function<base::Error(std::string_view bytes)> input;
  std::function<base::Result<ReadResult>(std::int64_t tail)> read;
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& path() const { return path_; }
  // Stops listening, waits for the accepting thread and removes the socket
  // file. Connections being served are not waited for. Idempotent.
  void Close();

 private:
  friend base::Result<std::unique_ptr<Server>> Listen(const std::string& path, Handler handler);
  Server(std::string path, std::unique_ptr<base::Listener> listener, std::shared_ptr<const Handler> handler);
  void AcceptLoop();

  std::string path_;
  std::unique_ptr<base::Listener> listener_;
  std::shared_ptr<const Handler> handler_;
  std::thread accepting_;
  base::ConnGroup serving_;  // joined by Close: no request outlives the server
  std::atomic<bool> stopping_{false};
  std::once_flag closed_;
};

// Makes the socket (CreateSocket; one held by a running attach is refused
// with a hint at --handle) and serves each connection on a thread of its
// own.
base::Result<std::unique_ptr<Server>> Listen(const std::string& path, Handler handler);

// Serves the requests of one connection until it ends (each has 10 s to
// arrive), or until stopping (when given) holds after a request was
// answered. Exposed for the server's threads.
void ServeConn(std::shared_ptr<base::Conn> conn, std::shared_ptr<const Handler> handler,
               const std::atomic<bool>* stopping = nullptr);

}  // namespace vantel::attach_handle
