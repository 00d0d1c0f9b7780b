/*
 * Turns what happens to a session's connection into log entries. Each reporting call starts from a
 * common entry holding the client name, session id, event name and ok flag, adds the fields its
 * event has, and passes it to one write step that does nothing without a log. Handles made by
 * SessionConnLog share one writer, so their lines differ in the id they carry and not in the file
 * they reach.
 */
#include "cli/internal/routes/conn_events/conn_events.h"

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"

namespace vantel::conn_events {

std::string DropCause(bool clean_end, std::string_view recorded) {
  // A clean end wins even over a recorded cause: (true, "ping_miss") gives "peer_eof".
  if (clean_end) return std::string(kDropPeerEOF);
  if (!recorded.empty()) return std::string(recorded);
  return std::string(kDropTCPError);
}

std::string ConnLogDir() { return conn_log::DirFromEnv(build_channel::StateFile("logs")); }

std::shared_ptr<conn_log::Writer> OpenConnLog(const std::string& dir, base::Clock& clock) {
  auto file = conn_log::OpenDir(dir, conn_log::kPrefix, conn_log::kMaxFileBytes, clock);
  // The open error is not passed on; null is what Write takes as "no log".
  if (!file.ok()) return nullptr;
  return std::make_shared<conn_log::Writer>(std::shared_ptr<conn_log::DatedFile>(std::move(*file)), clock);
}

ConnEvents::ConnEvents(std::shared_ptr<conn_log::Writer> log, std::string sid)
    : log_(std::move(log)), sid_(std::move(sid)) {}

conn_log::Entry ConnEvents::Base(std::string_view event, bool ok) const {
  conn_log::Entry e;
  e.comp = std::string(build_channel::Names().Client);
  e.sid = sid_;
  e.event = std::string(event);
  e.ok = ok;
  return e;
}

void ConnEvents::Write(conn_log::Entry e) const {
  // Every event passes through here, so this one check covers a missing log for them all.
  if (log_) log_->Write(std::move(e));
}

void ConnEvents::Drop(std::string_view cause, base::Duration idle) {
  conn_log::Entry e = Base("drop", true);
  e.cause = std::string(cause);
  e.idle_ms = conn_log::Millis(idle);
  Write(std::move(e));
}

// planned and waited have the same type, so a call that swaps them still compiles and logs each
// under the other's name.
void ConnEvents::Attempt(int n, base::Duration planned, base::Duration waited, bool fresh_carrier) {
  conn_log::Entry e = Base("attempt", true);
  e.n = n;
  e.waited_ms = conn_log::Millis(waited);
  e.planned_ms = conn_log::Millis(planned);
  e.fresh_carrier = fresh_carrier;
  Write(std::move(e));
}

namespace {
// Shared by both dial outcomes, so their lines carry the same three timings.
void FillDial(conn_log::Entry& e, base::Duration open, base::Duration auth, base::Duration init) {
  e.open_ms = conn_log::Millis(open);
  e.auth_ms = conn_log::Millis(auth);
  e.init_ms = conn_log::Millis(init);
}
}  // namespace

void ConnEvents::Dial(base::Duration open, base::Duration auth, base::Duration init) {
  conn_log::Entry e = Base("dial", true);
  FillDial(e, open, auth, init);
  Write(std::move(e));
}

void ConnEvents::DialFailed(std::string_view cause, base::Duration open, base::Duration auth,
                            base::Duration init) {
  // Same event name as a successful dial; ok and cause tell the two apart.
  conn_log::Entry e = Base("dial", false);
  e.cause = std::string(cause);
  FillDial(e, open, auth, init);
  Write(std::move(e));
}

void ConnEvents::Attach(const AttachReport& r) {
  conn_log::Entry e = Base("attach", r.ok);
  e.cause = r.cause;
  e.total_ms = conn_log::Millis(r.total);
  // A failed report may still name a plan; it is left out of the line.
  if (r.ok) e.plan = r.plan;
  e.replay_bytes = r.replay_bytes;
  e.first_frame_ms = conn_log::Millis(r.first_frame);
  e.daemon_ver = r.daemon_version;
  e.watchdog = r.watchdog;
  e.reattach_info_ms = r.reattach_info_ms;
  e.role_ms = r.role_ms;
  e.replay_read_ms = r.replay_read_ms;
  e.replay_rendered_ms = r.replay_rendered_ms;
  Write(std::move(e));
}

void ConnEvents::AttachAbandoned(base::Duration since_drop) {
  // Logged as an attach that failed, with total_ms counted from the drop.
  conn_log::Entry e = Base("attach", false);
  e.cause = "abandoned";
  e.total_ms = conn_log::Millis(since_drop);
  Write(std::move(e));
}

void ConnEvents::Closed(std::string_view reason) {
  conn_log::Entry e = Base("closed", true);
  e.cause = picker_cause::ReasonToken(reason);
  if (e.cause.empty()) e.cause = "empty";
  Write(std::move(e));
}

void ConnEvents::Picker(std::string_view cause) {
  conn_log::Entry e = Base("picker", true);
  e.cause = std::string(cause);
  Write(std::move(e));
}

void ConnEvents::UIHandle(std::string_view cause) {
  conn_log::Entry e = Base("ui_handle", false);
  e.cause = std::string(cause);
  Write(std::move(e));
}

void ConnEvents::TrellLabel(std::string_view cause) {
  conn_log::Entry e = Base("trell_label", false);
  e.cause = std::string(cause);
  Write(std::move(e));
}

void ConnEvents::TrellRegroup(std::string_view cause) {
  conn_log::Entry e = Base("trell_regroup", false);
  e.cause = std::string(cause);
  Write(std::move(e));
}

// The folder is read from the environment on the first call only, and a failed open is kept as
// null, so later calls neither move the log nor try again.
ConnEvents SessionConnLog(std::string_view sid) {
  // Never destroyed: a thread left running at exit may still report.
  static const auto* shared = new std::shared_ptr<conn_log::Writer>(OpenConnLog(ConnLogDir()));
  return ConnEvents(*shared, std::string(sid));
}

}  // namespace vantel::conn_events
