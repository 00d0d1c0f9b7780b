#include "cli/internal/routes/route/control_exchange.h"

#include <cstdlib>
#include <string>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/init_line.h"

namespace vantel::route {

const base::Error& kErrInternal = base::Sentinel("internal error");

namespace {

// "<program>: <text>", the program named by the build's channel.
std::string Prefixed(std::string_view text) {
  return std::string(build_channel::Names().Client) + ": " + std::string(text);
}

}  // namespace

base::Error refusalError(std::string_view verb, std::string_view reason) {
  std::string text = Prefixed(verb);
  text += reason.empty() ? " not acknowledged" : ": " + display_text::Clean(reason);
  return base::Error::Make(Refusal{.verb = std::string(verb), .reason = std::string(reason)}, text, {kErrInternal});
}

base::Error sessionRefusedError(std::string_view reason) {
  std::string text = kErrInternal.Text() + ": " + std::string(build_channel::Names().Daemon) +
                     " refused session.new: " + display_text::Clean(reason);
  return base::Error::Make(SessionRefused{.reason = std::string(reason)}, text, {kErrInternal});
}

base::Error errHistory(std::string_view text) {
  return base::Error::Make(HistoryRefused{.text = std::string(text)}, "session.history: " + std::string(text));
}

ControlSteps DefaultControlSteps() {
  ControlSteps s;
  s.openControl = openControl;
  s.hostColours = [] { return HostColours{}; };
  return s;
}

ControlSteps& ExchangeSteps() {
  static ControlSteps steps = DefaultControlSteps();
  return steps;
}

namespace {

void SetExchangeDeadline(base::Conn& stream) {
  stream.SetDeadline(std::chrono::steady_clock::now() + ExchangeSteps().deadline);
}

base::Result<std::shared_ptr<base::Conn>> OpenKind(const std::string& transport_socket, const AuthState& state,
                                                   std::string_view kind) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream, openPreferredStream(transport_socket, state));
  if (base::Error err = protocol::EncodeInitLine(*stream, protocol::InitLine{.kind = std::string(kind)})) {
    (void)stream->Close();
    return err;
  }
  return stream;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Closes the stream on every way out.
struct CloseOnExit {
  std::shared_ptr<base::Conn> stream;
  ~CloseOnExit() {
    if (stream) (void)stream->Close();
  }
};

base::Result<protocol::ControlFrame> RoundTrip(base::Conn& stream, std::string_view verb,
                                               const base::json::Raw& payload) {
  VANTEL_TRY(protocol::WriteControl(stream, verb, 1, payload));
  return protocol::ReadControl(stream);
}

base::Result<std::vector<protocol::SessionInfo>> ListOn(base::Conn& stream) {
  SetExchangeDeadline(stream);
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, RoundTrip(stream, protocol::kVerbSessionList, {}));
  // A refusal must not read as "no sessions": that would also replace the
  // last good session-list cache with an empty one.
  if (std::string reason = protocol::ReplyError(reply.payload); !reason.empty()) {
    return refusalError(protocol::kVerbSessionList, reason);
  }
  protocol::SessionListResponse list;
  VANTEL_TRY(reply.Decode(list));
  return std::move(list.sessions);
}

}  // namespace

base::Result<std::shared_ptr<base::Conn>> openControl(const std::string& transport_socket, const AuthState& state) {
  return OpenKind(transport_socket, state, "control");
}
base::Result<std::shared_ptr<base::Conn>> openUploadStream(const std::string& transport_socket,
                                                           const AuthState& state) {
  return OpenKind(transport_socket, state, "upload");
}
base::Result<std::shared_ptr<base::Conn>> openDownloadStream(const std::string& transport_socket,
                                                             const AuthState& state) {
  return OpenKind(transport_socket, state, "download");
}

base::Result<std::string> newSession(base::Conn& stream, std::uint16_t cols, std::uint16_t rows, bool vudo) {
  SetExchangeDeadline(stream);
  VANTEL_TRY(protocol::EncodeInitLine(stream, protocol::InitLine{.kind = "control"}));
  HostColours colours = ExchangeSteps().hostColours ? ExchangeSteps().hostColours() : HostColours{};
  protocol::SessionNewRequest req{.cols = cols,
                                  .rows = rows,
                                  .term = Env("TERM"),
                                  .color_term = Env("COLORTERM"),
                                  .lang = Env("LANG"),
                                  .fg = colours.fg,
                                  .bg = colours.bg,
                                  .cursor = colours.cursor,
                                  .vudo = vudo};
  VANTEL_TRY(protocol::WriteControl(stream, protocol::kVerbSessionNew, 1, req));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(stream));
  auto sid = protocol::ReadSessionNewReply(reply.payload, kErrInternal, build_channel::Names().Daemon);
  if (!sid.ok() && base::Is(sid.error(), protocol::kErrSessionNewRefused)) {
    return sessionRefusedError(sid.error().Text());
  }
  // The sid later names local files (scrollback, records); never trust it
  // as a path.
  if (sid.ok() && !protocol::IsSafeSid(*sid)) {
    return base::Error::Wrap(kErrInternal.Text() + ": unsafe session id " + base::Quote(*sid), {kErrInternal});
  }
  return sid;
}

