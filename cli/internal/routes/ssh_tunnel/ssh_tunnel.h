// The ssh tunnel: one byte stream to a remote box's daemon socket, carried
// by the system's own `ssh` client. Every stream gets its own ssh child (in a
// process group of its own), its own private folder under the temporary
// folder ("vantel-ssh" + a random suffix, mode 0700) and its own forward
// socket in it; nothing is shared between streams, and the program speaks no
// ssh itself.
//
// A stream stays in the process-wide live set from the moment it is handed
// out until its first Close (or until its last holder lets go of it, which
// closes it), which also kills the ssh group, reaps the child and removes
// the folder. An ssh that ends on its own releases its group, standard error
// and folder at once; its stream then reads the end, which Ended turns into
// ssh's failure. CloseAll closes every live stream and ends the tunnels
// still opening or being closed; CloseAtExit does the same for the
// program's end (its exit handler, or a leave by _exit), after which no
// tunnel opens, so no ssh child or folder outlives the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::ssh_tunnel {

// "ssh_tunnel: no ssh(1) available": no `ssh` on the search path.
extern const base::Error& ErrNoSSH;
// "ssh_tunnel: the ssh forward did not come up": every failure after ssh was
// started (and any other start failure).
extern const base::Error& ErrForwardFailed;

// "ssh_tunnel: the ssh tunnel ended": an open tunnel whose ssh ended under
// its stream (killed, the network lost, the server gone).
extern const base::Error& ErrTunnelEnded;

// How long ssh may take to make the forward socket.
inline constexpr std::chrono::seconds kForwardLimit{20};
// The longest forward socket path accepted (sun_path, with room to spare on
// every platform).
inline constexpr std::size_t kSunPathLimit = 100;
// What is kept of ssh's standard error.
inline constexpr std::size_t kStderrCap = 65536;

// Opens a tunnel to `socket` (the daemon's socket path on the remote box) on
// `host` (an ssh destination: an alias of config_path or any name ssh
// resolves) as `user` (may be empty), with `-F config_path` when that file
// exists. ctx bounds only the wait for the forward socket; cancelling it
// later has no effect on the tunnel. The stream's Close ends the tunnel.
base::Result<std::shared_ptr<base::Conn>> OpenContext(const base::Context& ctx, const std::string& host,
                                                      const std::string& socket, const std::string& user,
                                                      const std::string& config_path);

// Closes every live tunnel of the process.
void CloseAll();
// CloseAll for the program's end: from here on no tunnel opens. Runs as an
// exit handler; a program that leaves by _exit calls it first.
void CloseAtExit();

// The number of live tunnels.
std::size_t LiveCount();

// For a live tunnel's stream: the remedy text of what ssh wrote to its
// standard error, waiting up to 250 ms for ssh to write something; empty
// when it wrote nothing (or only white space) by then, or when the stream is
// not a live tunnel's.
std::string Diagnose(const base::Conn& stream);

// For a failed read or write of a live tunnel's stream: when the tunnel's
// ssh has ended (waiting up to 250 ms for that to be known), the failure as
// ssh's: how ssh ended and what it said (classified), wrapping both
// ErrTunnelEnded and err; otherwise err unchanged.
base::Error Ended(const base::Conn& stream, const base::Error& err);

// The process group of a live tunnel's ssh child; 0 when the stream is not
// a live tunnel's.
pid_t ProcessGroup(const base::Conn& stream);

// The ssh argument list (without the program name) of a tunnel forwarding
// `forward` (the local socket) to `socket` on [user@]host; config_used is
// the -F path, empty for none.
std::vector<std::string> SSHArgs(const std::string& forward, const std::string& host, const std::string& socket,
                                 const std::string& user, const std::string& config_used);

// ssh's own words (trimmed) followed, when a rule matches, by one remedy line
// for host, socket and the -F path used (empty for none).
std::string Classify(std::string_view stderr_text, std::string_view host, std::string_view socket,
                     std::string_view config_used);

// Whether a failed tunnel is worth opening again: only forward failures,
// and not when the server refused the keys or the host key is in question
// (a failed channel open or a closure before the greeting always is).
bool Transient(const base::Error& err);

// Test seam: the forward limit for the scope's lifetime.
class ScopedForwardLimit {
 public:
  explicit ScopedForwardLimit(std::chrono::nanoseconds limit);
  ~ScopedForwardLimit();
  ScopedForwardLimit(const ScopedForwardLimit&) = delete;
  ScopedForwardLimit& operator=(const ScopedForwardLimit&) = delete;

 private:
  std::chrono::nanoseconds saved_;
};

}  // namespace vantel::ssh_tunnel
