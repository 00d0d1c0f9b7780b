/*
 * Turns notices and topic schemas into single terminal lines, finds the session id in the
 * environment, and lets a signal cancel a context. For the lines, a field value is first converted
 * to text and then passed through display_text::Clean, so control characters inside a value are
 * handled like those in keys and topics. The stop context shares its signal channel and its
 * context with one watcher thread, which waits for whichever fires first.
 */
#include "cli/internal/messages/notify_common/notify_common.h"

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/signals.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"

namespace vantel::notify_common {
namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";

// The dash is used only when the raw text is empty.
std::string OrDash(std::string_view text) {
  return text.empty() ? std::string(kEmDash) : display_text::Clean(text);
}

// A field value as the line shows it.
std::string ValueText(const base::json::Value& v) {
  switch (v.kind()) {
    case base::json::Value::Kind::kString:
      return v.text();
    case base::json::Value::Kind::kBool:
      return v.bool_value() ? "true" : "false";
    case base::json::Value::Kind::kNumber: {
      // Going through a double gives 1000000 as 1e+06 and leaves 123456 as it is; a number that
      // does not convert keeps its own text.
      base::Result<double> d = v.Double();
      return d.ok() ? base::FormatFloat(*d, 'g', -1) : v.text();
    }
    case base::json::Value::Kind::kNull:
      return "<nil>";
    default: {
      // Arrays and objects appear as their JSON text.
      base::Result<std::string> json = base::json::Marshal(v);
      return json.ok() ? *json : std::string();
    }
  }
}

}  // namespace

NotifyStopContext::NotifyStopContext() : signals_(base::NotifySignals({SIGINT, SIGTERM, SIGHUP})) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  // The thread works on copies and never touches the object itself.
  watcher_ = std::thread([signals = signals_, ctx = ctx_, cancel = cancel_] {
    base::Select sel;
    sel.OnRecv(signals, [&](std::optional<int>) { cancel(); });
    // Without this case a stop with no signal would leave the thread waiting, and the join in Stop
    // would hang.
    sel.OnRecv(ctx.Done(), [](std::optional<std::monostate>) {});
    sel.Wait();
  });
}

NotifyStopContext::~NotifyStopContext() { Stop(); }

// The destructor calls this again after an explicit Stop; the flag makes that a no-op, since
// joining a thread twice throws.
void NotifyStopContext::Stop() {
  if (std::exchange(stopped_, true)) return;
  base::StopSignals(signals_);
  cancel_();
  watcher_.join();
}

std::string TopicLine(const protocol::NoticeSchema& schema) {
  std::string line = display_text::Clean(schema.topic);
  for (const protocol::NoticeField& f : schema.fields) {
    line += " " + display_text::Clean(f.key) + ":" + display_text::Clean(f.type);
    if (!f.values.empty()) line += "=" + display_text::Clean(base::strings::Join(f.values, "|"));
  }
  return line;
}

std::optional<std::string> RequireNotifySession(std::string_view word) {
  const char* sid = std::getenv("VANTEL_SID");
  // getenv gives null for an unset variable, so that is tested before the text is looked at.
  if (sid != nullptr && verb_kit::IsSessionID(sid)) return std::string(sid);
  const std::string_view prog = build_channel::Names().Client;
  (void)verb_kit::Stderr().Write(base::Sprintf("%s notify %s: not inside a %s session\n", prog, word, prog));
  return std::nullopt;
}

std::string NoticeLine(const protocol::Notice& notice) {
  std::string line = OrDash(notice.at) + " " + OrDash(notice.topic) + " " + OrDash(notice.subject);
  // The fields are a map: their keys come sorted as bytes.
  for (const auto& [key, value] : notice.fields) {
    line += " " + display_text::Clean(key) + "=" + display_text::Clean(ValueText(value));
  }
  return line + " from=" + OrDash(notice.from.address);
}

}  // namespace vantel::notify_common
