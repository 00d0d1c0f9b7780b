// The message watch with its back-off, and the confirmation test on a tool
// call's arguments.
#include <algorithm>

#include "base/select.h"
#include "base/strings.h"
#include "base/timer.h"
#include "cli/internal/messages/mcp_push/push.h"

namespace vantel::mcp_push {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::size_t kMinNamed = 6;

void StringsIn(const base::json::Value& v, std::vector<std::string_view>& out) {
  if (v.is_string()) out.push_back(v.text());
  for (const base::json::Value& e : v.array()) StringsIn(e, out);
  for (const auto& member : v.object()) StringsIn(member.value, out);
}

}  // namespace

bool NamesAny(std::string_view raw, const std::set<std::string>& ids) {
  base::json::Value v;
  if (base::json::Unmarshal(raw, v)) return false;
  std::vector<std::string_view> strings;
  StringsIn(v, strings);
  for (std::string_view s : strings) {
    std::string t = base::strings::TrimSpace(s);
    if (t.ends_with(kEllipsis)) t.resize(t.size() - kEllipsis.size());
    if (t.size() < kMinNamed) continue;
    if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return id.starts_with(t); })) return true;
  }
  return false;
}

bool Drain(const base::Context& ctx, const std::shared_ptr<Events>& events,
           const base::Chan<protocol::Message>& messages) {
  // The stream's close unblocks a read when the context ends.
  base::StopFunc stop = base::AfterFunc(ctx, [events] { events->Close(); });
  bool read = false;
  for (;;) {
    base::Result<protocol::MessageWatchEvent> ev = events->NextMessage();
    if (!ev.ok()) break;
    read = true;
    if (ev->kind != "message" || !ev->message) continue;
    bool ended = false;
    base::Select sel;
    sel.OnSend(messages, *ev->message);
    sel.OnRecv(ctx.Done(), [&](auto) { ended = true; });
    sel.Wait();
    if (ended) break;
  }
  stop();
  events->Close();
  return read;
}

void ReadEvents(const base::Context& ctx, const Source& source, const base::Chan<protocol::Message>& messages,
                const Timing& timing, base::Clock& clock) {
  base::Duration delay = timing.reconnect_min;
  while (!ctx.Err()) {
    if (base::Result<std::shared_ptr<Events>> events = source(ctx); events.ok() && *events) {
      if (Drain(ctx, *events, messages)) delay = timing.reconnect_min;
    }
    base::Timer wait(delay, clock);
    bool ended = false;
    base::Select sel;
    sel.OnRecv(wait.C());
    sel.OnRecv(ctx.Done(), [&](auto) { ended = true; });
    sel.Wait();
    if (ended) return;
    delay = std::min(delay * 2, timing.reconnect_max);
  }
}

}  // namespace vantel::mcp_push
