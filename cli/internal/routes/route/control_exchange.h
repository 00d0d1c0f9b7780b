// Control exchanges with a box's daemon: each opens a fresh authenticated
// stream through the plain road, writes the init line, sends one verb with
// request id 1, reads one reply and closes the stream. Also the openers of
// control, upload and download streams for callers with frames of their own.
//
// Nothing is shared between exchanges; any thread may run them. Two pages of
// one HistoryWalk must not run at once; its close may come from another
// thread while a page is in flight, and fails that page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/control.h"
#include "core/protocol/session.h"
#include "core/protocol/session_output.h"

namespace vantel::route {

// "internal error": what every daemon refusal unwraps to.
extern const base::Error& kErrInternal;

// A verb refused by the daemon. Text: "<program>: <verb>: <reason, cleaned>",
// or "<program>: <verb> not acknowledged" without a reason; the program is
// the build channel's client name. The payload keeps the reason as sent.
struct Refusal {
  std::string verb;
  std::string reason;
};
base::Error refusalError(std::string_view verb, std::string_view reason);

// session.new refused: "internal error: <daemon> refused session.new:
// <reason, cleaned>"; the payload keeps the reason as sent.
struct SessionRefused {
  std::string reason;
};
base::Error sessionRefusedError(std::string_view reason);

// A refused history page: "session.history: <daemon's text>".
struct HistoryRefused {
  std::string text;
};
base::Error errHistory(std::string_view text);

// The colours probed from the user's terminal at start (empty: unknown).
struct HostColours {
  std::string fg, bg, cursor;
};

// Replaceable steps of the exchanges.
struct ControlSteps {
  // Opens a control stream (the real one: openControl).
  std::function<base::Result<std::shared_ptr<base::Conn>>(const std::string& transport_socket,
                                                          const AuthState& state)>
      openControl;
  // The one deadline on a whole exchange (5 s).
  std::chrono::nanoseconds deadline = std::chrono::seconds(5);
  std::function<HostColours()> hostColours;
};
ControlSteps& ExchangeSteps();
ControlSteps DefaultControlSteps();
class ScopedControlSteps {
 public:
  explicit ScopedControlSteps(ControlSteps steps) : saved_(ExchangeSteps()) { ExchangeSteps() = std::move(steps); }
  ~ScopedControlSteps() { ExchangeSteps() = std::move(saved_); }
  ScopedControlSteps(const ScopedControlSteps&) = delete;
  ScopedControlSteps& operator=(const ScopedControlSteps&) = delete;

 private:
  ControlSteps saved_;
};

// Stream openers: the plain road, then the init line of the kind.
base::Result<std::shared_ptr<base::Conn>> openControl(const std::string& transport_socket, const AuthState& state);
base::Result<std::shared_ptr<base::Conn>> openUploadStream(const std::string& transport_socket,
                                                           const AuthState& state);
base::Result<std::shared_ptr<base::Conn>> openDownloadStream(const std::string& transport_socket,
                                                             const AuthState& state);

// Creates a session on a stream that is authenticated and has no init line
// yet; returns its sid. The caller closes the stream.
base::Result<std::string> newSession(base::Conn& stream, std::uint16_t cols, std::uint16_t rows, bool vudo);

// The box's sessions. A reply carrying only an error is a refusal.
base::Result<std::vector<protocol::SessionInfo>> listSessions(const std::string& transport_socket,
                                                              const AuthState& state);
struct SessionsAndHello {
  std::vector<protocol::SessionInfo> sessions;
  DaemonHello hello;
};
base::Result<SessionsAndHello> listSessionsV(const std::string& transport_socket, const AuthState& state);

// The whole history of a session. A reply carrying only an error is a refusal.
base::Result<std::string> historyRaw(const std::string& transport_socket, std::string_view sid,
                                     const AuthState& state);

// One history page on an open control stream (deadline set afresh).
base::Result<protocol::SessionHistoryResponse> historyPageOn(base::Conn& stream, std::string_view sid,
                                                             int64_t first_line,
                                                             std::optional<int64_t> max_lines);

// Pages through a history on one stream.
struct HistoryWalk {
  std::function<base::Result<protocol::SessionHistoryResponse>(int64_t first_line, std::optional<int64_t> max)>
      page;
  std::function<void()> close;
};
base::Result<HistoryWalk> historyWalk(const std::string& transport_socket, std::string_view sid,
                                      const AuthState& state);

// An acknowledged verb; payload is an encoded record or empty for none.
base::Error controlCmd(const std::string& transport_socket, std::string_view verb, const base::json::Raw& payload,
                       const AuthState& state);
// Opens, sets the deadline and writes the verb; the stream is the caller's.
base::Result<std::shared_ptr<base::Conn>> writeControlCmd(const std::string& transport_socket,
                                                          std::string_view verb, const base::json::Raw& payload,
                                                          const AuthState& state);
// Reads one acknowledgement (ok true is success, whatever error says).
base::Error readControlAck(base::Conn& stream, std::string_view verb);
// A verb without a reply: open, write, close.
base::Error controlSend(const std::string& transport_socket, std::string_view verb, const base::json::Raw& payload,
                        const AuthState& state);

template <class T>
base::Error controlCmd(const std::string& transport_socket, std::string_view verb, const T& payload,
                       const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(payload));
  return controlCmd(transport_socket, verb, base::json::Raw(std::move(raw)), state);
}

// A session.watch stream on an open control stream: Start checks the ack (an
// unacknowledged watch fails with "<program>: session.watch not acknowledged",
// matching protocol::kErrWatchNotAcknowledged), Next returns the next
// session.event, skipping frames of other verbs and events that do not
// decode (a newer daemon's, or a damaged one: the stream goes on).
class SessionWatch {
 public:
  explicit SessionWatch(std::shared_ptr<base::Conn> stream) : stream_(std::move(stream)) {}
  base::Error Start();
  base::Result<protocol::SessionEvent> Next();
  void Close() { (void)stream_->Close(); }

 private:
  std::shared_ptr<base::Conn> stream_;
};
base::Result<std::unique_ptr<SessionWatch>> watchSessions(const std::string& transport_socket,
                                                          const AuthState& state);

}  // namespace vantel::route
