#include "cli/verbs/sessions_io/sessions_read.h"

#include <chrono>
#include <string>
#include <utility>

#include "base/format.h"
#include "cli/internal/routes/daemon_version/daemon_version.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/init_line.h"
#include "core/protocol/pty_frame.h"

namespace vantel::verbs::sessions_io {
namespace {

constexpr auto kReadWait = std::chrono::seconds(5);

struct ReadArgs {
  SessionsArgs a;
  std::string address;
  std::int64_t tail = 50;
  bool raw = false;
};

ReadArgs ParseRead(const std::vector<std::string>& args) {
  ReadArgs r{.a = ParseSessionsArgs("read", args)};
  SessionsArgs& a = r.a;
  if (a.stop) return r;
  r.raw = a.Bool("raw");
  if (a.positional.size() != 1) {
    a.Fail(base::Sprintf("sessions read: takes exactly one <addr>, got %d", int(a.positional.size())));
    return r;
  }
  r.address = a.positional.front();
  base::Result<std::int64_t> n = ParseTail(a.String("n"));
  if (!n.ok()) {
    a.Fail(base::Sprintf("sessions read: %v", n.error()));
    return r;
  }
  r.tail = *n;
  return r;
}

base::Result<std::string> ReadOn(std::shared_ptr<base::Conn> conn, std::string_view sid, std::int64_t tail) {
  conn->SetDeadline(std::chrono::steady_clock::now() + kReadWait);
  base::Result<attach_handle::ReadResult> got = attach_handle::ReadSid(*conn, sid, tail, 0);
  (void)conn->Close();
  if (!got.ok()) return got.error();
  return std::move(got->text);
}

}  // namespace

base::Result<std::int64_t> ParseTail(std::string_view text) {
  if (text == "all") return std::int64_t{-1};
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) return base::Errorf("-n takes a line count or \"all\", got %q", text);
  std::int64_t n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

base::Result<std::string> ReadTextViaDialers(const HandleConnFn& attach, const OpenControlStreamFn& daemon,
                                             std::string_view gateway_fp, std::string_view sid, std::int64_t tail) {
  base::Result<std::shared_ptr<base::Conn>> handle = attach(gateway_fp, sid);
  if (handle.ok()) {
    base::Result<std::string> text = ReadOn(*handle, sid, tail);
    if (text.ok()) return text;
    if (text.error().Text().find(attach_handle::kErrBacklog.Text()) == std::string::npos) return text.error();
  } else if (!base::Is(handle.error(), attach_handle::kErrNoAttach)) {
    return handle.error();
  }
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, daemon());
  return ReadOn(std::move(conn), sid, tail);
}

base::Result<std::string> ReadRawViaDialer(const attach_handle::DialRawFn& dial, std::string_view sid) {
  VANTEL_ASSIGN_OR_RETURN(attach_handle::RawStream stream, dial());
  std::shared_ptr<base::Conn> conn = stream.conn;
  struct Closer {
    base::Conn& c;
    ~Closer() { (void)c.Close(); }
  } closer{*conn};
  VANTEL_TRY(protocol::EncodeInitLine(
      *conn, protocol::InitLine{.kind = "pty", .sid = std::string(sid), .cols = 120, .rows = 40}));
  const bool prefixed = daemon_version::RavudidSupportsPlanB(stream.version);
  bool first_replay = true;
  std::string collected;
  for (;;) {
    conn->SetDeadline(std::chrono::steady_clock::now() + kReadWait);
    base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*conn);
    if (!f.ok()) {
      if (base::Is(f.error(), base::kEOF)) return collected;
      return f.error();
    }
    switch (f->type) {
      case protocol::pty::kReplayOutput: {
        std::string_view payload = f->payload;
        if (first_replay && prefixed && payload.size() >= protocol::kReplayOffsetBytes) {
          payload.remove_prefix(protocol::kReplayOffsetBytes);
        }
        first_replay = false;
        collected.append(payload);
        break;
      }
      case protocol::pty::kLiveOutput:
      case protocol::pty::kClosed:
      case protocol::pty::kCmdHistory:
        VANTEL_TRY(protocol::WritePTYFrame(*conn, protocol::pty::kRelease,
                                           std::string(1, static_cast<char>(protocol::pty::kReleaseDone))));
        return collected;
      default:
        break;
    }
  }
}

std::string RawReadRefusal(std::string_view address, std::string_view state) {
  if (state == "live" || state == "closed") return "";
  return base::Sprintf(
      "--raw would restart %s: %s re-establishes a session that is %s by forking a fresh shell, and a read must "
      "never do that; `%s sessions read %s` (no --raw) serves its retained output as text",
      address, build_channel::Names().Daemon, state.empty() ? std::string_view("unknown") : state,
      build_channel::Names().Client, address);
}

SubPrecheck PrecheckSessionsRead(const std::vector<std::string>& args) {
  ReadArgs r = ParseRead(args);
  return {r.a.stop, r.a.code};
}

int RunSessionsRead(const std::vector<std::string>& args, const SessionsEnv& env) {
  ReadArgs r = ParseRead(args);
  if (r.a.stop) return r.a.code;
  TargetInfo t = ResolveTargetInfo(*r.a.node, r.a.fs.get(), "read", r.address,
                                   {.ssh = r.a.ssh, .quillane = r.a.quillane}, env);
  if (t.done) return t.code;
  const agent_target::Target& target = *t.target;
  if (r.raw) {
    if (std::string refusal = RawReadRefusal(r.address, t.info.state); !refusal.empty()) {
      (void)verb_kit::Stderr().Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), refusal));
      return 1;
    }
    attach_handle::DialRawFn dial = [&target]() -> base::Result<attach_handle::RawStream> {
      VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target.DialHello());
      return attach_handle::RawStream{.conn = std::move(d.conn), .version = d.hello.version};
    };
    base::Result<std::string> bytes = ReadRawViaDialer(dial, t.info.sid);
    if (!bytes.ok()) {
      (void)verb_kit::Stderr().Write(ChainFailureLine(bytes.error()));
      return 1;
    }
    (void)env.out->Write(attach_handle::TailRawLines(*bytes, r.tail));
    return 0;
  }
  OpenControlStreamFn daemon = [&target] { return target.OpenControl(nullptr); };
  base::Result<std::string> text = ReadTextViaDialers(HandleConnStep(), daemon, target.rs.GatewayFP, t.info.sid, r.tail);
  if (!text.ok()) {
    (void)verb_kit::Stderr().Write(ChainFailureLine(text.error()));
    return 1;
  }
  std::string out = std::move(*text);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  if (!out.empty()) (void)env.out->Write(out);
  return 0;
}

}  // namespace vantel::verbs::sessions_io
