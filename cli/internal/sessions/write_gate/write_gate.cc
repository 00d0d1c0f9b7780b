#include "cli/internal/sessions/write_gate/write_gate.h"

#include "base/format.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::write_gate {
namespace {

using display_text::Clean;

std::string JoinNonEmpty(std::initializer_list<std::string> parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Only the three kinds that name one of our own clients count as a kind.
std::string_view NormalKind(std::string_view kind) {
  if (kind == "app" || kind == "tui" || kind == "agent") return kind;
  return {};
}

std::vector<std::pair<std::string, std::string>> YesNo(std::string yes, std::string no) {
  return {{"y", std::move(yes)}, {"n", std::move(no)}};
}

}  // namespace

std::string Writer::DeviceName() const {
  if (!name.empty()) return Clean(name);
  if (!device.empty()) return Clean(device);
  return "another device";
}

std::string Writer::Label() const {
  std::string out = DeviceName();
  if (!kind.empty()) out += " (" + Clean(kind) + ")";
  return out;
}

std::string Writer::Relay() const {
  if (relay_id.empty() && relay_face.empty()) return {};
  std::string which;
  if (!relay_id.empty() && !relay_face.empty()) {
    which = Clean(relay_id) + "/" + Clean(relay_face);
  } else if (!relay_id.empty()) {
    which = Clean(relay_id);
  } else {
    which = Clean(relay_face);
  }
  return "relay " + which + " (reported)";
}

std::string Writer::Route() const {
  std::string r = Relay();
  return r.empty() ? Clean(via) : r;
}

std::string Writer::Origin() const {
  if (!origin_name.empty()) return Clean(origin_name);
  if (!origin_sid.empty()) return Clean(std::string_view(origin_sid).substr(0, 8));
  return {};
}

std::string Writer::OriginDetail() const {
  return JoinNonEmpty({Clean(origin_name), Clean(origin_sid), Clean(origin_gateway)}, " · ");
}

std::string Writer::KindText() const {
  if (!kind.empty() && !version.empty()) return Clean(kind) + " " + Clean(version);
  if (!version.empty()) return Clean(version);
  return Clean(kind);
}

std::string Writer::NameText() const { return Clean(name); }
std::string Writer::DeviceText() const { return Clean(device); }
std::string Writer::ViaText() const { return Clean(via); }
std::string Writer::ClientIPText() const { return Clean(client_ip); }

bool Writer::HasSource() const {
  return !name.empty() || !version.empty() || !client_ip.empty() || !relay_id.empty() || !relay_face.empty() ||
         !origin_sid.empty() || !origin_name.empty() || !origin_gateway.empty() || !origin_gateway_fp.empty();
}

std::string Writer::Source() const {
  if (!HasSource()) return Label();
  std::vector<std::string> parts;
  if (!kind.empty()) parts.push_back(Clean(kind));
  const std::string route = Route();
  if (!route.empty()) parts.push_back("via " + route);
  std::string out = DeviceName();
  if (!parts.empty()) {
    out += " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += ", ";
      out += parts[i];
    }
    out += ")";
  }
  const std::string origin = Origin();
  if (!origin.empty()) out += " from " + origin;
  return out;
}

// --- the gate ------------------------------------------------------------------

State Gate::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

Writer Gate::writer() const {
  std::lock_guard lock(mu_);
  return writer_;
}

bool Gate::Demote(Writer w) {
  std::lock_guard lock(mu_);
  writer_ = std::move(w);
  if (state_ != State::kWriting) return false;
  state_ = State::kViewing;
  return true;
}

bool Gate::Grant() {
  std::lock_guard lock(mu_);
  if (state_ == State::kWriting) return false;
  state_ = State::kWriting;
  return true;
}

std::pair<bool, bool> Gate::Admit() {
  std::lock_guard lock(mu_);
  switch (state_) {
    case State::kWriting:
      return {true, false};
    case State::kViewing:
      state_ = State::kAsking;
      return {false, true};
    default:
      return {false, false};
  }
}

void Gate::Decline() {
  std::lock_guard lock(mu_);
  if (state_ == State::kAsking) state_ = State::kViewing;
}

bool Gate::Pend() {
  std::lock_guard lock(mu_);
  if (state_ != State::kViewing && state_ != State::kAsking) return false;
  state_ = State::kTakePending;
  return true;
}

void Gate::Settle() {
  std::lock_guard lock(mu_);
  if (state_ == State::kAsking || state_ == State::kTakePending) state_ = State::kViewing;
}

// --- conversions ---------------------------------------------------------------

namespace {

template <typename R>
Writer FromRecord(const R& r) {
  Writer w;
  w.device = r.device;
  w.kind = r.kind;
  w.name = r.label;
  w.fp = r.fp;
  w.version = r.version;
  w.via = r.via;
  w.client_ip = r.client_ip;
  if (r.relay) {
    w.relay_id = r.relay->id;
    w.relay_face = r.relay->face;
  }
  if (r.origin) {
    w.origin_sid = r.origin->sid;
    w.origin_name = r.origin->name;
    w.origin_gateway = r.origin->gateway;
    w.origin_gateway_fp = r.origin->gateway_fp;
  }
  return w;
}

}  // namespace

