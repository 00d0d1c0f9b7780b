#include "cli/verbs/sessions_io/sessions_screen.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

#include <csignal>

#include "base/chan.h"
#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "base/signals.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/control.h"

namespace vantel::verbs::sessions_io {
namespace {

constexpr auto kScreenWait = std::chrono::seconds(5);

struct ScreenSnapshotJSON {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::int64_t cursor_x = 0;
  std::int64_t cursor_y = 0;
  bool alt = false;
  std::int64_t offset = 0;
  std::string format;
  base::json::Bytes payload;
};
VANTEL_JSON(ScreenSnapshotJSON, (cols, "cols"), (rows, "rows"), (cursor_x, "cursor_x"), (cursor_y, "cursor_y"),
            (alt, "alt"), (offset, "offset"), (format, "format"), (payload, "payload"))

struct ScreenArgs {
  SessionsArgs a;
  std::string address;
  std::string format;
  bool follow = false;
  bool json = false;
};

ScreenArgs ParseScreen(const std::vector<std::string>& args) {
  ScreenArgs r{.a = ParseSessionsArgs("screen", args)};
  SessionsArgs& a = r.a;
  if (a.stop) return r;
  if (a.positional.size() != 1) {
    a.Fail(base::Sprintf("sessions screen: takes exactly one <addr>, got %d", int(a.positional.size())));
    return r;
  }
  r.address = a.positional.front();
  r.format = a.String("format");
  r.follow = a.Bool("follow");
  r.json = a.Bool("json");
  if (protocol::Validate(protocol::SessionScreenRequest{.format = r.format})) {
    a.Fail(base::Sprintf("sessions screen: --format must be ansi or text, got %q", r.format));
  }
  return r;
}

int Diag(base::Writer& w, std::string_view text) {
  (void)w.Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), text));
  return 1;
}

// A frame that is no chunk may still carry a refusal.
std::string AckError(const protocol::ControlFrame& f) {
  protocol::AckResponse ack;
  if (f.payload.empty() || f.Decode(ack)) return "";
  return ack.error;
}

}  // namespace

std::string ExplainScreenError(std::string_view daemon_text) {
  if (base::strings::HasPrefix(daemon_text, "unknown verb")) {
    return base::Sprintf("the gateway's %s predates session.screen; use `sessions read`/`attach` (text) until it is updated",
                         build_channel::Names().Daemon);
  }
  if (daemon_text.find("holder too old for session.screen") != std::string_view::npos) {
    return "the session's holder predates session.screen; restart the session (or re-establish its holder)";
  }
  return display_text::Clean(daemon_text);
}

base::Error WriteScreenChunk(base::Writer& out, bool text, bool follow, bool first,
                             const protocol::SessionScreenChunk& chunk) {
  if (!text) return out.Write(chunk.payload);
  std::string buf;
  if (follow && !first) buf = "\f\n";
  buf += chunk.payload;
  buf += '\n';
  return out.Write(buf);
}

base::Error WriteScreenJSON(base::Writer& out, std::string_view format, const protocol::SessionScreenChunk& chunk) {
  ScreenSnapshotJSON snap{.cols = chunk.cols,
                          .rows = chunk.rows,
                          .cursor_x = chunk.cursor_x,
                          .cursor_y = chunk.cursor_y,
                          .alt = chunk.alt,
                          .offset = chunk.offset,
                          .format = std::string(format),
                          .payload = base::json::Bytes(std::string(chunk.payload))};
  if (format == protocol::kScreenFormatText) snap.payload.push_back('\n');
  VANTEL_ASSIGN_OR_RETURN(std::string line, base::json::Marshal(snap));
  line.push_back('\n');
  return out.Write(line);
}

int PumpScreen(base::Reader& in, const ScreenPump& pump) {
  const bool text = pump.format == protocol::kScreenFormatText;
  bool first = true;
  for (;;) {
    base::Result<protocol::ControlFrame> f = protocol::ReadControl(in);
    if (!f.ok()) {
      if (pump.stopped && pump.stopped()) return 0;
      if (base::Is(f.error(), base::kEOF)) return 0;
      return Diag(*pump.diag, display_text::CleanLines(verb_kit::ClassifyChainError(f.error())));
    }
    protocol::SessionScreenChunk chunk;
    if (f->verb != protocol::kVerbSessionScreen || f->payload.empty() || f->Decode(chunk)) {
      std::string err = AckError(*f);
      if (err.empty()) continue;
      return Diag(*pump.diag, ExplainScreenError(err));
    }
    if (!chunk.error.empty()) return Diag(*pump.diag, ExplainScreenError(chunk.error));
    if (!chunk.payload.empty() || chunk.cols > 0) {
      if (pump.json) {
        if (base::Error err = WriteScreenJSON(*pump.out, pump.format, chunk)) return Diag(*pump.diag, err.Text());
        if (!pump.follow) return 0;
      } else if (WriteScreenChunk(*pump.out, text, pump.follow, first, chunk)) {
        return 1;
      }
      first = false;
    }
    if (chunk.end) return 0;
  }
}

SubPrecheck PrecheckSessionsScreen(const std::vector<std::string>& args) {
  ScreenArgs r = ParseScreen(args);
  return {r.a.stop, r.a.code};
}

int RunSessionsScreen(const std::vector<std::string>& args, const SessionsEnv& env) {
  ScreenArgs r = ParseScreen(args);
  if (r.a.stop) return r.a.code;
  TargetInfo t = ResolveTargetInfo(*r.a.node, r.a.fs.get(), "screen", r.address,
                                   {.ssh = r.a.ssh, .quillane = r.a.quillane}, env);
  if (t.done) return t.code;
  base::Result<agent_target::Dialled> d = t.target->OpenControlHello();
  if (!d.ok()) return Diag(verb_kit::Stderr(), display_text::CleanLines(verb_kit::ClassifyChainError(d.error())));
  std::shared_ptr<base::Conn> conn = d->conn;

  // The watcher sets the stop mark before it closes the stream, so the
  // reader whose read fails always finds the mark set.
  base::Chan<int> sigs = base::NotifySignals({SIGINT, SIGTERM});
  base::Chan<int> mark(1);
  base::Chan<int> over(1);
  std::thread watcher([&] {
    bool signalled = false;
    base::Select sel;
    sel.OnRecv(sigs, [&](std::optional<int> s) { signalled = s.has_value(); });
    sel.OnRecv(over);
    (void)sel.Wait();
    if (!signalled) return;
    mark.Close();
    (void)conn->Close();
  });
  if (!r.follow) conn->SetDeadline(std::chrono::steady_clock::now() + kScreenWait);
  int code = 0;
  if (base::Error err = protocol::WriteControl(
          *conn, protocol::kVerbSessionScreen, 1,
          protocol::SessionScreenRequest{.sid = t.info.sid, .format = r.format, .follow = r.follow})) {
    code = Diag(verb_kit::Stderr(), display_text::CleanLines(err.Text()));
  } else {
    ScreenPump pump{.out = env.out,
                    .diag = &verb_kit::Stderr(),
                    .format = r.format,
                    .follow = r.follow,
                    .json = r.json,
                    .stopped = [&mark] { return mark.Closed(); }};
    code = PumpScreen(*conn, pump);
  }
  over.Close();
  watcher.join();
  base::StopSignals(sigs);
  (void)conn->Close();
  return code;
}

}  // namespace vantel::verbs::sessions_io
