#include "cli/app/session/attach_daemon.h"

#include "base/format.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::app::session {

ZonedTime Project(const ServerClock& clock, base::Time t) {
  base::Duration elapsed = t.Sub(clock.at);
  if (elapsed < base::Duration::zero()) elapsed = base::Duration::zero();
  return ZonedTime{base::Time::FromUnixNano(clock.unix_nano).Add(elapsed).In(clock.offset), clock.zone};
}

std::string UploadPath(std::string_view upload_root, std::string_view name) {
  if (upload_root.empty()) return "~/.vantel/" + std::string(name);
  // A root of slashes alone is the file system's root: "/" + name.
  while (upload_root.ends_with('/')) upload_root.remove_suffix(1);
  return std::string(upload_root) + "/" + std::string(name);
}

base::Result<protocol::HostStats> DecodeHostStatsFrame(std::string_view payload) {
  return protocol::DecodeHostStats(payload);
}

void DaemonFacts::NoteHello(DaemonHello hello) {
  hello_.store(std::make_shared<const DaemonHello>(std::move(hello)));
}

std::string DaemonFacts::Version() const {
  const auto h = hello_.load();
  return h ? h->version : std::string();
}

std::string DaemonFacts::UploadPath(std::string_view name) const {
  const auto h = hello_.load();
  return session::UploadPath(h ? std::string_view(h->upload_root) : std::string_view(), name);
}

base::Error DaemonFacts::ApplyHostStatsFrame(std::string_view payload, base::Time now) {
  auto stats = DecodeHostStatsFrame(payload);
  if (!stats.ok()) return stats.error();
  auto kept = std::make_shared<const protocol::HostStats>(std::move(*stats));
  stats_.store(kept);
  NoteServerClock(kept->server_unix_nano, kept->server_zone, kept->server_offset, now);
  return {};
}

void DaemonFacts::NoteServerClock(std::int64_t unix_nano, std::string zone, int offset, base::Time at) {
  if (unix_nano <= 0) return;
  clock_.store(std::make_shared<const ServerClock>(ServerClock{unix_nano, std::move(zone), offset, at}));
}

std::optional<ZonedTime> DaemonFacts::ProjectAt(base::Time t) const {
  const auto c = clock_.load();
  if (!c) return std::nullopt;
  return Project(*c, t);
}

ZonedTime DaemonFacts::DisplayClockAt(base::Time t) const {
  if (auto p = ProjectAt(t)) return *p;
  return ZonedTime{t, {}};
}

std::string FormatRetryDelay(base::Duration d) {
  return base::Sprintf("%ds", static_cast<long long>(d.count() / base::kSecond.count()));
}

std::string ReconnectStatusTag(const ReconnectStatus& s, std::string_view relay_note) {
  std::string line;
  if (s.attempt > 0) {
    const char* head = s.carrier_waiting                ? "finding a working carrier…"
                       : s.attempt == 1 || !s.carriers ? "reconnecting…"
                                                       : "switching carrier…";
    line = base::Sprintf("%s (%d · retry %s)", head, s.attempt, FormatRetryDelay(s.delay));
  } else {
    line = "reconnecting…";
  }
  if (s.auth_refusal != 0) {
    line += " — ";
    line += s.auth_refusal == kAuthRefusalPending  ? "waiting for approval"
            : s.auth_refusal == kAuthRefusalTenant ? "user refused"
                                                   : "not paired";
  }
  if (!relay_note.empty()) {
    line += " — ";
    line += relay_note;
  }
  return line;
}

std::string ReconnectStatusTag(const ReconnectStatus& status) {
  const auto selector = relay_select::Current();
  return ReconnectStatusTag(status, selector ? selector->exhaustedNote() : std::string());
}

}  // namespace vantel::app::session