Writer FromSessionWriter(const std::optional<protocol::SessionWriter>& record) {
  if (!record) return {};
  return FromRecord(*record);
}

Writer FromSessionTake(const protocol::SessionTake& take) { return FromRecord(take); }

protocol::SessionWriter CleanSource(const protocol::SessionWriter& record) {
  protocol::SessionWriter out;
  out.device = Clean(record.device);
  out.fp = Clean(record.fp);
  out.kind = Clean(record.kind);
  out.via = Clean(record.via);
  out.label = Clean(record.label);
  out.version = Clean(record.version);
  out.client_ip = Clean(record.client_ip);
  if (record.relay) out.relay = protocol::SessionRelay{Clean(record.relay->id), Clean(record.relay->face)};
  if (record.origin) {
    out.origin = protocol::SessionOrigin{Clean(record.origin->sid), Clean(record.origin->gateway),
                                         Clean(record.origin->gateway_fp), Clean(record.origin->name)};
  }
  return out;
}

Resolved Resolve(std::string_view self_fp, std::string_view self_kind, const protocol::SessionInfo& info) {
  if (info.connections.empty() || !info.writer || info.writer->fp.empty()) return {};
  Resolved r;
  r.writer = FromSessionWriter(info.writer);
  r.ok = true;
  const std::string_view mine = NormalKind(self_kind);
  const bool self = !self_fp.empty() && self_fp == r.writer.fp && !mine.empty() && mine == NormalKind(r.writer.kind);
  r.other = !self;
  return r;
}

std::pair<Writer, bool> ResolvePane(std::string_view self_fp, std::string_view self_kind, bool skip,
                                    const protocol::SessionInfo& info) {
  if (skip) return {Writer{}, false};
  Resolved r = Resolve(self_fp, self_kind, info);
  if (r.ok && r.other) return {std::move(r.writer), true};
  Writer pane;
  pane.device = "another pane";
  return {std::move(pane), true};
}

// --- texts and panels ----------------------------------------------------------

std::string TakeEntryText(const protocol::SessionTakeLogEntry& entry) {
  std::string out = Clean(entry.how) + "  " + FromSessionWriter(entry.by).Source();
  if (entry.from) out += "  (was " + FromSessionWriter(entry.from).Source() + ")";
  return out;
}

std::string WaitingLine(std::int64_t idle_at, std::int64_t now, const Writer& w) {
  std::string out = "waiting for " + w.DeviceName() + " to finish… (Esc cancels)";
  if (now < idle_at) out += base::Sprintf(" · idle in %ds", idle_at - now);
  return out;
}

std::string ConfirmPrompt(const Writer& w) { return "take write from " + w.Label() + "? (y/n)"; }

std::string ReadOnlyNotice(const Writer& w) { return "view mode — " + w.Source() + " writes"; }

Panel TakePanel(const Writer& w) {
  Panel p;
  p.title = "take write from " + w.Label() + "?";
  p.body = w.Label() + " goes to view mode and can ask for it back.";
  p.options = YesNo("take", "watch");
  p.hint = "←/→ ⏎ · y/n · Esc no";
  p.short_hint = "←/→ ⏎ · y/n";
  p.selected = 0;
  return p;
}

Panel TakeRequestPanel(std::string_view name, int seconds) {
  Panel p;
  p.title = Clean(name) + " wants to take over this session";
  p.right = base::Sprintf("accepts in %ds", seconds);
  p.short_right = base::Sprintf("%ds", seconds);
  p.options = YesNo("accept", "refuse");
  p.hint = "←/→ ⏎ · y/n · Esc refuses";
  p.short_hint = "←/→ ⏎ · y/n";
  p.selected = 1;
  return p;
}

Panel JoinRequestPanel(std::string_view name, int seconds) {
  Panel p;
  p.title = Clean(name) + " (viewer) wants to watch this session";
  p.right = base::Sprintf("stays pending in %ds", seconds);
  p.short_right = base::Sprintf("%ds", seconds);
  p.options = YesNo("approve", "refuse");
  p.hint = "←/→ ⏎ · y/n · Esc refuses";
  p.short_hint = "←/→ ⏎ · y/n";
  p.selected = 1;
  return p;
}

Panel GiveUpPanel(std::string_view device, std::string_view kind) {
  Writer w;
  w.device = std::string(device);
  w.kind = std::string(kind);
  Panel p;
  p.title = w.Label() + " wants to write — give it up?";
  p.options = YesNo("give it up", "keep writing");
  p.hint = "←/→ ⏎ · y/n · Esc keeps writing";
  p.short_hint = "←/→ ⏎ · y/n";
  p.selected = 0;
  return p;
}

Panel WaitingPanel(std::int64_t idle_at, std::int64_t now, const Writer& w) {
  Panel p;
  p.title = "waiting for " + w.DeviceName() + " to finish…";
  if (now < idle_at) {
    p.right = base::Sprintf("idle in %ds", idle_at - now);
    p.short_right = base::Sprintf("%ds", idle_at - now);
  }
  p.options = {{"Esc", "cancel"}};
  p.hint = "Esc cancels";
  p.short_hint = "Esc";
  p.selected = 0;
  return p;
}

}  // namespace vantel::write_gate
