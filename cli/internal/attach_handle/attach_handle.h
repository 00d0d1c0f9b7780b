// The handle of a headless attach: a unix socket, private to this user,
// through which `sessions send` types into the followed session and
// `sessions read` reads the last lines of what the follow printed, without
// a login of their own. Both ends of it live here: the path, the client
// calls (which work the same on a daemon control connection), the server,
// and the text backlog it answers from.
//
// A socket is trusted only in a folder that is ours, a real folder (not a
// link) of mode 0700, and only when the process listening on it runs as
// this user; anything else counts as "no running attach". The server binds
// with only the owner's bits and drops peers of other users.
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

#include "base/conn.h"
#include "base/conn_group.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "base/unix_socket.h"
#include "core/protocol/session_output.h"

namespace vantel::attach_handle {

extern const base::Error& kErrNoAttach;       // "attach_handle: no running attach at socket"
extern const base::Error& kErrBacklog;        // "attach_handle: backlog cannot honestly answer this tail; ask the daemon"
extern const base::Error& kErrFollowRefused;  // "attach_handle: session.follow refused"
extern const base::Error& kErrPathTooLong;    // "attach_handle: socket path too long"
extern const base::Error& kErrUnsafeSid;      // "attach_handle: unsafe session id"

// The most bytes a socket path may have: a margin below sun_path's 104.
inline constexpr std::size_t kMaxSocketPath = 100;

// $XDG_RUNTIME_DIR when set and non-empty, else $TMPDIR, else "/tmp".
std::string DefaultRuntimeDir();

// runtime/<client name>/attach: the folder of an attach's sockets, its
// handle and its UI socket alike.
std::string SocketDir(std::string_view runtime_dir);

// path when it has at most kMaxSocketPath bytes; else an error wrapping
// too_long that says how to make it shorter.
base::Result<std::string> FitSocketPath(std::string path, const base::Error& too_long);

// runtime/<client name>/attach/<handle or hash-sid>.sock, where the default
// name is the first 12 hex digits of SHA-256(gateway fingerprint), "-" and
// the sid. A sid that is not safe as a path element is refused (it comes
// from the daemon); a path over kMaxSocketPath bytes wraps kErrPathTooLong.
base::Result<std::string> SocketPath(std::string_view runtime_dir, std::string_view gateway_fp,
                                     std::string_view sid, std::string_view handle);

// The folder of a socket path is fit to hold a handle: a real folder owned
// by this user with mode 0700 (lstat; no link followed). The error says why
// not.
base::Error CheckSocketFolder(const std::string& folder);

// Dials the socket within timeout, checks the folder and the listener's
// user, and probes it with an empty read under the same deadline. A failure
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

// Takes the folder of path (made 0700 when missing; refused unless it is
// ours and 0700), refuses a socket a running attach answers on within 200 ms
// ("attach_handle: %s is held by a running attach (use --handle for a
// second one)"), removes our own stale socket, binds with mode 0600 and
// serves each connection on a thread of its own.
base::Result<std::unique_ptr<Server>> Listen(const std::string& path, Handler handler);

// Serves the requests of one connection until it ends (each has 10 s to
// arrive), or until stopping (when given) holds after a request was
// answered. Exposed for the server's threads.
void ServeConn(std::shared_ptr<base::Conn> conn, std::shared_ptr<const Handler> handler,
               const std::atomic<bool>* stopping = nullptr);

}  // namespace vantel::attach_handle
