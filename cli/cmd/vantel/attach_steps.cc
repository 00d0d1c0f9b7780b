#include "cli/cmd/vantel/attach_steps.h"

#include "cli/cmd/vantel/attach_session.h"

namespace vantel::cmd {

std::int64_t StepNow(AttachSession& s) {
  (void)s;
  return 1;
}
void NoteStepFrame(AttachSession& s, std::uint8_t type, std::string_view payload) {
  (void)s;
  (void)type;
  (void)payload;
}
void NoteReattachInfo(AttachSession& s, std::string_view payload) {
  (void)s;
  (void)payload;
}
void ResetReattach(AttachSession& s) { (void)s; }
FirstReplay TakeFirstReplay(AttachSession& s, std::string_view payload) {
  (void)s;
  return FirstReplay{std::string(payload), 'A'};
}
void ArmPendingAttach(AttachSession& s, std::string_view plan, std::int64_t replay_bytes) {
  (void)s;
  (void)plan;
  (void)replay_bytes;
}
void BeginReplayStamp(AttachSession& s) { (void)s; }
void EndReplayStamp(AttachSession& s) { (void)s; }
void Stamp(const std::shared_ptr<PendingAttach>& p, AttachSession& s, std::int64_t ms, bool rendered) {
  (void)p;
  (void)s;
  (void)ms;
  (void)rendered;
}
void HandOffPendingAttach(AttachSession& s) { (void)s; }
void FinishPendingAttach(AttachSession& s, const std::shared_ptr<PendingAttach>& p, bool ok, std::string_view cause) {
  (void)s;
  (void)p;
  (void)ok;
  (void)cause;
}
void FinishSlot(AttachSession& s, bool ok, std::string_view cause) {
  (void)s;
  (void)ok;
  (void)cause;
}
int ReattachScreensFor(AttachSession& s, std::int64_t consumed) {
  (void)s;
  (void)consumed;
  return 0;
}
std::string SpliceGapDivider(AttachSession& s, const protocol::ReattachInfo& info, std::string_view payload) {
  (void)s;
  (void)info;
  return std::string(payload);
}
bool PaintsGapDivider(AttachSession& s) {
  (void)s;
  return false;
}
int GapLift(AttachSession& s, int rows) {
  (void)s;
  return rows;
}
int LocalRegionRows(AttachSession& s) { return s.term_rows; }
std::string GapDividerPrefixLifting(int rows, int lift, int cols, std::int64_t skipped, bool known, base::Time start,
                                    base::Time now) {
  (void)rows;
  (void)lift;
  (void)cols;
  (void)skipped;
  (void)known;
  (void)start;
  (void)now;
  return {};
}
void WireAttachSteps(AttachSession& s) { (void)s; }

}  // namespace vantel::cmd
