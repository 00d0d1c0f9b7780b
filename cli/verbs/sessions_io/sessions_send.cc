#include "cli/verbs/sessions_io/sessions_send.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/keys/key_names/key_names.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::verbs::sessions_io {
namespace {

constexpr std::string_view kKnownKeys =
    "enter tab esc up down left right backspace, ctrl-a..ctrl-z ctrl-space ctrl-@ ctrl-[ ctrl-\\ ctrl-] ctrl-^ "
    "ctrl-_, opt-<key or char> (Esc prefix; opt-space, opt-comma)";
constexpr auto kSendPause = std::chrono::milliseconds(150);
constexpr auto kWriteWait = std::chrono::seconds(5);
constexpr auto kHandleDial = std::chrono::milliseconds(500);

class FdReader : public base::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) return base::kEOF;
      if (errno == EINTR) continue;
      return base::Errorf("read stdin: %s", std::string(std::strerror(errno)));
    }
  }

 private:
  int fd_;
};

struct SendArgs {
  SessionsArgs a;
  std::string address;
  std::vector<std::string> words;
  bool enter = false;
  bool use_stdin = false;
  std::string keys;
};

SendArgs ParseSend(const std::vector<std::string>& args) {
  SendArgs s{.a = ParseSessionsArgs("send", args)};
  SessionsArgs& a = s.a;
  if (a.stop) return s;
  s.enter = a.Bool("enter");
  s.use_stdin = a.Bool("stdin");
  s.keys = a.String("key");
  if (a.positional.empty()) {
    a.Fail("sessions send: needs an <addr>");
    return s;
  }
  s.address = a.positional.front();
  s.words.assign(a.positional.begin() + 1, a.positional.end());
  if (s.use_stdin && !s.words.empty()) {
    a.Fail("sessions send: --stdin sends stdin verbatim; it cannot be combined with text arguments");
  } else if (!s.use_stdin && s.words.empty() && s.keys.empty() && !s.enter) {
    a.Fail("sessions send: nothing to send: give text, --enter, --key or --stdin");
  }
  return s;
}

}  // namespace

base::Result<std::string> BuildTail(bool enter, std::string_view keys) {
  std::string tail;
  if (!keys.empty()) {
    for (const std::string& piece : base::strings::Split(keys, ",")) {
      std::optional<std::string> b = key_names::KeyBytes(base::strings::TrimSpace(piece));
      if (!b) return base::Errorf("unknown key %q (known: %s)", piece, kKnownKeys);
      tail += *b;
    }
  }
  if (enter) tail.push_back('\r');
  return tail;
}

base::Result<InputParts> BuildInputParts(const std::vector<std::string>& words, bool enter, std::string_view keys,
                                         base::Reader* stdin_reader, bool use_stdin) {
  if (use_stdin && !words.empty()) {
    return base::Error::New("--stdin sends stdin verbatim; it cannot be combined with text arguments");
  }
  InputParts parts;
  if (use_stdin) {
    VANTEL_ASSIGN_OR_RETURN(parts.body, base::ReadAll(*stdin_reader));
  } else {
    parts.body = base::strings::Join(words, " ");
  }
  VANTEL_ASSIGN_OR_RETURN(parts.tail, BuildTail(enter, keys));
  if (parts.body.empty() && parts.tail.empty()) {
    return base::Error::New(use_stdin ? "nothing to send: stdin was empty"
                                      : "nothing to send: give text, --enter, --key or --stdin");
  }
  return parts;
}

HandleConnFn& HandleConnStep() {
  static HandleConnFn fn = [](std::string_view gateway_fp,
                              std::string_view sid) -> base::Result<std::shared_ptr<base::Conn>> {
    base::Result<std::string> path =
        attach_handle::SocketPath(attach_handle::DefaultRuntimeDir(), gateway_fp, sid, "");
    if (!path.ok()) return base::Errorf("%w: %v", attach_handle::kErrNoAttach, path.error());
    return attach_handle::Dial(*path, kHandleDial);
  };
  return fn;
}

PauseFn& SendPauseStep() {
  static PauseFn fn = [](base::Duration d) { std::this_thread::sleep_for(d); };
  return fn;
}