base::Result<std::vector<protocol::SessionInfo>> listSessions(const std::string& transport_socket,
                                                              const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream, ExchangeSteps().openControl(transport_socket, state));
  CloseOnExit guard{stream};
  return ListOn(*stream);
}

base::Result<SessionsAndHello> listSessionsV(const std::string& transport_socket, const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(OpenedStream opened, openPreferredStreamV(transport_socket, state));
  CloseOnExit guard{opened.stream};
  VANTEL_TRY(protocol::EncodeInitLine(*opened.stream, protocol::InitLine{.kind = "control"}));
  VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::SessionInfo> sessions, ListOn(*opened.stream));
  return SessionsAndHello{.sessions = std::move(sessions), .hello = std::move(opened.hello)};
}

base::Result<std::string> historyRaw(const std::string& transport_socket, std::string_view sid,
                                     const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream, ExchangeSteps().openControl(transport_socket, state));
  CloseOnExit guard{stream};
  SetExchangeDeadline(*stream);
  VANTEL_ASSIGN_OR_RETURN(std::string payload, base::json::Marshal(protocol::SidRequest{.sid = std::string(sid)}));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply,
                          RoundTrip(*stream, protocol::kVerbSessionHistory, base::json::Raw(std::move(payload))));
  if (std::string reason = protocol::ReplyError(reply.payload); !reason.empty()) {
    return refusalError(protocol::kVerbSessionHistory, reason);
  }
  protocol::SessionHistoryResponse history;
  VANTEL_TRY(reply.Decode(history));
  return std::string(history.raw);
}

base::Result<protocol::SessionHistoryResponse> historyPageOn(base::Conn& stream, std::string_view sid,
                                                             int64_t first_line,
                                                             std::optional<int64_t> max_lines) {
  SetExchangeDeadline(stream);
  protocol::SessionHistoryRequest req{.sid = std::string(sid), .from_line = first_line, .max_lines = max_lines};
  VANTEL_TRY(protocol::WriteControl(stream, protocol::kVerbSessionHistory, 1, req));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(stream));
  if (std::string reason = protocol::ReplyError(reply.payload); !reason.empty()) return errHistory(reason);
  protocol::SessionHistoryResponse page;
  VANTEL_TRY(reply.Decode(page));
  return page;
}

base::Result<HistoryWalk> historyWalk(const std::string& transport_socket, std::string_view sid,
                                      const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream, ExchangeSteps().openControl(transport_socket, state));
  std::string id(sid);
  HistoryWalk walk;
  walk.page = [stream, id](int64_t first, std::optional<int64_t> max) {
    return historyPageOn(*stream, id, first, max);
  };
  walk.close = [stream] { (void)stream->Close(); };
  return walk;
}

base::Result<std::shared_ptr<base::Conn>> writeControlCmd(const std::string& transport_socket,
                                                          std::string_view verb, const base::json::Raw& payload,
                                                          const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream, ExchangeSteps().openControl(transport_socket, state));
  SetExchangeDeadline(*stream);
  if (base::Error err = protocol::WriteControl(*stream, verb, 1, payload)) {
    (void)stream->Close();
    return err;
  }
  return stream;
}

base::Error readControlAck(base::Conn& stream, std::string_view verb) {
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(stream));
  protocol::AckResponse ack;
  VANTEL_TRY(reply.Decode(ack));
  if (ack.ok) return {};
  return refusalError(verb, ack.error);
}

base::Error controlCmd(const std::string& transport_socket, std::string_view verb, const base::json::Raw& payload,
                       const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream,
                          writeControlCmd(transport_socket, verb, payload, state));
  CloseOnExit guard{stream};
  return readControlAck(*stream, verb);
}

base::Error controlSend(const std::string& transport_socket, std::string_view verb, const base::json::Raw& payload,
                        const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream, ExchangeSteps().openControl(transport_socket, state));
  CloseOnExit guard{stream};
  SetExchangeDeadline(*stream);
  return protocol::WriteControl(*stream, verb, 1, payload);
}

base::Error SessionWatch::Start() {
  SetExchangeDeadline(*stream_);
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, RoundTrip(*stream_, protocol::kVerbSessionWatch, {}));
  if (base::Error err = protocol::CheckWatchAck(reply.verb, reply.payload)) {
    return base::Error::Wrap(Prefixed(err.Text()), {err});
  }
  stream_->SetDeadline(base::Deadline{});  // events come when they come
  return {};
}

base::Result<protocol::SessionEvent> SessionWatch::Next() {
  for (;;) {
    VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame frame, protocol::ReadControl(*stream_));
    if (frame.verb != protocol::kVerbSessionEvent) continue;
    protocol::SessionEvent ev;
    if (frame.Decode(ev)) continue;
    return ev;
  }
}

base::Result<std::unique_ptr<SessionWatch>> watchSessions(const std::string& transport_socket,
                                                          const AuthState& state) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream, ExchangeSteps().openControl(transport_socket, state));
  auto watch = std::make_unique<SessionWatch>(std::move(stream));
  if (base::Error err = watch->Start()) {
    watch->Close();
    return err;
  }
  return watch;
}

}  // namespace vantel::route
