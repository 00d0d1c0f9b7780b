#include "cli/verbs/sessions_io/sessions_chat.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/messages/chat_text/chat_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/control.h"
#include "core/protocol/session_output.h"

namespace vantel::verbs::sessions_io {
using verb_kit::Stderr;

namespace {

// How long the history exchange may take from its stream being open.
constexpr auto kChatHistoryWait = std::chrono::seconds(5);

struct ChatArgs {
  SessionsArgs a;
  std::string address;
  bool history = false;
  protocol::SessionChatSendRequest send;
  protocol::SessionChatHistoryRequest read;
};

int64_t FlagInt(const SessionsArgs& a, std::string_view name) {
  // The flag set parsed the value already; this reads it back.
  return std::strtoll(a.String(name).c_str(), nullptr, 10);
}

ChatArgs ParseChat(const std::vector<std::string>& args) {
  ChatArgs r{.a = ParseSessionsArgs("chat", args)};
  SessionsArgs& a = r.a;
  if (a.stop) return r;
  if (a.positional.empty()) {
    a.Fail("sessions chat: needs an <addr>");
    return r;
  }
  r.address = a.positional[0];
  const std::string text =
      base::strings::Join(std::vector<std::string>(a.positional.begin() + 1, a.positional.end()), " ");
  r.history = a.Bool("history");
  const bool paste = a.Bool("paste");
  if (r.history) {
    // A flag given with its default value still counts as given.
    if (!text.empty() || a.fs->IsSet("paste")) {
      a.Fail("sessions chat: --history takes no text and no --paste");
      return r;
    }
    r.read.from_seq = FlagInt(a, "from");
    r.read.max = FlagInt(a, "max");
    return r;
  }
  if (a.fs->IsSet("from") || a.fs->IsSet("max")) {
    a.Fail("sessions chat: --from/--max go with --history");
    return r;
  }
  if (text.empty()) {
    a.Fail("sessions chat: nothing to send: give text, or --history to read");
    return r;
  }
  r.send = {.text = text, .paste = paste};
  if (base::Error err = protocol::Validate(r.send)) {
    a.Fail(base::Sprintf("sessions chat: %v", err));
    return r;
  }
  return r;
}

int ChatFailure(const base::Error& err) {
  (void)Stderr().Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), chat_text::ExplainChatError(err)));
  return 1;
}

int ChatHistory(const ChatArgs& r, const agent_target::Target& target, std::string_view sid, base::Writer& out) {
  base::Result<agent_target::Dialled> d = target.OpenControlHello();
  if (!d.ok()) {
    (void)Stderr().Write(ChainFailureLine(d.error()));
    return 1;
  }
  std::shared_ptr<base::Conn> conn = d->conn;
  struct Closer {
    std::shared_ptr<base::Conn> c;
    ~Closer() { (void)c->Close(); }
  } closer{conn};
  conn->SetDeadline(std::chrono::steady_clock::now() + kChatHistoryWait);
  protocol::SessionChatHistoryRequest request = r.read;
  request.sid = std::string(sid);
  if (base::Error err = protocol::WriteControl(*conn, protocol::kVerbSessionChatHistory, 1, request)) {
    (void)Stderr().Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), display_text::CleanLines(err.Text())));
    return 1;
  }
  base::Result<protocol::ControlFrame> f = protocol::ReadControl(*conn);
  if (!f.ok()) {
    (void)Stderr().Write(ChainFailureLine(f.error()));
    return 1;
  }
  const std::string& payload = f->payload;
  base::Result<std::vector<protocol::ChatMessage>> messages = protocol::ReadChatHistoryReply(payload);
  if (!messages.ok()) {
    // No list: the reply is an acknowledgement, and its error (maybe
    // empty) is what went wrong.
    protocol::AckResponse ack;
    (void)base::json::Unmarshal(payload, ack);
    return ChatFailure(base::MakeError(ack.error));
  }
  if (base::Error err = FormatChatHistory(out, *messages)) return OutputFailure(out, err);
  return 0;
}

}  // namespace

base::Error FormatChatHistory(base::Writer& out, const std::vector<protocol::ChatMessage>& messages) {
  std::string text;
  for (const protocol::ChatMessage& m : messages) {
    const std::time_t at = static_cast<std::time_t>(m.at);
    std::tm local{};
    (void)localtime_r(&at, &local);
    text += base::Sprintf("%d %02d:%02d:%02d %s%s %s\n", m.seq, local.tm_hour, local.tm_min, local.tm_sec,
                          display_text::Clean(m.device), m.paste ? " [paste]" : "", display_text::Clean(m.text));
  }
  if (text.empty()) return {};
  return out.Write(text);
}

SubPrecheck PrecheckSessionsChat(const std::vector<std::string>& args) {
  ChatArgs r = ParseChat(args);
  return {r.a.stop, r.a.code};
}

int RunSessionsChat(const std::vector<std::string>& args, const SessionsEnv& env) {
  ChatArgs r = ParseChat(args);
  if (r.a.stop) return r.a.code;
  TargetInfo t = ResolveTargetInfo(*r.a.node, r.a.fs.get(), "chat", r.address,
                                   {.ssh = r.a.ssh, .quillane = r.a.quillane}, env);
  if (t.done) return t.code;
  if (r.history) return ChatHistory(r, *t.target, t.info.sid, *env.out);
  r.send.sid = t.info.sid;
  if (base::Error err = agent_target::AgentControl(protocol::kVerbSessionChatSend, r.send, *t.target)) {
    return ChatFailure(err);
  }
  return 0;
}

}  // namespace vantel::verbs::sessions_io