InputWriter InputWriterOn(std::shared_ptr<base::Conn> conn) {
  return InputWriter{
      .write = [conn](std::string_view sid, std::string_view bytes) -> base::Error {
        conn->SetDeadline(std::chrono::steady_clock::now() + kWriteWait);
        return attach_handle::InputSid(*conn, sid, bytes);
      },
      .close = [conn] { (void)conn->Close(); }};
}

base::Result<InputWriter> OpenInputWriter(const HandleConnFn& attach, const DaemonInputFn& daemon,
                                          std::string_view gateway_fp, std::string_view sid) {
  base::Result<std::shared_ptr<base::Conn>> handle = attach(gateway_fp, sid);
  if (handle.ok()) return InputWriterOn(*handle);
  if (!base::Is(handle.error(), attach_handle::kErrNoAttach)) return handle.error();
  return daemon();
}

base::Error SendInputPartsViaDialers(const HandleConnFn& attach, const DaemonInputFn& daemon, const PauseFn& pause,
                                     std::string_view gateway_fp, std::string_view sid, std::string_view body,
                                     std::string_view tail) {
  VANTEL_ASSIGN_OR_RETURN(InputWriter w, OpenInputWriter(attach, daemon, gateway_fp, sid));
  struct Closer {
    InputWriter& w;
    ~Closer() {
      if (w.close) w.close();
    }
  } closer{w};
  if (body.empty() || tail.empty()) return w.write(sid, std::string(body) + std::string(tail));
  VANTEL_TRY(w.write(sid, body));
  pause(kSendPause);
  if (base::Error err = w.write(sid, tail)) {
    const bool has_enter = tail.back() == '\r';
    const bool has_keys = tail.size() > (has_enter ? 1u : 0u);
    return base::Error::Make(PartialDeliveryError{.err = err, .has_enter = has_enter, .has_keys = has_keys},
                             err.Text(), {err});
  }
  return {};
}

std::pair<std::string, int> ExplainSendError(const base::Error& err) {
  if (const PartialDeliveryError* p = base::As<PartialDeliveryError>(err)) {
    std::string what = p->has_enter && p->has_keys ? "the Enter was not (nor the --key keys sent with it)"
                       : p->has_enter              ? "the Enter was not"
                                                   : "the --key keys were not";
    auto [line, code] = ExplainSendError(p->err);
    return {"the text was delivered but " + what + ": " + line, code};
  }
  if (std::optional<std::string> refusal = agent_target::ReadOnlyRefusal(err)) return {*refusal, 3};
  if (err.Text().find("holder too old for session.input") != std::string::npos) {
    return {"the session's holder predates session.input; restart the session (or re-establish its holder)", 1};
  }
  return {std::string(WithoutProgram(display_text::CleanLines(verb_kit::ClassifyChainError(err)))), 1};
}

SubPrecheck PrecheckSessionsSend(const std::vector<std::string>& args) {
  SendArgs s = ParseSend(args);
  return {s.a.stop, s.a.code};
}

int RunSessionsSend(const std::vector<std::string>& args, const SessionsEnv& env) {
  SendArgs s = ParseSend(args);
  if (s.a.stop) return s.a.code;
  FdReader in(0);
  base::Result<InputParts> parts = BuildInputParts(s.words, s.enter, s.keys, &in, s.use_stdin);
  if (!parts.ok()) return s.a.Fail(base::Sprintf("sessions send: %v", parts.error()));
  TargetInfo t = ResolveTargetInfo(*s.a.node, s.a.fs.get(), "send", s.address, {.ssh = s.a.ssh, .quillane = s.a.quillane},
                                   env);
  if (t.done) return t.code;
  const agent_target::Target& target = *t.target;
  DaemonInputFn daemon = [&target]() -> base::Result<InputWriter> {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, target.OpenControl(nullptr));
    return InputWriterOn(std::move(conn));
  };
  base::Error err = SendInputPartsViaDialers(HandleConnStep(), daemon, SendPauseStep(), target.rs.GatewayFP,
                                             t.info.sid, parts->body, parts->tail);
  if (!err) return 0;
  auto [line, code] = ExplainSendError(err);
  (void)verb_kit::Stderr().Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), line));
  return code;
}

}  // namespace vantel::verbs::sessions_io
