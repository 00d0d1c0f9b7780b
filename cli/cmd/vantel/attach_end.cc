#include "cli/cmd/vantel/attach_end.h"

#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/conn_events.h"
#include "base/format.h"
#include "cli/internal/flow_errors/flow_errors.h"

namespace vantel::cmd {

picker_cause::CloseOutcome CloseOutcomeOf(std::string_view reason) {
  using picker_cause::CloseOutcome;
  if (reason == "writer refused" || reason == "read-only device") return CloseOutcome::kWriteRefused;
  if (reason == "superseded") return CloseOutcome::kSuperseded;
  return CloseOutcome::kEnded;
}

base::Error ReportSessionEnded(AttachSession& s, std::string_view suffix) {
  s.conn_ev.Picker(picker_cause::ClosedPickerCause(s.closed_outcome, s.closed_reason, suffix));
  s.picker_notice = picker_cause::ClosedPickerNotice(s.closed_outcome, s.closed_reason, s.args.sid);
  return flow_errors::ReturnToPicker();
}

namespace {

// How long the stream had been quiet when it dropped.
base::Duration DropIdle(AttachSession& s) {
  const std::int64_t now = base::DefaultClock().Now().UnixNano();
  std::int64_t since = s.out.last_inbound_at.load();
  if (since == 0) since = s.stream.stream_attached_at.load();
  return since == 0 ? base::Duration{} : base::Duration(now - since);
}

}  // namespace

std::optional<base::Error> OnDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev) {
  CloseConn(*s);
  if (ev.closed) {
    s->conn_ev.Closed(ev.reason);
    s->closed_reason = ev.reason;
    s->closed_outcome = CloseOutcomeOf(ev.reason);
    return ReportSessionEnded(*s, "");
  }
  std::shared_ptr<const std::string> recorded = s->stream.drop_cause.exchange(nullptr);
  s->conn_ev.Drop(DropCause(ev.err.ok(), recorded ? *recorded : ""), DropIdle(*s));
  EmitTitle(*s, false);
  if (ev.err) return base::Errorf("attach: stream lost: %w", ev.err);
  return base::MakeError("attach: stream ended");
}

base::Error HandleVerdict(const std::shared_ptr<AttachSession>& s, int action) {
  CloseConn(*s);
  AttachSession& sess = *s;
  return picker_cause::VerdictReturn([&sess](std::string_view cause) { sess.conn_ev.Picker(cause); }, "", action,
                                     action == picker_cause::kVerdictSwitch ? sess.switch_target : nullptr);
}

}  // namespace vantel::cmd
