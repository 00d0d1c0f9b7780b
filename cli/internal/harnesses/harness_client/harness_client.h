// The client of the daemon's harness verbs. A harness is a headless run the
// daemon hosts on its box, named "<project>/<name>".
//
// Every operation dials a fresh authenticated connection through one of the
// two dialers the caller supplies, sends one request with id 1, reads one
// answer and closes the connection; only Attach and Stream hand their open
// connection to the caller, who closes it. Arguments are checked before
// anything is dialled. The client knows nothing of routes, boxes or logins.
//
// A Client never changes after it is made, so any thread may use one; each
// operation has its own connection and shares nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/harnesses/harness_client/errors.h"
#include "core/protocol/harness.h"
#include "core/protocol/harness_host.h"
#include "core/protocol/harness_quota.h"
#include "core/protocol/session_output.h"

namespace vantel::harness_client {

// An authenticated connection and its login's hello.
struct Dialled {
  std::shared_ptr<base::Conn> conn;
  Hello hello;
};
// The control dialer returns a connection whose control init line is
// written; the stream dialer one with no init line (only Attach uses it).
using Dialer = std::function<base::Result<Dialled>()>;

// How long each exchange may take, the request written to the answer read.
inline constexpr base::Duration kShortDeadline = 5 * base::kSecond;  // ls, read, status, wake
inline constexpr base::Duration kLongDeadline = 30 * base::kSecond;  // start, end, quota, agents
// A wait may take its time-out and this much more.
inline constexpr base::Duration kWaitGrace = 5 * base::kSecond;

// Until stopped, calls close once when ctx ends (from a thread of its own).
// Stop, which the destructor calls, waits for that thread, so that no close
// can follow it.
class CloseOnDone {
 public:
  CloseOnDone(const base::Context& ctx, std::function<void()> close);
  ~CloseOnDone();
  CloseOnDone(const CloseOnDone&) = delete;
  CloseOnDone& operator=(const CloseOnDone&) = delete;
  void Stop();

 private:
  base::Chan<int> stop_;
  std::thread thread_;
};

// The open connection of a harness stream: one SessionSyncChunk per frame.
class StreamConn {
 public:
  StreamConn(std::shared_ptr<base::Conn> conn, Hello hello);
  ~StreamConn();
  StreamConn(const StreamConn&) = delete;
  StreamConn& operator=(const StreamConn&) = delete;

  // Reads the next chunk into chunk (emptied on a read or decoding error).
  // A chunk with an error and the kind "" or "error" is also handed back,
  // with the refusal of its text for harness.stream as the error.
  base::Error Next(protocol::SessionSyncChunk& chunk);
  // Closes the connection; wakes a Next blocked in another thread.
  base::Error Close();
  const Hello& hello() const { return hello_; }

 private:
  std::shared_ptr<base::Conn> conn_;
  Hello hello_;
  std::string buf_;  // the frame's bytes, its room reused
};

// The connection of a harness attach. An end of stream before the first
// byte was read is a TooOldError ("the harness attach closed before its
// first byte"); after it, an ordinary end of stream.
class AttachConn final : public base::Reader, public base::Writer {
 public:
  AttachConn(std::shared_ptr<base::Conn> conn, Hello hello);
  base::Result<std::size_t> Read(char* buf, std::size_t n) override;
  base::Error Write(std::string_view data) override;
  void SetDeadline(base::Deadline d) { conn_->SetDeadline(d); }
  void SetReadDeadline(base::Deadline d) { conn_->SetReadDeadline(d); }
  void SetWriteDeadline(base::Deadline d) { conn_->SetWriteDeadline(d); }
  base::Error Close() { return conn_->Close(); }
  const Hello& hello() const { return hello_; }
  // Whether any read has returned data.
  bool seen() const { return seen_.load(std::memory_order_acquire); }
  const std::shared_ptr<base::Conn>& conn() const { return conn_; }

 private:
  std::shared_ptr<base::Conn> conn_;
  Hello hello_;
  std::atomic<bool> seen_{false};
};

// Wake modes by harness reference ("pull", "push" or "pending").
using WakeModes = std::map<std::string, std::string>;

class Client {
 public:
  Client(Dialer dial_control, Dialer dial_stream);

  // harness.ls; a non-empty project must be a valid project id.
  base::Result<std::vector<protocol::HarnessInfo>> List(std::string_view project) const;
  // harness.start (30 s).
  base::Result<protocol::HarnessInfo> Start(const protocol::HarnessStartRequest& request) const;
  // harness.read; lines is sent whenever it is given, zero included.
  base::Result<protocol::HarnessReadResponse> Read(std::string_view ref, std::optional<int64_t> lines,
                                                   bool raw) const;
  base::Result<protocol::HarnessInfo> Status(std::string_view ref) const;
  // harness.end of one harness or of every harness of a project (30 s); an
  // answer without ok is a refusal of kind kErrRefused.
  base::Error End(std::string_view ref) const;
  base::Error EndProject(std::string_view project) const;
  // harness.wait until a state (none: the daemon's choice) or the time-out
  // (0: none sent), with a deadline of the time-out plus 5 s. When ctx ends
  // first the connection is closed at once and ctx's error is the result.
  base::Result<protocol::HarnessInfo> Wait(const base::Context& ctx, std::string_view ref,
                                           const std::vector<std::string>& states, base::Duration timeout) const;
  base::Result<protocol::HarnessQuotaResponse> Quota(bool refresh, std::string_view kind) const;
  base::Result<protocol::HarnessAgentsResponse> Agents(bool refresh) const;
  // The latest session.wake mode of each ref (one notify.latest; none for
  // no refs); refs without one are absent.
  base::Result<WakeModes> WakeAll(const std::vector<std::string>& refs) const;
  // The ref's wake mode, empty when none is known.
  base::Result<std::string> Wake(std::string_view ref) const;
  // The harness a ref names: its name exactly, else the one harness of its
  // project whose name begins with it (kErrNoSuchHarness wrapped when none,
  // an AmbiguousError when several).
  base::Result<protocol::HarnessInfo> Resolve(std::string_view ref) const;
  // The hello of a fresh control login, the connection closed at once.
  base::Result<harness_client::Hello> Hello() const;
  // harness.stream, no deadline; the caller reads it with Next.
  base::Result<std::unique_ptr<StreamConn>> Stream(std::string_view ref, int64_t from_line, int64_t max_lines,
                                                   bool no_transcript) const;
  // A harness init line on a stream connection; terminal frames follow.
  base::Result<std::unique_ptr<AttachConn>> Attach(std::string_view ref, uint16_t cols, uint16_t rows,
                                                   int64_t from_offset, bool view) const;

 private:
  const Dialer dial_control_;
  const Dialer dial_stream_;
};

// The checks of a wait: a valid ref, no negative time-out, known states.
base::Error CheckWait(std::string_view ref, const std::vector<std::string>& states, base::Duration timeout);

}  // namespace vantel::harness_client
